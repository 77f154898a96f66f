// Array buffers live outside the engine heap, so its limit does not bound
// them; this allocator does, so that typed arrays cannot take the machine's
// memory either. V8 may free buffers from its own threads, hence the atomic
// count.
#include "array_buffer_allocator.h"

#include <atomic>
#include <cstdlib>

namespace syntria::scripting {
namespace {

class BoundedArrayBufferAllocator final : public v8::ArrayBuffer::Allocator {
 public:
  BoundedArrayBufferAllocator(size_t limit, std::atomic<bool>& refused)
      : limit_(limit), refused_(refused) {}

  void* Allocate(size_t length) override { return allocate(length, true); }
  void* AllocateUninitialized(size_t length) override { return allocate(length, false); }
  void Free(void* data, size_t length) override {
    std::free(data);
    used_.fetch_sub(length);
  }

 private:
  void* allocate(size_t length, bool zeroed) {
    size_t used = used_.load();
    do {
      if (length > limit_ || used > limit_ - length) {
        refused_.store(true);
        return nullptr;
      }
    } while (!used_.compare_exchange_weak(used, used + length));
    size_t size = length == 0 ? 1 : length;
    void* data = zeroed ? std::calloc(size, 1) : std::malloc(size);
    if (data == nullptr) used_.fetch_sub(length);
    return data;
  }

  const size_t limit_;
  std::atomic<bool>& refused_;
  std::atomic<size_t> used_{0};
};

}  // namespace

v8::ArrayBuffer::Allocator* new_bounded_array_buffer_allocator(size_t limit,
                                                               std::atomic<bool>& refused) {
  return new BoundedArrayBufferAllocator(limit, refused);
}

}  // namespace syntria::scripting
