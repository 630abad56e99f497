// In the server's own tests the view manager is the recording test double.
#include "server/testing/recording_view_mgr.h"
