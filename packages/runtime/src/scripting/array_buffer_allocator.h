// The array buffer allocator of a runtime. Its own file: it is compiled
// without RTTI, like the V8 library whose class it derives from (the
// library carries no type information for it).
#pragma once

#include <v8.h>

#include <cstddef>

namespace syntria::scripting {

// An allocator whose buffers together take at most `limit` bytes; beyond it
// an allocation fails and the script gets a RangeError. The caller owns it.
v8::ArrayBuffer::Allocator* new_bounded_array_buffer_allocator(size_t limit);

}  // namespace syntria::scripting
