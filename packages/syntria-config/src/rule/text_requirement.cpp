#include "syntria-config/rule/text_requirement.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "syntria-config/rule/prepared_rule.h"
#include "syntria-core/lang/core.h"
#include "syntria-core/match_tree/leaf_comparison.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {
namespace text_requirement_detail {

// A string the formula looks for. `fold_case` strings are lower-case and
// found in any ASCII case.
struct Needle {
  std::string bytes;
  bool fold_case = false;
  // Found only as a whole token of the language's identifier lexer: an
  // occurrence glued to identifier characters is not counted (see
  // holds_as_token).
  bool whole_token = false;
};

// One regular expression's prefilter: the expression could match only in a
// text where the filter, given the atoms present, lets it through.
struct RegexFilter {
  std::unique_ptr<re2::FilteredRE2> filter;
  // The needle of each atom, by atom index.
  std::vector<std::size_t> atom_needles;
};

struct Node {
  enum class Kind : std::uint8_t { True, False, Needle, All, Any, Regex };
  Kind kind = Kind::True;
  // Needle: the needle's index; Regex: the filter's index.
  std::size_t index = 0;
  // All, Any: at least two members, none of them True or False.
  std::vector<Node> members;
};

struct Formula {
  Node root;
  std::vector<Needle> needles;
  std::vector<RegexFilter> filters;
  // With many needles: all of them as one set of literal expressions (index
  // i for needle i), found in one pass over the text.
  std::unique_ptr<re2::RE2::Set> all_needles;
};

}  // namespace text_requirement_detail

namespace {

using text_requirement_detail::Formula;
using text_requirement_detail::Needle;
using text_requirement_detail::Node;
using text_requirement_detail::RegexFilter;
using ElemKind = PatternElement::Kind;

// Up to this many needles, each is looked for on its own, only when the
// formula asks for it; with more, one pass over the text finds them all.
constexpr std::size_t kFewNeedles = 8;

// The longest string looked for regardless of case: checking a candidate
// position costs at most this many byte comparisons.
constexpr std::size_t kMaxFoldedNeedle = 16;

// Rules nested deeper than this need nothing: the formula stays shallow, so
// evaluating it never recurses far, and nothing is lost for real documents.
constexpr std::size_t kMaxDepth = 48;

Node true_node() { return Node{}; }

bool is_leaf(const Node& node) { return node.kind == Node::Kind::Needle || node.kind == Node::Kind::Regex; }

// `members` joined by All (`all`) or Any: nested joins of the same kind are
// flattened, the neutral element dropped, the absorbing one wins, repeated
// leaves are kept once.
Node join(bool all, std::vector<Node> members) {
  const Node::Kind self = all ? Node::Kind::All : Node::Kind::Any;
  const Node::Kind neutral = all ? Node::Kind::True : Node::Kind::False;
  const Node::Kind absorbing = all ? Node::Kind::False : Node::Kind::True;
  std::vector<Node> flat;
  // The leaves kept, by kind and index, so that a join of many stays linear.
  std::set<std::pair<Node::Kind, std::size_t>> leaves;
  auto add = [&](Node node) {
    if (node.kind == neutral) return false;
    if (node.kind == absorbing) return true;
    if (is_leaf(node) && !leaves.emplace(node.kind, node.index).second) return false;
    flat.push_back(std::move(node));
    return false;
  };
  for (Node& member : members) {
    if (member.kind == self) {
      for (Node& inner : member.members) add(std::move(inner));
    } else if (add(std::move(member))) {
      return Node{absorbing, 0, {}};
    }
  }
  if (flat.empty()) return Node{neutral, 0, {}};
  if (flat.size() == 1) return std::move(flat.front());
  return Node{self, 0, std::move(flat)};
}

// Whether a match of `regex` may contain characters outside ASCII that the
// prefilter writes as ASCII, or ASCII letters of either case where the
// filter has one: case folding ("(?i"), escapes that name code points
// (\x, \p, \P, octal), any byte (\C), a non-ASCII character in the text, or
// options other than the case-sensitive UTF-8 default. Their filters are
// not trusted.
bool regex_may_fold(const re2::RE2& regex) {
  if (!regex.options().case_sensitive() ||
      regex.options().encoding() != re2::RE2::Options::EncodingUTF8) {
    return true;
  }
  const std::string& text = regex.pattern();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return true;
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'x' || next == 'p' || next == 'P' || next == 'C' || (next >= '0' && next <= '7')) {
        return true;
      }
      ++i;  // the escaped character is not a group's start
    } else if (c == '(' && i + 1 < text.size() && text[i + 1] == '?') {
      for (std::size_t j = i + 2; j < text.size(); ++j) {
        const char flag = text[j];
        if (flag == 'i') return true;
        if (!((flag >= 'a' && flag <= 'z') || (flag >= 'A' && flag <= 'Z') || flag == '-')) break;
      }
    }
  }
  return false;
}

