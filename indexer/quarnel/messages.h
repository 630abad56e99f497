// The builder's numbered messages: texts built in, arguments substituted as
// plain text (a "%s" in an argument stays as it is).
#ifndef INDEXER_QUARNEL_MESSAGES_H
#define INDEXER_QUARNEL_MESSAGES_H

#include <string>
#include <vector>

// The text of message `number` of the group "quarnel" ("colindex" when
// `colindex` is set) with its arguments; an unknown number gives a text
// naming it with the arguments.
std::string quarnelMessage(int number, const std::vector<std::string> &args,
                           bool colindex = false);

// The text of an engine progress message (382 to 389), or "" for any other
// number.
std::string quarnelProgress(int number, const std::string &args);

#endif
