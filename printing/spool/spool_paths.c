/* Where the spooler programs and files are, with an optional test root. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "printing/spool/spool_internal.h"

/* Maps each path number to a fixed location and puts the root from the environment in front when
   one is set. _SLPathIn builds on _SLPath to name a file inside such a directory. */
static const char *const paths[SL_PATH_COUNT] = {
    [SL_PATH_LPSTAT] = "/usr/bin/lpstat",
    [SL_PATH_LP] = "/usr/bin/lp",
    [SL_PATH_CANCEL] = "/usr/bin/cancel",
    /* The state programs act on the name they are called by. */
    [SL_PATH_ENABLE] = "/usr/sbin/cupsenable",
    [SL_PATH_DISABLE] = "/usr/sbin/cupsdisable",
    [SL_PATH_ACCEPT] = "/usr/sbin/cupsaccept",
    [SL_PATH_REJECT] = "/usr/sbin/cupsreject",
    [SL_PATH_RSH] = "/usr/bin/rsh",
    [SL_PATH_LPR] = "/usr/bin/lpr",
    [SL_PATH_LPQ] = "/usr/bin/lpq",
    [SL_PATH_LPRM] = "/usr/bin/lprm",
    [SL_PATH_LPC] = "/usr/sbin/lpc",
    [SL_PATH_SPOOL_DIR] = "/var/spool/lp",
    [SL_PATH_MEMBER_DIR] = "/var/spool/lp/member",
    [SL_PATH_INTERFACE_DIR] = "/var/spool/lp/interface",
    [SL_PATH_CLASS_DIR] = "/var/spool/lp/class",
    [SL_PATH_DEFAULT_FILE] = "/var/spool/lp/default",
    [SL_PATH_SETTINGS_DIR] = "/var/spool/lp/settings",
    [SL_PATH_LIBLP] = "/usr/lib/liblp.so",
    [SL_PATH_LPD_LOCK] = "/var/spool/lpd/lpd.lock",
    [SL_PATH_PRINTCAP] = "/etc/printcap",
};

/* One buffer per number, so paths of different numbers can be used together; a repeated call
   rewrites its own. */
static char built[SL_PATH_COUNT][4096];

const char *_SLPath(int which)
{
    if (which < 0 || which >= SL_PATH_COUNT)
        return "";
    /* Test hook (see spool.h); ignored in a set-id process. */
    const char *root = secure_getenv("KESTRIN_SPOOL_ROOT");
    if (root == NULL)
        root = "";
    int n = snprintf(built[which], sizeof built[which], "%s%s", root, paths[which]);
    /* snprintf returns the full length wanted, so 4096 or more means the path was cut. It becomes
       "" instead of naming a wrong file. */
    if (n < 0 || (size_t)n >= sizeof built[which])
        built[which][0] = '\0';
    return built[which];
}

char *_SLPathIn(int which, const char *name)
{
    const char *dir = _SLPath(which);
    if (dir[0] == '\0' || name == NULL)
        return NULL;
    /* Counts the slash and the terminator: /var/spool/lp/member with ps1 needs 20 + 1 + 3 + 1 = 25
       bytes. */
    size_t len = strlen(dir) + 1 + strlen(name) + 1;
    char *path = malloc(len);
    if (path != NULL)
        snprintf(path, len, "%s/%s", dir, name);
    return path;
}
