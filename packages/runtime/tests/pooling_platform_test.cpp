// The page allocator that keeps freed engine heap pages: what it keeps, what
// it hands out again and in which state, and when it gives pages back.
#include "scripting/pooling_platform.h"

#include <gtest/gtest.h>
#include <libplatform/libplatform.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/scripting/engine.h"
#include "runtime/scripting/runtime.h"

namespace syntria::scripting {
namespace {

using Permission = v8::PageAllocator::Permission;
using namespace std::chrono_literals;

constexpr size_t kPage = kEngineHeapPageBytes;

// Whether all of [address, address + length) is mapped in this process.
bool mapped(void* address, size_t length) {
  std::vector<unsigned char> residency(length / 4096 + 1);
  return mincore(address, length, residency.data()) == 0;
}

bool all_zero(const void* address, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(address);
  return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

// A heap page as the engine takes one: reserved without access, then made
// writable and filled.
void* take_heap_page(v8::PageAllocator& pages) {
  void* page = pages.AllocatePages(nullptr, kPage, kPage, Permission::kNoAccess);
  if (page == nullptr || !pages.SetPermissions(page, kPage, Permission::kReadWrite)) return nullptr;
  std::memset(page, 0xA5, kPage);
  return page;
}

TEST(PoolingPageAllocator, FreedHeapPageComesBackZeroedAndWritable) {
  auto pages = new_pooling_page_allocator(4 * kPage, 1h);
  // Left writable, and made inaccessible (its memory discarded) before it is
  // freed: both come back zeroed and writable, whichever access is asked for.
  void* writable = take_heap_page(*pages);
  void* closed = take_heap_page(*pages);
  ASSERT_NE(writable, nullptr);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(writable) % kPage, 0u);
  ASSERT_TRUE(pages->SetPermissions(closed, kPage, Permission::kNoAccess));
  ASSERT_TRUE(pages->FreePages(writable, kPage));
  ASSERT_TRUE(pages->FreePages(closed, kPage));
  EXPECT_EQ(pooled_page_bytes(pages.get()), 2 * kPage);

  std::vector<void*> again = {pages->AllocatePages(nullptr, kPage, kPage, Permission::kReadWrite),
                              pages->AllocatePages(nullptr, kPage, kPage, Permission::kNoAccess)};
  EXPECT_EQ(pooled_page_bytes(pages.get()), 0u);
  std::sort(again.begin(), again.end());
  std::vector<void*> freed = {writable, closed};
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(again, freed);
  for (void* page : again) {
    EXPECT_TRUE(all_zero(page, kPage));
    static_cast<unsigned char*>(page)[kPage - 1] = 1;  // writable: no fault
    EXPECT_TRUE(pages->FreePages(page, kPage));
  }
}

TEST(PoolingPageAllocator, KeepsOnlyRegularHeapPagesUpToItsCapacity) {
  auto pages = new_pooling_page_allocator(2 * kPage, 1h);
  struct Case {
    const char* what;
    size_t length;
    size_t alignment;
    Permission permission;
  };
  const Case others[] = {
      {"a larger region", 2 * kPage, kPage, Permission::kNoAccess},
      {"a smaller region", kPage / 2, 4096, Permission::kReadWrite},
  };
  for (const Case& c : others) {
    void* region = pages->AllocatePages(nullptr, c.length, c.alignment, c.permission);
    ASSERT_NE(region, nullptr) << c.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % c.alignment, 0u) << c.what;
    ASSERT_TRUE(pages->FreePages(region, c.length)) << c.what;
    EXPECT_FALSE(mapped(region, c.length)) << c.what;
    EXPECT_EQ(pooled_page_bytes(pages.get()), 0u) << c.what;
  }
  // A page shrunk before it is freed is no heap page any more.
  void* shrunk = pages->AllocatePages(nullptr, 2 * kPage, kPage, Permission::kReadWrite);
  ASSERT_TRUE(pages->ReleasePages(shrunk, 2 * kPage, kPage / 2));
  ASSERT_TRUE(pages->FreePages(shrunk, kPage / 2));
  EXPECT_FALSE(mapped(shrunk, 4096));
  EXPECT_EQ(pooled_page_bytes(pages.get()), 0u);

