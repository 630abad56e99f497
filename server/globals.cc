// The process-wide objects of the server.

#include "server/server.h"

OkKrApp* theOkKrApp = nullptr;
OkInitMgr* theInitMgr = nullptr;
OkLibraryMgr* theLibraryMgr = nullptr;
int doneInit = 0;
unsigned char _bSecure = 0;
OkStr _pending;
