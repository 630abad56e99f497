// Foundation types of the help server: counted strings, growable arrays,
// text patterns, X toolkit argument lists and checked formats.
//
// This header brings in the X toolkit headers (for OkArgs), with their
// macros such as None, Bool and Status.
#ifndef OKDS_OKDS_H
#define OKDS_OKDS_H

#include "okds/okargs.h"
#include "okds/okarray.h"
#include "okds/okassert.h"
#include "okds/okbytes.h"
#include "okds/okfile.h"
#include "okds/okformat.h"
#include "okds/okstr.h"
#include "okds/oktextpat.h"

#endif
