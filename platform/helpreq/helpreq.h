/*
 * Help-message client library: the client side of the X help protocol.
 *
 * The help server of a display and locale owns the selection named by
 * XelHelpSelectionName(); a client writes one request text into the
 * property "XEL_HELP_REQUEST" (type STRING, 8 bits, replacing what was
 * there) of the owner's window.  A request text is a list of attributes,
 * each written as its name, "=", and its value between double quotes,
 * separated by one blank, for example
 *     client="myapp" command="view" book="" keyvalue="overview" ...
 * Values carry no escapes: double quotes in a value are dropped.
 *
 * All calls return 1 on success and 0 on failure.  With no display, or when
 * no server owns the selection, nothing is sent and the result is 0.
 */
#ifndef PLATFORM_HELPREQ_HELPREQ_H
#define PLATFORM_HELPREQ_HELPREQ_H

#include <X11/Xlib.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares the library for a display (which stays the caller's), a client
 * name and a separator (null: ".").  Without this call the first request
 * opens the default display and uses the client "kestrin" and ".". */
int XelHelpInit(Display *display, const char *client, const char *separator);

/* Sends command="view" with the client, the book, the help id (keyvalue),
 * the separator and the user data; null texts are sent empty. */
int XelHelpMsg(const char *helpId, const char *book, const char *userData);

/* Sends an index request (command="index") for the client; null: the
 * client given to XelHelpInit.  The second argument is not used. */
int XelHelpIndexMsg(const char *client, const char *unused);

/* The selection name of the help server: "XEL_HELP_SERVER", followed by "_"
 * and the locale of LC_CTYPE when that is set, not empty and not "C".
 * Writes at most size bytes, NUL included; returns the full length. */
size_t XelHelpSelectionName(char *buffer, size_t size);

/* Formats a request text from count attribute names and values (a null
 * value is empty; double quotes in values are dropped).  Writes at most
 * size bytes, NUL included; returns the full length. */
size_t XelHelpFormatRequest(char *buffer, size_t size, const char *const *names,
                            const char *const *values, size_t count);

/* Writes a request text as it is into the request property of the
 * selection owner on the display. */
int XelHelpSendRequest(Display *display, const char *text);

#ifdef __cplusplus
}
#endif

#endif
