// Movie component stand-in until movie playing is built: it makes no
// widget, so movie figures report that they cannot be played.
#include "viewers/movie_button.h"

FwMovieButton::FwMovieButton(const char* name, Widget, const char*) : FwComponent(name) {}
FwMovieButton::~FwMovieButton() {}
