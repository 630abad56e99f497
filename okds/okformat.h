// Checked printf-style formats.
//
// Formats that come from outside the program (X resources, settings) must
// not be handed to the printf family unchecked: a conversion that does not
// match its argument reads or writes memory it does not own.
#ifndef OKDS_OKFORMAT_H
#define OKDS_OKFORMAT_H

#ifdef __cplusplus
extern "C" {
#endif

// Returns fmt when its conversions fit the arguments the caller passes,
// otherwise fallback.  kinds lists the caller's arguments in order, one
// letter each:
//   'd'  an int (conversions d i o u x X c, optionally with h or hh)
//   's'  a NUL-terminated text (conversion s, no length modifier)
//   'g'  a double (conversions f F e E g G a A, optionally with l)
// The format may use fewer conversions than kinds lists (unused trailing
// arguments are harmless), never more.  "%%" is always allowed; "%n", "*"
// widths or precisions, positional "$" arguments and every other conversion
// are refused.  A null fmt gives fallback.
// Callable from C as well.
const char* OkCheckedFormat(const char* fmt, const char* kinds, const char* fallback);

#ifdef __cplusplus
}
#endif

#endif
