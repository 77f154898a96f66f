// Reading the files of a rule search: a walked file is read through its
// canonical path, and only when that lies inside the canonical workspace
// root, into a read buffer of the calling thread.
//
// Each thread keeps one read buffer, thread-local, for as long as the thread
// runs; only the functions below, called on that thread, change it. Most
// files of a search with a rare literal are read, tested and dropped, so the
// buffer is reused from one file to the next; a file that goes on to be
// parsed takes its text out with it (take_read_text). The buffer's text is
// that of the thread's last successful read until the next call of
// read_file_below_root, take_read_text or trim_read_buffer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace syntria::runtime {

// Reads the file at `path`, a regular file found by the walk of `root`
// (both as the walk and the request write them), into the calling thread's
// read buffer and answers its bytes, held there (see above). None, with the
// buffer holding nothing of use, when the root or the file cannot be
// canonicalised, the canonical file does not lie inside the canonical root
// (is_inside_root), or it cannot be read (scripting::read_workspace_bytes:
// not a regular file, a symbolic link met on the way). The root is
// resolved anew for every file, so a root that changes during the walk is
// seen. A path that is the root's text joined with plain names (as the walk
// makes them: none empty, "." or "..") holds no link, since the walk enters
// none, so where reads refuse every link on the way
// (scripting::workspace_reads_refuse_links) the file is read through the
// canonical root joined with those names, and a link swapped in since is
// met by the read; every other path is canonicalised component by
// component.
std::optional<std::string_view> read_file_below_root(const std::filesystem::path& root,
                                                     const std::filesystem::path& path);

// The bytes of the calling thread's read buffer: the text of its last read.
std::string_view last_read_text();

// Moves the text of the calling thread's read buffer out, leaving it empty
// and without memory: a file to be parsed takes the buffer with it.
std::string take_read_text();

// Lets go of the calling thread's read buffer when it holds more than
// 4 MiB of memory, so that a large file's room is not kept
// for the next, mostly small, files.
void trim_read_buffer();

}  // namespace syntria::runtime
