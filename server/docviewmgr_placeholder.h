// The PLACEHOLDER view manager now lives in docwindows/; this name is kept
// for the files that still include it.
#include "docwindows/docviewmgr_placeholder.h"
