// The rule search of a rule with a text requirement: the walk only reads
// and tests the files, and those whose text can meet the requirement are
// parsed and matched after the walk, on as many threads as the walk had.
//
// The list of files let through is kept from the walk to the end of the
// scan. While the walk runs, its workers add to it (under a lock); once the
// walk is over, the search's walk thread orders it, and it and the threads
// it then starts only read the order. It holds at most 16384 files, and a
// file met beyond that is scanned on the walk's worker at once.
#pragma once

#include <memory>

#include "runtime/commands/record_stream.h"
#include "runtime/commands/scan_context.h"
#include "walk/channel.h"
#include "walk/walk.h"

namespace syntria::runtime {

// Runs `walker`, testing every file it yields as file_size_to_parse does
// and keeping those let through, then, unless the receiver is gone by then,
// scans them and sends each file's records as scan_and_send_file does; then
// drops `records` and `context`. The files are parsed on up to as many
// threads as the walk had: when there are no more than one walk worker
// visits at a time (kWalkEntriesPerWork), each worker's files in the order
// it met them, one thread each, so that a small workspace answers in the
// order and on the threads of a search that parses as it walks; more, the
// files largest first, each thread taking the next, so that the longest
// parses start first and no large file is left to run alone at the end.
// Each file is guarded as skipping_failed_file guards it, and the scan
// stops once the receiver is gone.
void scan_deferring_parses(FileWalker walker, Sender<FileRecords> records,
                           std::shared_ptr<const ScanContext> context);

}  // namespace syntria::runtime
