// The workspace file extension `runtime_fs`: read access for scripts to
// files below the workspace root, and to nothing else.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "runtime/scripting/runtime.h"

namespace syntria::scripting {

// The canonical workspace root of a runtime (absolute, every symbolic link,
// "." and ".." resolved), kept in its operation state. The script run puts it
// there right after it has built the runtime.
struct WorkspaceSandbox {
  std::filesystem::path root;
};

// Why a path failed the check.
struct SandboxError {
  enum class Kind {
    kPathOutsideWorkspace,  // payload: the path as the script gave it
    kPathIoError,           // payload: the operating system's error text
    kInvalidPath,           // payload: "Path does not exist: {}"
  };
  Kind kind;
  std::string payload;
};

// "Path is outside workspace: {}", "IO error: {}" or "Invalid path: {}".
std::string sandbox_error_text(const SandboxError& error);

// The canonical path of `path` inside the sandbox: a relative path is joined
// to the root, an absolute one used as it is; the result is canonicalised
// and must lie below the root, compared component by component (the root
// itself counts; /ws2 is not below /ws). A path that does not exist fails
// with kInvalidPath even when it would lie outside; any other
// canonicalisation failure (no permission, a file in the middle of the path,
// a NUL byte in the path) with kPathIoError.
Expected<std::filesystem::path, SandboxError> validate_path(const WorkspaceSandbox& sandbox,
                                                            std::string_view path);

// The canonical form of a workspace root (absolute, every symbolic link, "."
// and ".." resolved; the path must exist), or the operating system's text
// for why not ("No such file or directory (os error 2)"); a root holding a
// NUL byte fails with "file name contained an unexpected NUL byte" rather
// than naming the directory before the NUL.
Expected<std::filesystem::path, std::string> canonical_workspace_root(std::string_view root);

// Reads the whole regular file at `canonical_path` as UTF-8 text. Opens it
// without following a symbolic link (none may have been swapped into the
// path since it was validated) and without blocking on a FIFO or device,
// and refuses anything but a regular file. Fails with the operating system's
// error text ("Is a directory (os error 21)"), "stream did not contain valid
// UTF-8", or "File too large (os error 27)" beyond 2147483647 bytes, the
// longest text a script string can hold.
Expected<std::string, std::string> read_workspace_file(const std::filesystem::path& canonical_path);

// Whether read_workspace_file and read_workspace_bytes refuse a symbolic
// link anywhere on the path (the kernel resolves paths without links), not
// only at the last component.
bool workspace_reads_refuse_links();

// The same without the UTF-8 check, into `bytes` (replacing what it held;
// its capacity is kept, so a caller reading many files reuses one buffer).
// On failure `bytes` holds nothing of use.
Expected<void, std::string> read_workspace_bytes(const std::filesystem::path& canonical_path,
                                                 std::string& bytes);

// The same for a file a workspace walk reported as a regular file: its last
// component is not followed if it has become a symbolic link since, the
// directories on the way are (the workspace root may be reached through a
// link).
Expected<std::string, std::string> read_walked_file(const std::filesystem::path& path);

// The extension: `op_read_file` (asynchronous; path text in, a promise of
// the file's text out; rejections "Path validation failed: {}" and "Failed
// to read file: {}"). No state initialiser, no module.
Extension runtime_fs();

}  // namespace syntria::scripting