bool has_non_ascii(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The needles as one set of literal expressions, or none when the engine
// refuses them.
std::unique_ptr<re2::RE2::Set> needle_set(const std::vector<Needle>& needles) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto set = std::make_unique<re2::RE2::Set>(options, re2::RE2::UNANCHORED);
  for (const Needle& needle : needles) {
    // Case folding in the engine also folds characters outside ASCII: it
    // finds more than the needle asks for, never less.
    std::string literal = (needle.fold_case ? "(?i)" : "") + re2::RE2::QuoteMeta(needle.bytes);
    if (set->Add(literal, nullptr) < 0) return nullptr;
  }
  if (!set->Compile()) return nullptr;
  return set;
}

// The languages whose identifier tokens are known to be whole words of
// identifier characters in every tree: the lexer takes the longest
// identifier wherever one starts, and no other token can end right before
// one except the cases holds_as_token lets through. Each names the leaf
// kinds that are that identifier token (the token itself and its aliases).
// Other languages have identifiers holding `-`, `?`, `!`, `'` or `$`, tokens
// that glue to identifiers, or lexers written by hand: no word boundaries
// are required there.
std::span<const std::string_view> identifier_token_kinds(Language language) {
  static constexpr std::string_view kC[] = {"identifier", "field_identifier", "type_identifier",
                                            "statement_identifier"};
  static constexpr std::string_view kPython[] = {"identifier"};
  switch (language) {
    case Language::C: return kC;
    case Language::Python: return kPython;
    default: return {};
  }
}

class Builder {
 public:
  Builder() = default;
  // Named leaves of the identifier token of `language` are looked for as
  // whole tokens.
  explicit Builder(Language language)
      : grammar_(language_grammar(language)), token_kinds_(identifier_token_kinds(language)) {}

  Node need_of(const Rule& rule, std::size_t depth) {
    if (depth > kMaxDepth) return true_node();
    switch (rule.tag()) {
      case RuleTag::Pattern:
        return pattern_need(rule.get<RuleTag::Pattern>());
      case RuleTag::Regex:
        return regex_need(*rule.get<RuleTag::Regex>());
      case RuleTag::Inside:
      case RuleTag::Has:
      case RuleTag::Precedes:
      case RuleTag::Follows:
        return need_of(*rule.relation()->rule, depth + 1);
      case RuleTag::All:
      case RuleTag::Any: {
        std::vector<Node> members;
        for (const Rule& member : rule.composite()->rules) members.push_back(need_of(member, depth + 1));
        return join(rule.tag() == RuleTag::All, std::move(members));
      }
      case RuleTag::Kind:
      case RuleTag::NthChild:
      case RuleTag::Range:
      case RuleTag::Not:
      case RuleTag::Matches:
        return true_node();
    }
    return true_node();
  }

  Formula finish(Node root) {
    Formula formula;
    formula.root = std::move(root);
    formula.needles = std::move(needles_);
    formula.filters = std::move(filters_);
    if (formula.needles.size() > kFewNeedles) {
      formula.all_needles = needle_set(formula.needles);
      // Looking for each of many strings on its own would cost one pass
      // over the text per string: without the one pass, nothing is asked.
      if (!formula.all_needles) formula.root = true_node();
    }
    return formula;
  }

