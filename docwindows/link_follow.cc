// Following the links of a book ("onx-link").

#include "docwindows/docwindows.h"

void OkDocViewMgr::processLink(_BklView*, unsigned long, char*) {}
