/*
 * Message-catalog lookup.
 *
 * gettxt("catalog:number", fallback) returns message <number> of the catalog
 * <catalog> in the language of the LC_MESSAGES locale, or the fallback when
 * there is no such catalog or message (always in the "C" and "POSIX" locales).
 *
 * A catalog is a text file, one message a line, the first line being message
 * 1; "\n", "\t" and "\\" in a line stand for a newline, a tab and a backslash.
 * Catalogs are looked for in $KESTRIN_MSGDIR/<locale>/LC_MESSAGES/<catalog>
 * (a test hook, ignored in a set-id process),
 * else in /usr/share/kestrin/locale/<locale>/LC_MESSAGES/<catalog>; <locale>
 * is the locale name, then the name without its codeset and modifier, then
 * the language alone.  Returned texts stay valid for the life of the process.
 */
#ifndef PLATFORM_MSGCAT_GETTXT_H
#define PLATFORM_MSGCAT_GETTXT_H

#ifdef __cplusplus
extern "C" {
#endif

const char *gettxt(const char *msgid, const char *fallback);

#ifdef __cplusplus
}
#endif

#endif
