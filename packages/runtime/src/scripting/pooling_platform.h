// The platform V8 runs on: the default platform, with a page allocator that
// spares the engine page faults. A script search builds a fresh context per
// file and fresh isolates per search (and after every so many runtimes);
// their objects fill memory the engine took from the system moments before,
// and on a virtual machine the faults of that memory cost about as much as
// building the contexts. So memory the engine discards is given back lazily,
// and the heap pages of a disposed isolate are kept for the next isolates.
// Its own file: it is compiled without RTTI, like the V8 library whose
// classes it derives from.
#pragma once

#include <v8-platform.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace syntria::scripting {

// A regular heap page of this V8: 256 KiB at a multiple of its size.
inline constexpr size_t kEngineHeapPageBytes = 256 * 1024;

// A page allocator that maps, protects and discards memory as the engine's
// own does on POSIX systems (random placement hints, commit accounting for
// accessible memory), except:
// - discarded memory is given back lazily (MADV_FREE: the kernel takes it
//   when it needs it, and until then a write reuses it without a fault);
// - a regular heap page it frees while it keeps fewer than `pool_bytes` of
//   them stays mapped (and resident), and the next regular page asked for
//   (with no access or read-write) is the page kept last, zeroed, readable
//   and writable;
// - a page kept for `idle_release` is unmapped by a thread of the allocator.
// Safe from any thread. The allocator must outlive every isolate that uses it.
std::unique_ptr<v8::PageAllocator> new_pooling_page_allocator(
    size_t pool_bytes, std::chrono::milliseconds idle_release);

// Gives the pages `allocator` (made by new_pooling_page_allocator) keeps back
// to the system at once.
void release_pooled_pages(v8::PageAllocator* allocator);

// The bytes of pages `allocator` (made by new_pooling_page_allocator) keeps.
size_t pooled_page_bytes(v8::PageAllocator* allocator);

// A platform that answers for `inner` (made by v8::platform::NewDefaultPlatform
// and kept by the caller: its message loop is pumped by that type), except
// that its page allocator is `pages` (made by new_pooling_page_allocator and
// kept by the caller too), whose kept pages it unmaps when the engine reports
// critical memory pressure.
std::unique_ptr<v8::Platform> new_platform_with_page_allocator(v8::Platform* inner,
                                                               v8::PageAllocator* pages);

}  // namespace syntria::scripting
