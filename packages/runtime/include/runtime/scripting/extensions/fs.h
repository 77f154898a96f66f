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

// Reads the whole regular file at `canonical_path` as UTF-8 text. Opens it
// without following a symbolic link (none may have been swapped into the
// path since it was validated) and without blocking on a FIFO or device,
// and refuses anything but a regular file. Fails with the operating system's
// error text ("Is a directory (os error 21)"), "stream did not contain valid
// UTF-8", or "File too large (os error 27)" beyond 2147483647 bytes, the
// longest text a script string can hold.
Expected<std::string, std::string> read_workspace_file(const std::filesystem::path& canonical_path);

// The extension: `op_read_file` (asynchronous; path text in, a promise of
// the file's text out; rejections "Path validation failed: {}" and "Failed
// to read file: {}"). No state initialiser, no module.
Extension runtime_fs();

}  // namespace syntria::scripting