 private:
  Node needle(std::string bytes, bool fold_case, bool whole_token = false) {
    if (bytes.empty()) return true_node();
    auto key = std::make_tuple(bytes, fold_case, whole_token);
    auto found = needle_ids_.find(key);
    std::size_t index = 0;
    if (found != needle_ids_.end()) {
      index = found->second;
    } else {
      index = needles_.size();
      needles_.push_back(Needle{std::move(bytes), fold_case, whole_token});
      needle_ids_.emplace(std::move(key), index);
    }
    return Node{Node::Kind::Needle, index, {}};
  }

  // Whether a node that a named leaf of kind `kind_id` matches is always a
  // token of the language's identifier lexer: the leaf must match only nodes
  // of its own kind, and an ERROR leaf's kind is every kind.
  bool is_identifier_token(std::uint16_t kind_id, Strictness strictness) const {
    if (grammar_ == nullptr || !leaf_compares_kind(strictness, true) || kind_id == kErrorKindId) {
      return false;
    }
    if (kind_id >= ts_language_symbol_count(grammar_)) return false;
    const char* name = ts_language_symbol_name(grammar_, kind_id);
    if (name == nullptr) return false;
    return std::find(token_kinds_.begin(), token_kinds_.end(), std::string_view(name)) !=
           token_kinds_.end();
  }

  // The texts of the leaves that the matcher compares at the pattern's
  // strictness.
  Node pattern_need(const Pattern& pattern) {
    if (pattern.elements.empty()) return true_node();
    std::vector<Node> leaves;
    std::vector<const PatternElement*> pending = {&pattern.root()};
    while (!pending.empty()) {
      const PatternElement* element = pending.back();
      pending.pop_back();
      if (element->kind == ElemKind::Leaf && leaf_compares_text(pattern.strictness, element->is_named)) {
        leaves.push_back(
            needle(element->text, false, is_identifier_token(element->kind_id, pattern.strictness)));
      } else if (element->kind == ElemKind::Inner) {
        for (const PatternElement& child : pattern.children(*element)) pending.push_back(&child);
      }
    }
    return join(true, std::move(leaves));
  }

  Node regex_need(const re2::RE2& regex) {
    if (regex_may_fold(regex)) return true_node();
    auto filter = std::make_unique<re2::FilteredRE2>();
    int id = 0;
    re2::RE2::Options options = regex.options();
    options.set_log_errors(false);
    if (filter->Add(regex.pattern(), options, &id) != re2::RE2::NoError) return true_node();
    std::vector<std::string> atoms;
    filter->Compile(&atoms);
    if (atoms.empty()) return true_node();  // the filter lets every text through
    RegexFilter entry;
    entry.filter = std::move(filter);
    for (std::string& atom : atoms) {
      // A non-ASCII atom is the lower case of characters we do not fold,
      // and an empty one is everywhere: counted as present in every text.
      if (atom.empty() || has_non_ascii(atom)) {
        entry.atom_needles.push_back(kAlwaysPresent);
      } else {
        // A prefix of the atom stands for it: found wherever the atom is,
        // and short enough that the folded search stays linear.
        atom.resize(std::min(atom.size(), kMaxFoldedNeedle));
        entry.atom_needles.push_back(needle(std::move(atom), true).index);
      }
    }
    filters_.push_back(std::move(entry));
    return Node{Node::Kind::Regex, filters_.size() - 1, {}};
  }

 public:
  static constexpr std::size_t kAlwaysPresent = static_cast<std::size_t>(-1);

 private:
  std::vector<Needle> needles_;
  std::map<std::tuple<std::string, bool, bool>, std::size_t> needle_ids_;
  std::vector<RegexFilter> filters_;
  const TSLanguage* grammar_ = nullptr;
  std::span<const std::string_view> token_kinds_;
};

