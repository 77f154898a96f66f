#include "pooling_platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace syntria::scripting {
namespace {

using Clock = std::chrono::steady_clock;

int protection(v8::PageAllocator::Permission permission) {
  switch (permission) {
    case v8::PageAllocator::kNoAccess:
    case v8::PageAllocator::kNoAccessWillJitLater:
      return PROT_NONE;
    case v8::PageAllocator::kRead:
      return PROT_READ;
    case v8::PageAllocator::kReadWrite:
      return PROT_READ | PROT_WRITE;
    case v8::PageAllocator::kReadWriteExecute:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    case v8::PageAllocator::kReadExecute:
      return PROT_READ | PROT_EXEC;
  }
  return PROT_NONE;
}

bool is_heap_page(uintptr_t start, size_t length) {
  return length == kEngineHeapPageBytes && start % kEngineHeapPageBytes == 0;
}

class PoolingPageAllocator final : public v8::PageAllocator {
 public:
  PoolingPageAllocator(size_t pool_bytes, std::chrono::milliseconds idle_release)
      : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
        capacity_(pool_bytes / kEngineHeapPageBytes),
        idle_release_(idle_release),
        random_(std::random_device{}()),
        releaser_([this] { release_when_idle(); }) {}

  ~PoolingPageAllocator() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    pool_changed_.notify_all();
    releaser_.join();
    release();
  }

  size_t AllocatePageSize() override { return page_; }
  size_t CommitPageSize() override { return page_; }

  void SetRandomMmapSeed(int64_t seed) override {
    if (seed == 0) return;
    std::lock_guard lock(random_mutex_);
    random_.seed(static_cast<uint64_t>(seed));
  }

  // Like the engine's own: a page-aligned address below 2^46, which current
  // processors (48 bits of virtual addresses) leave the kernel room to grant.
  void* GetRandomMmapAddr() override {
    std::lock_guard lock(random_mutex_);
    return reinterpret_cast<void*>(random_() & uint64_t{0x3FFFFFFFF000} & ~(page_ - 1));
  }

  void* AllocatePages(void* hint, size_t length, size_t alignment, Permission permission) override {
    if (length == kEngineHeapPageBytes && alignment == kEngineHeapPageBytes &&
        (permission == kNoAccess || permission == kReadWrite)) {
      if (void* page = take_from_pool()) {
        std::memset(page, 0, length);
        return page;
      }
    }
    return map(hint, length, alignment, permission);
  }

  bool FreePages(void* address, size_t length) override {
    if (is_heap_page(reinterpret_cast<uintptr_t>(address), length) && put_in_pool(address)) {
      return true;
    }
    return munmap(address, length) == 0;
  }

  bool ReleasePages(void* address, size_t length, size_t new_length) override {
    return munmap(static_cast<char*>(address) + new_length, length - new_length) == 0;
  }

  bool SetPermissions(void* address, size_t length, Permission permission) override {
    if (mprotect(address, length, protection(permission)) != 0) return false;
    if (permission == kNoAccess) DiscardSystemPages(address, length);
    return true;
  }

  bool DiscardSystemPages(void* address, size_t size) override {
    return madvise(address, size, MADV_FREE) == 0 || madvise(address, size, MADV_DONTNEED) == 0;
  }

  bool DecommitPages(void* address, size_t size) override {
    return mmap(address, size, PROT_NONE, MAP_FIXED | MAP_ANONYMOUS | MAP_PRIVATE | MAP_NORESERVE,
                -1, 0) == address;
  }

  // Unmaps every kept page; returns how many there were.
  size_t release() { return release_kept_before(Clock::time_point::max()); }

  size_t pooled_bytes() {
    std::lock_guard lock(mutex_);
    return pool_.size() * kEngineHeapPageBytes;
  }

 private:
  struct Kept {
    uintptr_t page;
    Clock::time_point since;
  };

  // Keeps the page at `address` if the pool has room. It is made readable and
  // writable, so that it can be zeroed when it is handed out. Its memory
  // stays as it is: discarding it costs more than the faults it would save
  // (the kernel clears the page tables and refills them on reuse), and the
  // pool holds no more than the isolates that freed the pages held.
  bool put_in_pool(void* address) {
    {
      std::lock_guard lock(mutex_);
      if (pool_.size() >= capacity_) return false;
    }
    if (mprotect(address, kEngineHeapPageBytes, PROT_READ | PROT_WRITE) != 0) return false;
    std::lock_guard lock(mutex_);
    if (pool_.size() >= capacity_) return false;
    pool_.push_back({reinterpret_cast<uintptr_t>(address), Clock::now()});
    if (pool_.size() == 1) pool_changed_.notify_all();
    return true;
  }

  // The page kept last, or nullptr.
  void* take_from_pool() {
    std::lock_guard lock(mutex_);
    if (pool_.empty()) return nullptr;
    uintptr_t page = pool_.back().page;
    pool_.pop_back();
    return reinterpret_cast<void*>(page);
  }

  // Unmaps the pages kept before `cutoff`; returns how many there were.
  size_t release_kept_before(Clock::time_point cutoff) {
    std::vector<uintptr_t> pages;
    {
      std::lock_guard lock(mutex_);
      while (!pool_.empty() && pool_.front().since < cutoff) {
        pages.push_back(pool_.front().page);
        pool_.pop_front();
      }
    }
    for (uintptr_t page : pages) munmap(reinterpret_cast<void*>(page), kEngineHeapPageBytes);
    return pages.size();
  }

