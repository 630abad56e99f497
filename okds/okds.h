// Foundation types of the help server: counted strings, growable arrays and
// checked formats.
#ifndef OKDS_OKDS_H
#define OKDS_OKDS_H

#include "okds/okarray.h"
#include "okds/okassert.h"
#include "okds/okformat.h"
#include "okds/okstr.h"

#endif
