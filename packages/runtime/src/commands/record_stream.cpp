// A file's records written as they are found and sent in pieces.
#include "runtime/commands/record_stream.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "file_skip.h"
#include "runtime/commands/match_record_writer.h"
#include "syntria-config/rule.h"

namespace syntria::runtime {
namespace {

// A file's record text goes to the channel in pieces of about this size,
// below the size from which the allocator maps memory of its own.
constexpr std::size_t kRecordPiece = std::size_t{64} << 10;

// How much of a file's record text a worker keeps before it takes the
// channel for the rest of the file: the text of most files is sent whole
// once the file is done, while a file of more text goes out as it is
// written and holds back the other workers' files meanwhile.
constexpr std::size_t kRecordTextKept = std::size_t{1} << 20;

// The pieces of record text of one file on their way to the channel: kept
// until there are kRecordTextKept bytes of them, then sent through a run
// of the channel, which stays open until the file's last piece.
class FileRecordPieces {
 public:
  explicit FileRecordPieces(const Sender<FileRecords>& records) : records_(records) {}

  // Hands over the next piece. False when the receiver is gone.
  bool put(std::string piece) {
    if (run_) return run_->send(std::move(piece));
    kept_bytes_ += piece.size();
    kept_.push_back(std::move(piece));
    return kept_bytes_ < kRecordTextKept || send_kept();
  }

  // Sends what is kept, after the file's last piece. False when the
  // receiver is gone.
  bool finish() { return kept_.empty() || send_kept(); }

  // True when handing over `piece_bytes` more would start sending.
  bool would_send(std::size_t piece_bytes) const {
    return run_ || kept_bytes_ + piece_bytes >= kRecordTextKept;
  }

 private:
  bool send_kept() {
    if (!run_) run_.emplace(records_.open_run());
    for (std::string& piece : kept_) {
      if (!run_->send(std::move(piece))) return false;
    }
    kept_.clear();
    kept_bytes_ = 0;
    return true;
  }

  const Sender<FileRecords>& records_;
  std::optional<SenderRun<FileRecords>> run_;
  std::vector<std::string> kept_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace

bool send_file_records(const Sender<FileRecords>& records, FileMatches matches,
                       const std::string& language) {
  if (!matches.root) return true;
  FileRecordPieces pieces(records);
  {
    const ParsedRoot& root = *matches.root;
    // The main tree's root node is the node of id 0; taken from the tree, it
    // needs no lookup in the node store.
    WorkBudget budget = work_budget_for_text(root.text().size());
    RuleMatchIter scan(root.main().root_node(), *matches.rule, root, &budget);
    // The matches not yet written once the scan has been run to its end
    // (below), and the next of them.
    std::optional<std::vector<SyntaxNode>> rest;
    std::size_t next_rest = 0;
    auto next_match = [&]() -> std::optional<SyntaxNode> {
      if (!rest) return next_scan_match(scan);
      if (next_rest < rest->size()) return (*rest)[next_rest++];
      return std::nullopt;
    };
    std::optional<SyntaxNode> node = next_match();
    // A file without matches has no records, so its digest is not needed.
    if (!node) {
      if (scan.out_of_work()) report_skipped(matches.path, kSkippedWorkBudget);
      return true;
    }
    // The root holds the file's text unchanged.
    const std::string sha = sha256_hex(root.text());
    // Each record is written as its match is found, and nothing of it but
    // its text is kept. Nothing can fail on the way, so a file that has
    // started sending never needs to be taken back: a record is made from
    // the node itself, and even through the node store the range and text
    // of a main-tree node cannot fail, since the id registered for it keeps
    // that node (node_by_id answers it, or the first node with its triple).
    MatchRecordWriter writer(root, matches.path, sha, language);
    // Room for a piece and the record that takes it past its size, so
    // that a piece is allocated once.
    const std::size_t room = kRecordPiece + kRecordPiece / 4;
    std::string piece;
    piece.reserve(room);
    for (; node; node = next_match()) {
      if (!piece.empty()) piece += ',';
      writer.append(*node, piece);
      if (piece.size() >= kRecordPiece) {
        if (!rest && pieces.would_send(piece.size())) {
          // What is sent cannot be taken back, and a file past its budget
          // sends nothing: the scan is run to its end first, keeping the
          // nodes it reports (far smaller than their records).
          rest.emplace();
          while (std::optional<SyntaxNode> more = next_scan_match(scan)) rest->push_back(*more);
          if (scan.out_of_work()) {
            report_skipped(matches.path, kSkippedWorkBudget);
            return true;
          }
        }
        if (!pieces.put(std::move(piece))) return false;
        piece = std::string();
        piece.reserve(room);
      }
    }
    if (scan.out_of_work()) {
      // Nothing of the file was sent: what was kept is dropped.
      report_skipped(matches.path, kSkippedWorkBudget);
      return true;
    }
    if (!piece.empty()) {
      // The last piece, often a record or two, is let go of the room it was
      // given: it may wait in the channel's queue, which counts only text.
      piece.shrink_to_fit();
      if (!pieces.put(std::move(piece))) return false;
    }
  }
  // The tree is gone before a worker waits to send what it kept.
  matches.root.reset();
  return pieces.finish();
}

bool scan_and_send_file(const ScanContext& context, const std::filesystem::path& path,
                        const Sender<FileRecords>& records) {
  std::optional<FileMatches> matches = scan_file_matches(context, path);
  if (!matches) return true;
  return send_file_records(records, std::move(*matches), context.language_text);
}

}  // namespace syntria::runtime