// The names every match of `rule` captures as single nodes: the `$NAME`
// meta-variables of a pattern (they are compared with a node wherever the
// pattern matches, and may never be left over), all members' of an All, the
// names common to every member of an Any, and the inner rule's of a
// relation (its captures stay with the match). Nothing else is certain.
std::set<std::string> sure_captures(const Rule& rule, std::size_t depth) {
  std::set<std::string> names;
  if (depth > kMaxDepth) return names;
  switch (rule.tag()) {
    case RuleTag::Pattern: {
      const Pattern& pattern = rule.get<RuleTag::Pattern>();
      if (pattern.elements.empty()) return names;
      std::vector<const PatternElement*> pending = {&pattern.root()};
      while (!pending.empty()) {
        const PatternElement* element = pending.back();
        pending.pop_back();
        if (element->kind == ElemKind::MetaVar && element->spec.kind == MetaVarSpec::Kind::Capture &&
            element->spec.named_only) {
          names.insert(element->spec.name);
        } else if (element->kind == ElemKind::Inner) {
          for (const PatternElement& child : pattern.children(*element)) pending.push_back(&child);
        }
      }
      return names;
    }
    case RuleTag::Inside:
    case RuleTag::Has:
    case RuleTag::Precedes:
    case RuleTag::Follows:
      return sure_captures(*rule.relation()->rule, depth + 1);
    case RuleTag::All:
      for (const Rule& member : rule.composite()->rules) names.merge(sure_captures(member, depth + 1));
      return names;
    case RuleTag::Any: {
      const std::vector<Rule>& members = rule.composite()->rules;
      if (members.empty()) return names;
      names = sure_captures(members.front(), depth + 1);
      for (std::size_t i = 1; i < members.size() && !names.empty(); ++i) {
        std::set<std::string> other = sure_captures(members[i], depth + 1);
        std::erase_if(names, [&](const std::string& name) { return !other.contains(name); });
      }
      return names;
    }
    default:
      return names;
  }
}

// Whether `text` holds `needle` regardless of ASCII case; `needle` is
// lower-case and at most kMaxFoldedNeedle long.
bool contains_folded(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  auto lower_byte = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  const char first = needle.front();
  const char upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
  // The needle can begin at most at `last`. The next positions of the two
  // forms of its first byte only move forward, so the text is scanned once
  // for each, however often a candidate fails.
  const char* const begin = text.data();
  const char* const last = begin + (text.size() - needle.size());
  auto next = [&](const char* from, char byte) -> const char* {
    if (from > last) return nullptr;
    return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(last - from) + 1));
  };
  const char* lower_at = next(begin, first);
  const char* upper_at = upper == first ? nullptr : next(begin, upper);
  while (lower_at != nullptr || upper_at != nullptr) {
    const char* at = lower_at == nullptr ? upper_at
                     : upper_at == nullptr ? lower_at
                                           : std::min(lower_at, upper_at);
    std::size_t i = 1;
    while (i < needle.size() && lower_byte(at[i]) == needle[i]) ++i;
    if (i == needle.size()) return true;
    if (at == lower_at) lower_at = next(at + 1, first);
    else upper_at = next(at + 1, upper);
  }
  return false;
}

