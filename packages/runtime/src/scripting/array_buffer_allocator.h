// The array buffer allocator of a runtime. Its own file: it is compiled
// without RTTI, like the V8 library whose class it derives from (the
// library carries no type information for it).
#pragma once

#include <v8.h>

#include <atomic>
#include <cstddef>

namespace syntria::scripting {

// An allocator whose buffers together take at most `limit` bytes; beyond it
// an allocation fails, the script gets a RangeError and `refused` is set.
// The caller owns it and keeps `refused` alive as long as it.
v8::ArrayBuffer::Allocator* new_bounded_array_buffer_allocator(size_t limit,
                                                               std::atomic<bool>& refused);

}  // namespace syntria::scripting
