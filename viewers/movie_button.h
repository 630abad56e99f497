// Movie component of movie figures: a movie with its play controls.
#ifndef VIEWERS_MOVIE_BUTTON_H
#define VIEWERS_MOVIE_BUTTON_H

#include "platform/fw/fw.h"

class FwMovieButton : public FwComponent {
public:
    // The movie of the file in parent; no base widget when the file cannot
    // be played.
    FwMovieButton(const char* name, Widget parent, const char* path);
    ~FwMovieButton() override;
    const char* className() const override { return "FwMovieButton"; }
};

#endif
