// The request dispatcher now lives in server/library_mgr.h; this name is
// kept for the files that still include it.
#include "server/library_mgr.h"