  // Code pages asked for are never kept ones.
  void* kept = take_heap_page(*pages);
  ASSERT_TRUE(pages->FreePages(kept, kPage));
  for (Permission code : {Permission::kReadExecute, Permission::kNoAccessWillJitLater}) {
    void* page = pages->AllocatePages(nullptr, kPage, kPage, code);
    ASSERT_NE(page, nullptr);
    EXPECT_NE(page, kept);
    EXPECT_EQ(pooled_page_bytes(pages.get()), kPage);
    ASSERT_TRUE(pages->FreePages(page, kPage));  // kept: the pool has room
    EXPECT_EQ(pooled_page_bytes(pages.get()), 2 * kPage);
    release_pooled_pages(pages.get());
    kept = take_heap_page(*pages);
    ASSERT_TRUE(pages->FreePages(kept, kPage));
  }

  // Beyond the capacity a freed page is unmapped.
  std::vector<void*> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(take_heap_page(*pages));
  EXPECT_EQ(pooled_page_bytes(pages.get()), 0u);
  for (void* page : taken) ASSERT_TRUE(pages->FreePages(page, kPage));
  EXPECT_EQ(pooled_page_bytes(pages.get()), 2 * kPage);
  EXPECT_TRUE(mapped(taken[0], kPage));
  EXPECT_FALSE(mapped(taken[2], kPage));

  release_pooled_pages(pages.get());
  EXPECT_EQ(pooled_page_bytes(pages.get()), 0u);
  EXPECT_FALSE(mapped(taken[0], kPage));
}

// Waits up to ten seconds for `done`.
template <class F>
bool within_ten_seconds(F&& done) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(PoolingPageAllocator, GivesPagesBackOnceKeptForTheIdleTime) {
  auto pages = new_pooling_page_allocator(8 * kPage, 300ms);
  void* page = take_heap_page(*pages);
  ASSERT_TRUE(pages->FreePages(page, kPage));
  EXPECT_TRUE(within_ten_seconds([&] { return !mapped(page, kPage); }));
  EXPECT_EQ(pooled_page_bytes(pages.get()), 0u);
  // Again after the releasing thread has slept with nothing kept; and a pool
  // in steady use gives back the page it has not handed out again, and only
  // that one.
  void* idle = take_heap_page(*pages);
  void* busy = take_heap_page(*pages);
  ASSERT_TRUE(pages->FreePages(idle, kPage) && pages->FreePages(busy, kPage));
  EXPECT_TRUE(within_ten_seconds([&] {
    void* again = pages->AllocatePages(nullptr, kPage, kPage, Permission::kReadWrite);
    EXPECT_EQ(again, busy);
    pages->FreePages(again, kPage);
    return !mapped(idle, kPage);
  }));
  EXPECT_EQ(pooled_page_bytes(pages.get()), kPage);
  EXPECT_TRUE(mapped(busy, kPage));
}

TEST(PoolingPageAllocator, CriticalMemoryPressureGivesTheKeptPagesBack) {
  auto pages = new_pooling_page_allocator(8 * kPage, 1h);
  std::unique_ptr<v8::Platform> inner = v8::platform::NewDefaultPlatform(1);
  auto platform = new_platform_with_page_allocator(inner.get(), pages.get());
  EXPECT_EQ(platform->GetPageAllocator(), pages.get());
  EXPECT_FALSE(platform->OnCriticalMemoryPressure(kPage));  // nothing to give
  void* page = take_heap_page(*pages);
  ASSERT_TRUE(pages->FreePages(page, kPage));
  EXPECT_TRUE(platform->OnCriticalMemoryPressure(kPage));
  EXPECT_EQ(pooled_page_bytes(pages.get()), 0u);
  EXPECT_FALSE(mapped(page, kPage));
}

TEST(PoolingPageAllocator, TheEngineFreesPagesOfTheSizeItKeeps) {
  start_engine();
  v8::PageAllocator* pages = engine_page_allocator();
  ASSERT_NE(pages, nullptr);
  release_pooled_pages(pages);
  ScriptIsolate::create().reset();
  EXPECT_GT(pooled_page_bytes(pages), 0u);
}

TEST(PoolingPageAllocator, ThreadsNeverShareAPage) {
  auto pages = new_pooling_page_allocator(16 * kPage, 1h);
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        void* page = pages->AllocatePages(nullptr, kPage, kPage, Permission::kReadWrite);
        if (page == nullptr || !all_zero(page, kPage)) ++faults;
        if (page == nullptr) continue;
        auto* bytes = static_cast<unsigned char*>(page);
        std::memset(bytes, t + 1, kPage);
        std::this_thread::yield();
        if (bytes[0] != t + 1 || bytes[kPage - 1] != t + 1) ++faults;
        pages->FreePages(page, kPage);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
}  // namespace syntria::scripting
