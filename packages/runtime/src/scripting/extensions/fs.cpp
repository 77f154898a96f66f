// The workspace file extension: path checks against the sandbox root and
// file reads on the blocking pool.
#include "runtime/scripting/extensions/fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/os_error.h"
#include "base/utf8.h"
#include "runtime/path_containment.h"

namespace syntria::scripting {
namespace {

namespace fs_text {
constexpr std::string_view kOutside = "Path is outside workspace: ";
constexpr std::string_view kIoError = "IO error: ";
constexpr std::string_view kInvalidPath = "Invalid path: ";
constexpr std::string_view kNotExist = "Path does not exist: ";
constexpr std::string_view kValidationFailed = "Path validation failed: ";
constexpr std::string_view kReadFailed = "Failed to read file: ";
constexpr std::string_view kBackgroundFailed = "background task failed";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";
constexpr std::string_view kNotRegular = "not a regular file";
constexpr std::string_view kNoSandbox =
    "WorkspaceSandbox is not initialized in the operation state";
constexpr std::string_view kStateHeld = "operation state is already in use";
}  // namespace fs_text

constexpr size_t kMaxFileBytes = static_cast<size_t>(INT_MAX);

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens without following any symbolic link on the way where the kernel
// can (openat2), else without following one at the last component. The
// canonical path holds no links, so a link met now was swapped in since the
// check. O_NONBLOCK keeps a FIFO from blocking the open.
int open_no_follow(const char* path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  struct open_how how {};
  how.flags = kFlags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL)) {
    return static_cast<int>(fd);
  }
  return ::open(path, kFlags);
}

}  // namespace

std::string sandbox_error_text(const SandboxError& error) {
  switch (error.kind) {
    case SandboxError::Kind::kPathOutsideWorkspace:
      return std::string(fs_text::kOutside) + error.payload;
    case SandboxError::Kind::kPathIoError:
      return std::string(fs_text::kIoError) + error.payload;
    case SandboxError::Kind::kInvalidPath:
      return std::string(fs_text::kInvalidPath) + error.payload;
  }
  return error.payload;
}

Expected<std::filesystem::path, SandboxError> validate_path(const WorkspaceSandbox& sandbox,
                                                            std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return unexpected(
        SandboxError{SandboxError::Kind::kPathIoError, std::string(fs_text::kNulInPath)});
  }
  std::filesystem::path given{std::string(path)};
  std::filesystem::path joined = given.is_absolute() ? given : sandbox.root / given;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(joined.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    int error_number = errno;
    if (error_number == ENOENT) {
      return unexpected(SandboxError{SandboxError::Kind::kInvalidPath,
                                     std::string(fs_text::kNotExist) + std::string(path)});
    }
    return unexpected(SandboxError{SandboxError::Kind::kPathIoError, os_error_text(error_number)});
  }
  std::filesystem::path canonical(resolved.get());
  if (!runtime::is_inside_root(canonical, sandbox.root)) {
    return unexpected(SandboxError{SandboxError::Kind::kPathOutsideWorkspace, std::string(path)});
  }
  return canonical;
}

Expected<std::filesystem::path, std::string> canonical_workspace_root(std::string_view root) {
  if (root.find('\0') != std::string_view::npos) return unexpected(std::string(fs_text::kNulInPath));
  std::string text(root);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return unexpected(os_error_text(errno));
  return std::filesystem::path(resolved.get());
}

namespace {

// Reads the whole regular file open on `fd` into `text`.
Expected<void, std::string> read_open_file(int fd, std::string& text) {
  FdCloser file{fd};
  if (file.fd < 0) return unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return unexpected(std::string(fs_text::kNotRegular));
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) return unexpected(os_error_text(EFBIG));
  // A regular file never blocks; clear O_NONBLOCK all the same.
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  // Read straight into the text, over what it held before (so a reused
  // buffer is not cleared first); one byte of room past the size the file
  // had shows, at the first read, whether it has grown since.
  std::size_t size = 0;
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  for (;;) {
    if (text.size() < size + room) text.resize(size + room);
    ssize_t got = ::read(file.fd, text.data() + size, text.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(os_error_text(errno));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size > kMaxFileBytes) {
      return unexpected(os_error_text(EFBIG));  // the file grew while being read
    }
    room = size == text.size() ? std::max<std::size_t>(size, 1 << 16) : 0;
  }
  text.resize(size);
  return {};
}

// Reads the whole regular file open on `fd` as UTF-8 text.
Expected<std::string, std::string> read_open_text_file(int fd) {
  std::string text;
  Expected<void, std::string> read = read_open_file(fd, text);
  if (!read) return unexpected(std::move(read).error());
  if (!is_valid_utf8(text)) return unexpected(std::string(fs_text::kNotUtf8));
  return text;
}

}  // namespace

Expected<std::string, std::string> read_workspace_file(
    const std::filesystem::path& canonical_path) {
  return read_open_text_file(open_no_follow(canonical_path.c_str()));
}

bool workspace_reads_refuse_links() {
  static const bool refused = [] {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
  }();
  return refused;
}

Expected<void, std::string> read_workspace_bytes(const std::filesystem::path& canonical_path,
                                                 std::string& bytes) {
  return read_open_file(open_no_follow(canonical_path.c_str()), bytes);
}

Expected<std::string, std::string> read_walked_file(const std::filesystem::path& path) {
  return read_open_text_file(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

namespace {

using ReadOutcome = Expected<std::string, std::string>;

// Steps on the runtime's thread: read the path, check it against the
// sandbox while holding the state, then hand the read to the pool. A path
// that fails the check gives an already rejected promise.
void op_read_file(OpCall& call) {
  std::string path = read_string_arg(call.isolate(), call.arg(0));
  Expected<std::filesystem::path, OpError> checked =
      [&]() -> Expected<std::filesystem::path, OpError> {
    OpStateHold hold(call.state());
    if (!hold.acquired()) return unexpected(op_error(std::string(fs_text::kStateHeld)));
    const WorkspaceSandbox* sandbox = call.state().try_get<WorkspaceSandbox>();
    if (sandbox == nullptr) return unexpected(op_error(std::string(fs_text::kNoSandbox)));
    auto canonical = validate_path(*sandbox, path);
    if (!canonical) {
      return unexpected(op_error(std::string(fs_text::kValidationFailed) +
                                 sandbox_error_text(canonical.error())));
    }
    return std::move(*canonical);
  }();
  if (!checked) return call.return_rejected(checked.error());
  call.spawn_blocking<ReadOutcome>(
      [canonical = std::move(*checked)] { return read_workspace_file(canonical); },
      [](OpSettle& settle, Expected<ReadOutcome, std::string> outcome) {
        if (!outcome) {
          return settle.reject(op_error(std::string(fs_text::kReadFailed) +
                                        std::string(fs_text::kBackgroundFailed)));
        }
        if (!*outcome)
          return settle.reject(op_error(std::string(fs_text::kReadFailed) + outcome->error()));
        settle.resolve(OpValue(std::move(**outcome)));
      });
}

}  // namespace

Extension runtime_fs() {
  return Extension{"runtime_fs", {{"op_read_file", true, &op_read_file}}, nullptr, std::nullopt};
}

}  // namespace syntria::scripting