bool is_identifier_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `text` holds `needle` where an identifier token of exactly that
// text can lie. An occurrence is passed over when
//   - the needle ends in an identifier character and the next byte is one:
//     the lexer, taking the longest identifier, would have read on; or
//   - the needle begins with a letter or `_` and so does the run R of
//     identifier characters right before it, with R preceded by the text's
//     start or a byte that no token can hold and then read on into R: a
//     token starting at R is an identifier (read on into the needle too),
//     and one holding the byte before R is a string, comment or directive
//     argument that holds the needle as well.
// Everything else counts: R starting with a digit (a number, which may end
// in letters: `1ul`, `0x1f`), R after `.`, `'`, `+`, `-` (a number may go
// on over them: `0x1.f`, `1'f`, `1e+f`), after `#` with or without blanks
// between (a directive token such as `#  endif`), after `\`, `$`, `@`,
// `` ` ``, `!` (Python reads `!r` as one token, also outside f-strings) or a
// byte outside ASCII.
// Each byte is stepped over a bounded number of times: the run before an
// occurrence is remembered for the next one.
bool contains_as_token(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto starts_word = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  const bool check_after = is_identifier_byte(static_cast<unsigned char>(needle.back()));
  const bool check_before = starts_word(static_cast<unsigned char>(needle.front()));
  // Whether a run of identifier bytes starting at `begin` glues to what
  // follows it.
  const auto run_glues_at = [&](std::size_t begin) {
    if (!starts_word(byte_at(begin))) return false;
    if (begin == 0) return true;
    std::size_t before = begin - 1;
    const unsigned char c = byte_at(before);
    if (c >= 0x80) return false;
    switch (c) {
      case '.': case '\'': case '+': case '-': case '#': case '\\': case '$': case '@': case '`':
      case '!':
        return false;
      case ' ': case '\t':
        while (before > 0 && (byte_at(before) == ' ' || byte_at(before) == '\t')) --before;
        return byte_at(before) != '#';
      default:
        return true;
    }
  };
  // The run [run_begin, run_end) of identifier bytes last examined (run_begin
  // is where the run starts) and its verdict. Occurrences come in rising
  // order, so each byte is stepped over once.
  std::size_t run_begin = 0;
  std::size_t run_end = 0;
  bool run_glues = false;
  const auto glued_before = [&](std::size_t at) {
    if (at == 0 || !is_identifier_byte(byte_at(at - 1))) return false;
    std::size_t begin = at;
    while (begin > 0 && is_identifier_byte(byte_at(begin - 1))) {
      if (begin == run_end && run_end > run_begin) {
        begin = run_begin;
        break;
      }
      --begin;
    }
    if (begin != run_begin || run_end <= run_begin) run_glues = run_glues_at(begin);
    run_begin = begin;
    run_end = at;
    return run_glues;
  };
  for (std::size_t from = 0; from + needle.size() <= text.size();) {
    const void* hit =
        ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t end = at + needle.size();
    const bool after_ok = !check_after || end == text.size() || !is_identifier_byte(byte_at(end));
    if (after_ok && (!check_before || !glued_before(at))) return true;
    from = at + 1;
  }
  return false;
}

bool contains(std::string_view text, const Needle& needle) {
  if (needle.fold_case) return contains_folded(text, needle.bytes);
  if (needle.whole_token) return contains_as_token(text, needle.bytes);
  return ::memmem(text.data(), text.size(), needle.bytes.data(), needle.bytes.size()) != nullptr;
}

// One evaluation over one text: which needles were looked for, and found.
class Evaluation {
 public:
  Evaluation(const Formula& formula, std::string_view text) : formula_(formula), text_(text) {
    if (formula.needles.size() > inline_.size()) spill_.assign(formula.needles.size(), kUnknown);
    else inline_.fill(kUnknown);
    if (formula.all_needles) searched_ = find_all(*formula.all_needles);
  }

  // False when the one pass over the text failed: the strings are not
  // known, and looking for them one by one would cost a pass each.
  bool searched() const { return searched_; }

  bool holds(const Node& node) {
    switch (node.kind) {
      case Node::Kind::True: return true;
      case Node::Kind::False: return false;
      case Node::Kind::Needle: return present(node.index);
      case Node::Kind::All:
        return std::all_of(node.members.begin(), node.members.end(),
                           [&](const Node& member) { return holds(member); });
      case Node::Kind::Any:
        return std::any_of(node.members.begin(), node.members.end(),
                           [&](const Node& member) { return holds(member); });
      case Node::Kind::Regex: return regex_passes(formula_.filters[node.index]);
    }
    return true;
  }

 private:
  static constexpr std::int8_t kUnknown = -1;

  // Marks every needle found or not found, in one pass; false on an engine
  // failure (out of memory).
  bool find_all(const re2::RE2::Set& set) {
    std::vector<int> found;
    re2::RE2::Set::ErrorInfo error{};
    const bool any = set.Match(re2::StringPiece(text_.data(), text_.size()), &found, &error);
    if (!any && error.kind != re2::RE2::Set::kNoError) return false;
    for (std::size_t i = 0; i < formula_.needles.size(); ++i) known(i) = 0;
    for (int index : found) {
      if (index >= 0 && static_cast<std::size_t>(index) < formula_.needles.size()) {
        // A whole-token needle found as a string is looked for again as a
        // token when the formula asks for it.
        const std::size_t i = static_cast<std::size_t>(index);
        known(i) = formula_.needles[i].whole_token ? kUnknown : 1;
      }
    }
    return true;
  }

