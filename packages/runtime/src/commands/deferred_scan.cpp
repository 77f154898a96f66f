// The files let through by the requirement during the walk, parsed after it.
#include "runtime/commands/deferred_scan.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "file_skip.h"
#include "runtime/commands/file_match.h"
#include "runtime/commands/search_walk.h"

namespace syntria::runtime {
namespace {

// The files let through, in the order they are parsed: runs of files, each
// run parsed in order on one thread, the runs taken by the threads one
// after another. Run i ends before files[ends[i]].
struct ParseOrder {
  std::vector<std::filesystem::path> files;
  std::vector<std::size_t> ends;
};

// The files a requirement let through during the walk, parsed after it.
class DeferredFiles {
 public:
  // False when the list is full: the caller scans the file at once.
  bool add(std::filesystem::path path, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.size() >= kMaxDeferredFiles) return false;
    files_.push_back({size, std::this_thread::get_id(), std::move(path)});
    return true;
  }

  // The files in the order scan_deferring_parses parses them (see
  // deferred_scan.h), emptying the list.
  ParseOrder parse_order() {
    std::lock_guard<std::mutex> lock(mutex_);
    ParseOrder order;
    order.files.reserve(files_.size());
    if (files_.size() <= kWalkEntriesPerWork) {
      std::vector<bool> taken(files_.size(), false);
      for (std::size_t first = 0; first < files_.size(); ++first) {
        if (taken[first]) continue;
        for (std::size_t i = first; i < files_.size(); ++i) {
          if (taken[i] || files_[i].worker != files_[first].worker) continue;
          taken[i] = true;
          order.files.push_back(std::move(files_[i].path));
        }
        order.ends.push_back(order.files.size());
      }
    } else {
      std::stable_sort(files_.begin(), files_.end(),
                       [](const File& a, const File& b) { return a.size > b.size; });
      for (File& file : files_) {
        order.files.push_back(std::move(file.path));
        order.ends.push_back(order.files.size());
      }
    }
    files_.clear();
    return order;
  }

 private:
  struct File {
    std::size_t size;
    std::thread::id worker;  // the walk worker that met it
    std::filesystem::path path;
  };
  // Bounds the memory the list takes; further files are scanned at once.
  static constexpr std::size_t kMaxDeferredFiles = 16384;
  std::mutex mutex_;
  std::vector<File> files_;
};

// Sends the records of `path`, a failure skipping the file; false when the
// receiver is gone.
bool guarded_scan_and_send(const ScanContext& context, const std::filesystem::path& path,
                           const Sender<FileRecords>& records) {
  return skipping_failed_file(context.root, path, [&] { return scan_and_send_file(context, path, records); });
}

// Parses the runs of `order` on up to `threads` threads, each taking the
// next run not yet taken and parsing its files in order; stops once the
// receiver is gone.
void scan_files(const ParseOrder& order, std::size_t threads, const Sender<FileRecords>& records,
                const ScanContext& context) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&](Sender<FileRecords> sender) {
    for (std::size_t run = next++; run < order.ends.size() && !stop; run = next++) {
      for (std::size_t i = run == 0 ? 0 : order.ends[run - 1]; i < order.ends[run] && !stop; ++i) {
        if (!sender.receiver_alive() || !guarded_scan_and_send(context, order.files[i], sender)) stop = true;
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count = std::min(threads, order.ends.size());
  for (std::size_t i = 1; i < count; ++i) {
    try {
      workers.emplace_back(work, records);
    } catch (const std::system_error&) {
      break;  // the threads running, and this one, take every run
    }
  }
  work(records);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

void scan_deferring_parses(FileWalker walker, Sender<FileRecords> records,
                           std::shared_ptr<const ScanContext> context) {
  const std::size_t threads = std::max<std::size_t>(walker.options().threads, 1);
  DeferredFiles deferred;
  std::move(walker).run([&] {
    return WalkVisitor([visitor = RuleScanVisitor<FileRecords, ScanContext>{records, context},
                        &deferred](WalkEntry entry) mutable {
      if (!visitor.records.receiver_alive()) return WalkDecision::Quit;
      std::optional<std::filesystem::path> path = regular_file_path(std::move(entry));
      if (!path) return WalkDecision::Continue;
      const ScanContext& scan = *visitor.context;
      const bool go_on = skipping_failed_file(scan.root, *path, [&] {
        std::optional<std::size_t> size = file_size_to_parse(scan, *path);
        if (!size) return true;
        if (deferred.add(*path, *size)) return true;
        return scan_and_send_file(scan, *path, visitor.records);
      });
      return go_on ? WalkDecision::Continue : WalkDecision::Quit;
    });
  });
  if (records.receiver_alive()) scan_files(deferred.parse_order(), threads, records, *context);
  { Sender<FileRecords> dropped = std::move(records); }
  context.reset();
}

}  // namespace syntria::runtime
