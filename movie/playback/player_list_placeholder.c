/* PLACEHOLDER until the playback engine's player list exists: no player
 * list means no movie is shown by any player, and there is none to close. */
#include "movie/playback/player_list.h"

#include <stddef.h>

int __mvPB_FindByMovieID(mvMovie movie, mvPlayer **out)
{
    (void)movie;
    if (out)
        *out = NULL;
    return -1;
}

int __mvPB_UpdateMovieData(mvPlayer *player)
{
    (void)player;
    return 0;
}

int __mvPB_CloseHackForPublicAPI(mvMovie movie)
{
    (void)movie;
    return 0;
}
