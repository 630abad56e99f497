// OkHelpView: the places a window has shown (Back and Forward) and the
// steps through the client's topics.  This build keeps no places: Back and
// Forward stay insensitive and only ring the bell.

#include "docwindows/docwindows.h"

void OkHelpView::addHistory() { updateIndex(); }

void OkHelpView::goback() { FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50); }

void OkHelpView::goforward() { FwBell(theApplication != nullptr ? theApplication->display() : nullptr, 50); }

void OkHelpView::loadHist(char) {}

void OkHelpView::updateIndex() {}

void OkHelpView::goIndexBack() {}

void OkHelpView::goIndexForward() {}
