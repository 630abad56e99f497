// Inside the framework: the test seam's switch and records.
#ifndef PLATFORM_FW_SEAM_H
#define PLATFORM_FW_SEAM_H

#include "platform/fw/fw.h"

namespace fwseam {

enum Mode { Off, Record, AnswerOk, AnswerCancel, AnswerApply };

// The switch, read from KESTRIN_FW_DIALOGS at each call.
Mode mode();
// Appends a record when the seam is on; returns its index, -1 when off.
int record(const char *kind, const char *message, const char *text);
// Sets the answer of a record made by record().
void answer(int index, const char *answer);

}  // namespace fwseam

#endif