  // The releasing thread: sleeps while nothing is kept, and unmaps each page
  // once it has been kept for idle_release_.
  void release_when_idle() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (pool_.empty()) {
        pool_changed_.wait(lock);
        continue;
      }
      Clock::time_point due = pool_.front().since + idle_release_;
      if (Clock::now() < due) {
        pool_changed_.wait_until(lock, due);
        continue;
      }
      lock.unlock();
      release_kept_before(Clock::now() - idle_release_ + std::chrono::milliseconds(1));
      lock.lock();
    }
  }

  // A region of `length` bytes at a multiple of `alignment`, near `hint` if
  // the kernel grants it: a larger one is mapped and its ends beyond the
  // aligned region unmapped. As with the engine's own, only memory without
  // access skips the kernel's commit accounting.
  void* map(void* hint, size_t length, size_t alignment, Permission permission) const {
    size_t request = length + (alignment > page_ ? alignment - page_ : 0);
    int prot = protection(permission);
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | (prot == PROT_NONE ? MAP_NORESERVE : 0);
    void* base = mmap(hint, request, prot, flags, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(base);
    uintptr_t aligned = (start + alignment - 1) / alignment * alignment;
    uintptr_t end = start + request;
    if (aligned > start) munmap(base, aligned - start);
    if (end > aligned + length) {
      munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    }
    return reinterpret_cast<void*>(aligned);
  }

  const size_t page_;
  const size_t capacity_;
  const std::chrono::milliseconds idle_release_;
  std::mutex random_mutex_;
  std::mt19937_64 random_;
  std::mutex mutex_;
  std::condition_variable pool_changed_;
  std::deque<Kept> pool_;  // oldest first
  bool stopping_ = false;
  std::thread releaser_;  // last: it starts running at once
};

// Forwards everything to the default platform but the page allocator.
class PoolingPlatform final : public v8::Platform {
 public:
  PoolingPlatform(v8::Platform* inner, PoolingPageAllocator* pages) : inner_(inner), pages_(pages) {}

  v8::PageAllocator* GetPageAllocator() override { return pages_; }
  // The engine calls these when an allocation fails and tries it once more
  // if memory is available now: the kept pages are.
  void OnCriticalMemoryPressure() override {
    pages_->release();
    inner_->OnCriticalMemoryPressure();
  }
  bool OnCriticalMemoryPressure(size_t length) override {
    bool released = pages_->release() > 0;
    return inner_->OnCriticalMemoryPressure(length) || released;
  }
  int NumberOfWorkerThreads() override { return inner_->NumberOfWorkerThreads(); }
  std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate* isolate) override {
    return inner_->GetForegroundTaskRunner(isolate);
  }
  void CallOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    inner_->CallOnWorkerThread(std::move(task));
  }
  void CallBlockingTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    inner_->CallBlockingTaskOnWorkerThread(std::move(task));
  }
  void CallLowPriorityTaskOnWorkerThread(std::unique_ptr<v8::Task> task) override {
    inner_->CallLowPriorityTaskOnWorkerThread(std::move(task));
  }
  void CallDelayedOnWorkerThread(std::unique_ptr<v8::Task> task, double delay) override {
    inner_->CallDelayedOnWorkerThread(std::move(task), delay);
  }
  bool IdleTasksEnabled(v8::Isolate* isolate) override { return inner_->IdleTasksEnabled(isolate); }
  std::unique_ptr<v8::JobHandle> PostJob(v8::TaskPriority priority,
                                         std::unique_ptr<v8::JobTask> job_task) override {
    return inner_->PostJob(priority, std::move(job_task));
  }
  double MonotonicallyIncreasingTime() override { return inner_->MonotonicallyIncreasingTime(); }
  double CurrentClockTimeMillis() override { return inner_->CurrentClockTimeMillis(); }
  StackTracePrinter GetStackTracePrinter() override { return inner_->GetStackTracePrinter(); }
  v8::TracingController* GetTracingController() override { return inner_->GetTracingController(); }
  void DumpWithoutCrashing() override { inner_->DumpWithoutCrashing(); }
  v8::ZoneBackingAllocator* GetZoneBackingAllocator() override {
    return inner_->GetZoneBackingAllocator();
  }
  v8::HighAllocationThroughputObserver* GetHighAllocationThroughputObserver() override {
    return inner_->GetHighAllocationThroughputObserver();
  }

 private:
  v8::Platform* inner_;
  PoolingPageAllocator* pages_;
};

}  // namespace

std::unique_ptr<v8::PageAllocator> new_pooling_page_allocator(
    size_t pool_bytes, std::chrono::milliseconds idle_release) {
  return std::make_unique<PoolingPageAllocator>(pool_bytes, idle_release);
}

void release_pooled_pages(v8::PageAllocator* allocator) {
  static_cast<PoolingPageAllocator*>(allocator)->release();
}

size_t pooled_page_bytes(v8::PageAllocator* allocator) {
  return static_cast<PoolingPageAllocator*>(allocator)->pooled_bytes();
}

std::unique_ptr<v8::Platform> new_platform_with_page_allocator(v8::Platform* inner,
                                                               v8::PageAllocator* pages) {
  return std::make_unique<PoolingPlatform>(inner, static_cast<PoolingPageAllocator*>(pages));
}

}  // namespace syntria::scripting
