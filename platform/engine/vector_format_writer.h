// Writes pictures in the engine's vector format (layout in
// vector_format.cc).  Used by the tests and the sample-figure generator.
#ifndef PLATFORM_ENGINE_VECTOR_FORMAT_WRITER_H
#define PLATFORM_ENGINE_VECTOR_FORMAT_WRITER_H

#include <vector>

#include "platform/engine/graphic_picture.h"

namespace bkl {

// The file bytes of a vector picture.  Colours are collected from the
// background and the shapes in order of first use (at most 256).
std::vector<unsigned char> encodeVectorPicture(const Picture &picture);

}  // namespace bkl

#endif
