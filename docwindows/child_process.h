// Starting the outside programs of the document windows: the web browser
// and launch-link commands run in the background and are never waited for,
// the full book viewer is waited for.
#ifndef DOCWINDOWS_CHILD_PROCESS_H
#define DOCWINDOWS_CHILD_PROCESS_H

#include <string>
#include <vector>

namespace okdoc {

// Runs argv[0] (searched on PATH) with the arguments, one word each and no
// shell, in the background.  The program is the grandchild of the server:
// the child in between ends at once and is reaped here, so that nothing is
// left unreaped and no exit status reaches another waiter.  Standard error
// goes to "/dev/null" when asked.  True when the program was started.
bool spawnDetached(const std::vector<std::string>& argv, bool stderrToNull);

// Runs a command line through "/bin/sh -c" in the background, like
// spawnDetached.
bool spawnShellDetached(const std::string& command);

// Runs argv[0] (searched on PATH) with the arguments, no shell, and waits
// for it.  The exit status, or -1 when it could not be run.
int runAndWait(const std::vector<std::string>& argv);

// Splits a text at blanks and tabs into words.
std::vector<std::string> splitWords(const std::string& text);

}  // namespace okdoc

#endif
