// Fatal assertions of the foundation types.
//
// A failed check prints the header of the type it guards and the condition
// text, then aborts the program.  The condition is evaluated as written; the
// text is what the message shows, so a check may be computed in wider
// arithmetic than the text suggests without changing the message.
#ifndef OKDS_OKASSERT_H
#define OKDS_OKASSERT_H

[[noreturn]] void OkAssertFail(const char* header, const char* condition);

#define OK_ASSERT(header, cond, text)                                          \
    do {                                                                       \
        if (!(cond)) OkAssertFail(header, text);                               \
    } while (0)

#endif
