// Audio player stand-in until sound playing is built: no file is audio.
#include "viewers/aifc.h"

OkAifc* theAifc = nullptr;

OkAifc::OkAifc() {}
OkAifc::~OkAifc() {}
int OkAifc::init(const char*) { return 0; }
void OkAifc::play() {}
void OkAifc::stop() { close(); }
void OkAifc::close() {}