  std::int8_t& known(std::size_t index) { return spill_.empty() ? inline_[index] : spill_[index]; }

  bool present(std::size_t index) {
    std::int8_t& state = known(index);
    if (state == kUnknown) state = contains(text_, formula_.needles[index]) ? 1 : 0;
    return state == 1;
  }

  bool regex_passes(const RegexFilter& entry) {
    std::vector<int> atoms;
    for (std::size_t i = 0; i < entry.atom_needles.size(); ++i) {
      const std::size_t needle = entry.atom_needles[i];
      if (needle == Builder::kAlwaysPresent || present(needle)) atoms.push_back(static_cast<int>(i));
    }
    std::vector<int> passed;
    entry.filter->AllPotentials(atoms, &passed);
    return !passed.empty();
  }

  const Formula& formula_;
  std::string_view text_;
  std::array<std::int8_t, 64> inline_{};
  std::vector<std::int8_t> spill_;
  bool searched_ = true;
};

void picture(const Formula& formula, const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::True: out += "true"; return;
    case Node::Kind::False: out += "false"; return;
    case Node::Kind::Needle: {
      const Needle& needle = formula.needles[node.index];
      if (needle.fold_case) out += 'i';
      if (needle.whole_token) out += 'w';
      out += '"' + needle.bytes + '"';
      return;
    }
    case Node::Kind::All:
    case Node::Kind::Any:
      out += node.kind == Node::Kind::All ? "all(" : "any(";
      for (std::size_t i = 0; i < node.members.size(); ++i) {
        if (i) out += ", ";
        picture(formula, node.members[i], out);
      }
      out += ')';
      return;
    case Node::Kind::Regex: {
      const RegexFilter& entry = formula.filters[node.index];
      out += "regex(";
      for (std::size_t i = 0; i < entry.atom_needles.size(); ++i) {
        if (i) out += ", ";
        const std::size_t needle = entry.atom_needles[i];
        out += needle == Builder::kAlwaysPresent ? std::string("*") : '"' + formula.needles[needle].bytes + '"';
      }
      out += ')';
      return;
    }
  }
}

}  // namespace

TextRequirement::TextRequirement() = default;
TextRequirement::TextRequirement(TextRequirement&&) noexcept = default;
TextRequirement& TextRequirement::operator=(TextRequirement&&) noexcept = default;
TextRequirement::~TextRequirement() = default;
TextRequirement::TextRequirement(std::shared_ptr<const Formula> formula) : formula_(std::move(formula)) {}

bool TextRequirement::requires_nothing() const {
  return formula_ == nullptr || formula_->root.kind == Node::Kind::True;
}

bool TextRequirement::may_match(std::string_view text) const {
  if (requires_nothing()) return true;
  Evaluation evaluation(*formula_, text);
  return !evaluation.searched() || evaluation.holds(formula_->root);
}

std::string TextRequirement::debug_text() const {
  if (formula_ == nullptr) return "true";
  std::string out;
  picture(*formula_, formula_->root, out);
  return out;
}

TextRequirement rule_text_requirement(const Rule& rule, std::optional<Language> language) {
  Builder builder = language ? Builder(*language) : Builder();
  Node root = builder.need_of(rule, 0);
  return TextRequirement(std::make_shared<const Formula>(builder.finish(std::move(root))));
}

TextRequirement prepared_rule_text_requirement(const PreparedRule& rule,
                                               std::optional<Language> language) {
  Builder builder = language ? Builder(*language) : Builder();
  std::vector<Node> parts = {builder.need_of(rule.rule, 0)};
  const std::set<std::string> captured = sure_captures(rule.rule, 0);
  for (const auto& [name, constraint] : rule.constraints) {
    if (captured.contains(name)) parts.push_back(builder.need_of(constraint, 0));
  }
  Node root = join(true, std::move(parts));
  return TextRequirement(std::make_shared<const Formula>(builder.finish(std::move(root))));
}

}  // namespace syntria
