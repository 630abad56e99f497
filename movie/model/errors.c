/* Error number, detail text and messages. */
#include "movie/model/errors.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Keeps the library's last error as a number with a separate detail text, and turns a code into a
   readable message. Code that fails stores the detail where it has one, then the number, and
   returns its own failure value; the two data file helpers do all of this in one call. The message
   lookup works from the code it is given, not from the stored number, and adds the stored detail
   where the message has a place for it. */
_Atomic int mvError;
/* Clearing the error number leaves this text as it is, so it describes the last failure that set a
   detail, which need not be the latest failure. */
char __mvErrorDetail[MV_ERROR_DETAIL_SIZE];

/* Holds the result of the message lookup. The next lookup overwrites it, so a caller that wants to
   keep a message copies it. */
static char message[1024];

/* A code finds its row by position, code - 2001, so rows cannot be moved or dropped; an unused
   code keeps a NULL row. Rows also serve as printf formats with the detail as the one argument: a
   row may hold at most one %s, and a literal percent sign has to be doubled. */
static const char *const messages[] = {
    /* 2001 */ "Bad movie or track ID",
    /* 2002 */ "This machine does not support GL RGB mode. Cannot display movies",
    /* 2003 */ "File is not a movie file or is an unsupported format",
    /* 2004 */ "Unable to allocate memory",
    /* 2005 */ "mvGrabVambGL()/mvReleaseVambGL() called out of order",
    /* 2006 */ "Editing a movie requires write access to the file",
    /* 2007 */ "Unsupported QuickTime(tm) Feature: %s",
    /* 2008 */ "Internal movie library error",
    /* 2009 */ "No track of requested type",
    /* 2010 */ "Only audio and image tracks are supported",
    /* 2011 */ "Frame number is out of range for track",
    /* 2012 */ "Unknown image compression scheme",
    /* 2013 */ "Unsupported image compression scheme",
    /* 2014 */ "Frame sizes not the same when copying between tracks",
    /* 2015 */ "Destination movie in mvOptimize is not empty",
    /* 2016 */ "A QuickTime(tm) movie must have an image track",
    /* 2017 */ "QuickTime(tm) codecs (libqt) not present",
    /* 2018 */ "Bad settings for audio track: %s",
    /* 2019 */ "Bad settings for image track: %s",
    /* 2020 */ "Bad settings for movie",
    /* 2021 */ "Space for in-memory movie is too small",
    /* 2022 */ "Error in compression library: %s",
    /* 2023 */ "Image format not supported for playback",
    /* 2024 */ "Values for user parameters must be strings: %s",
    /* 2025 */ "Parameter value supplied is of the wrong type: %s",
    /* 2026 */ "An MPEG-1 movie must have an image track",
    /* 2027 */ "Unsupported MPEG-1 feature: %s",
    /* 2028 */ "Bad parameter passed by user",
    /* 2029 */ "Time Value Passed is out of range",
    /* 2030 */ "Function has not been implemented for VambGL",
    /* 2031 */ "No suitable visual can be found",
    /* 2032 */ "Cannot create Pixmap",
    /* 2033 */ "Cannot create Open GL Pixmap",
    /* 2034 */ "Cannot create Open GL Rendering Context",
    /* 2035 */ "Error occured in making rendering context current",
    /* 2036 */ "Error occured in OpenGL rendering",
    /* 2037 */ "Function undefined for track object",
    /* 2038 */ "Internal Error: Edit List Corrupted",
    /* 2039 */ "Boundary Type Unknown Error",
    /* 2040 */ "Dynamic Linking Error: %s",
    /* 2041 */ "Port in use",
    /* 2042 */ "Scheduler thread died unexpectedly",
    /* 2043 */ "Out of context",
    /* 2044 */ "Buffer size was not big enough to hold requested data",
    /* 2045 */ "Parameter out of range",
    /* 2046 */ "Audio library error: %s",
    /* 2047 */ "OMFI Toolkit error: %s",
    /* 2048 */ "Unsupported OMFI feature: %s",
    /* 2049 */ "Different Q tables detected between frames. Not supported in OMFI files.",
    /* 2050 */ "Video Library Error: %s",
    /* 2051 */ "Unsupported",
    /* 2052 */ "Process was cancelled by user",
    /* 2053 */ "No data was rendered",
    /* 2054 */ "Cannot Save Edited Movie as Xel format.  Please flatten to single image/audio tracks or save as another format.",
    /* 2055 */ "All chunks in an audio track should have the same rate",
    /* 2056 */ NULL,
    /* 2057 */ "Unsupported AVI Feature: %s",
    /* 2058 */ "Function not implemented for OpenGL",
    /* 2059 */ "Write to movie file failed (ran out of space)",
    /* 2060 */ "Read from movie file failed (corrupted file)",
};

int mvGetErrno(void)
{
    return mvError;
}

void mvClearErrno(void)
{
    mvError = 0;
}

int __mvGetErrno(void)
{
    return mvError;
}

/* Stores the number alone. For a code whose row has a %s, the detail is set separately, or the
   message shows whatever text was there before. */
void __mvSetErrno(int code)
{
    mvError = code;
}

void __mvSetErrorDetail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    /* Text longer than the buffer is cut and still ends in a zero byte. The arguments must not
       point into the detail buffer itself, as formatting a buffer into itself is undefined. */
    vsnprintf(__mvErrorDetail, sizeof __mvErrorDetail, format, ap);
    va_end(ap);
}

/* Returns -1 so that a caller can set the error and leave in one return statement. A null name is
   shown as empty quotes, while the reason has to be a real string. */
int _mvFailDataFileOpen(const char *name, const char *why)
{
    __mvSetErrorDetail("cannot open the data file \"%s\": %s", name ? name : "", why);
    mvError = MV_ERR_NOT_MOVIE;
    return -1;
}

int _mvFailDataFileEnd(const char *name, int64_t end, int64_t reach)
{
    /* A null name means the data is in the movie's own file, so the text names no file. With an
       end of 100 and a reach of 250 it reads "it ends at byte 100, before byte 250". */
    if (name)
        __mvSetErrorDetail("cannot read the data file \"%s\": it ends at byte %lld, before byte %lld",
                           name, (long long)end, (long long)reach);
    else
        __mvSetErrorDetail("cannot read the movie's data: it ends at byte %lld, before byte %lld",
                           (long long)end, (long long)reach);
    mvError = MV_ERR_NOT_MOVIE;
    return -1;
}

const char *mvGetErrorStr(int code)
{
    /* Codes under 2000 are taken as system error numbers. The text is copied into the shared
       buffer, so both branches return a pointer with the same lifetime. */
    if (code < 2000) {
        snprintf(message, sizeof message, "%s", strerror(code));
        return message;
    }
    const char *row = NULL;
    /* The bounds keep the index within the table. Code 2000 and those above 2060 match neither
       branch, and 2056 has a NULL row; all of them end up with the unknown error text. */
    if (code >= 2001 && code <= 2060)
        row = messages[code - 2001];
    if (row == NULL)
        row = "Unknown movie library error";
    /* The detail is bounded by its buffer even if a writer left it open. */
    char detail[MV_ERROR_DETAIL_SIZE];
    /* The whole buffer is copied by size, so the copy does not depend on finding a zero byte; the
       last byte is then set to zero before the text is used as a string. */
    memcpy(detail, __mvErrorDetail, sizeof detail);
    detail[sizeof detail - 1] = '\0';
    /* Rows without a %s ignore the extra argument, which C allows, so one call serves both kinds
       of row. */
    snprintf(message, sizeof message, row, detail);
    return message;
}
