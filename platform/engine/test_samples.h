// Where the engine tests find the bundled sample library.
#ifndef PLATFORM_ENGINE_TEST_SAMPLES_H
#define PLATFORM_ENGINE_TEST_SAMPLES_H

#include <string>

inline const std::string kSamples = KESTRIN_SAMPLES_DIR;
inline const std::string kShelf = kSamples + "/library/XEL_bookshelves/Help_Library";

#endif
