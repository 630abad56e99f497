/* The playback engine's list of players, as the movie object sees it. */
#ifndef MOVIE_PLAYBACK_PLAYER_LIST_H
#define MOVIE_PLAYBACK_PLAYER_LIST_H

#include "movie/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mvPlayer mvPlayer;

/* 0 and the player that shows the movie; -1 and NULL when none does.  The
 * record is not held: an unbind in another thread may free it. */
int __mvPB_FindByMovieID(mvMovie movie, mvPlayer **out);
/* The player that shows the movie, held for an application call: its
 * closing waits until _mvPB_Release.  NULL when none shows the movie. */
mvPlayer *_mvPB_Hold(mvMovie movie);
/* Ends a hold; NULL is left alone. */
void _mvPB_Release(mvPlayer *player);
/* Tells a player to reload its movie's data. */
int __mvPB_UpdateMovieData(mvPlayer *player);
/* Closes the players that show the movie, each once the calls that hold it
 * have returned; 0, or -1 on failure. */
int __mvPB_CloseHackForPublicAPI(mvMovie movie);
/* Takes (1) or releases (0) the lock of a movie's own speed and sound
 * switch, which a player's commands write while it shows the movie (a
 * save reads them under it; engine.c gives the order of the locks). */
void _mvPB_LockCopies(int on);

#ifdef __cplusplus
}
#endif

#endif
