// The rewrite transform: edits found by rewriter rules in the captured
// code, and the text they make.
#include "syntria-config/transform/rewrite.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rule/match_state.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepared_rule.h"
#include "syntria-core/find.h"
#include "syntria-core/replacer/indent.h"

namespace syntria {
namespace {

[[noreturn]] void rewriter_without_fix() {
  std::fputs("rewriter must have fix\n", stderr);
  std::abort();
}

// `text` as the value of a captured node or span starting at `start` of
// `source`: plain on one line, else multi-line with its line's indentation.
IndentedText captured_value(std::string_view text, std::string_view source, std::size_t start) {
  if (text.find('\n') == std::string_view::npos) return IndentedText::plain(std::string(text));
  return IndentedText::multiline(std::string(text), line_indent_at(source, start));
}

// The value of one template var in the environment of a rewriter match.
std::optional<IndentedText> var_value(const TemplateVar& var, const CaptureEnv& env) {
  switch (var.kind) {
    case TemplateVar::Kind::Single: {
      auto it = env.single_captures.find(var.name);
      if (it == env.single_captures.end()) return std::nullopt;
      const SyntaxNode& node = it->second;
      return captured_value(node.text(), node.tree().text(), node.start_byte());
    }
    case TemplateVar::Kind::Multiple: {
      auto it = env.list_captures.find(var.name);
      if (it == env.list_captures.end() || it->second.empty()) return std::nullopt;
      const SyntaxNode& first = it->second.front();
      const std::string_view source = first.tree().text();
      const std::size_t start = first.start_byte();
      const std::size_t end = std::max<std::size_t>(start, it->second.back().end_byte());
      return captured_value(source.substr(start, end - start), source, start);
    }
    case TemplateVar::Kind::Transformed: {
      auto it = env.transformed_values.find(var.name);
      if (it == env.transformed_values.end()) return std::nullopt;
      return IndentedText::multiline(it->second, 0);
    }
  }
  return std::nullopt;
}

// The text of `fix` in `env`, before it is indented to the matched node.
std::string template_text(const FixTemplate& fix, const CaptureEnv& env) {
  if (const FixTemplate::Textual* textual = fix.textual()) return textual->text;
  const FixTemplate::WithMetaVars& parts = *fix.with_meta_vars();
  std::string out = parts.fragments.empty() ? std::string() : parts.fragments.front();
  for (std::size_t i = 0; i < parts.vars.size() && i + 1 < parts.fragments.size(); ++i) {
    if (auto value = var_value(parts.vars[i], env)) out += reindent_text(std::move(*value), parts.vars[i].indent);
    out += parts.fragments[i + 1];
  }
  return out;
}

// Where an expansion moves one end of the range: the sibling its search
// finds, matched against a view of the rewriter match's captures (its own
// captures are dropped).
std::optional<SyntaxNode> expansion_node(const std::optional<FixExpansion>& expansion, const SyntaxNode& matched,
                                         const CaptureEnv& env, const rule_match::RuleAnalysis& analysis,
                                         WorkBudget* work) {
  if (!expansion) return std::nullopt;
  CaptureEnvHandle view = CaptureEnvHandle::borrowing(env);
  // Only the node is used: the match need not label related nodes.
  rule_match::MatchState scope(analysis);
  scope.stop_labelling_related();
  if (work) scope.use_work_budget(*work);
  const Rule& search = expansion->sibling_search;
  return rule_match::find_related(search.tag(), *search.relation(), matched, view, scope);
}

RewriteEdit make_edit(const PreparedRule& rewriter, const rule_match::RuleAnalysis& analysis,
                      const SyntaxNode& matched, const CaptureEnv& env, WorkBudget* work) {
  if (rewriter.fixers.empty()) rewriter_without_fix();
  const RuleFixer& fixer = rewriter.fixers.front();
  std::size_t start = matched.start_byte();
  std::size_t end = matched.end_byte();
  if (auto first = expansion_node(fixer.start_expansion, matched, env, analysis, work)) start = first->start_byte();
  if (auto last = expansion_node(fixer.end_expansion, matched, env, analysis, work)) end = last->end_byte();
  const std::size_t indent = line_indent_at(matched.tree().text(), matched.start_byte());
  std::string text = reindent_text(IndentedText::multiline(template_text(fixer.fix_template, env), 0), indent);
  return RewriteEdit{start, end > start ? end - start : 0, std::move(text)};
}

// text[from, to) with both ends kept inside the text.
std::string_view clamped(std::string_view text, std::int64_t from, std::int64_t to) {
  const auto size = static_cast<std::int64_t>(text.size());
  from = std::clamp<std::int64_t>(from, 0, size);
  to = std::clamp<std::int64_t>(to, from, size);
  return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// The captured text with the edits applied; an edit that overlaps an
// earlier one is skipped, so the outermost replacement wins.
std::string apply_edits(std::string_view text, std::size_t base, const std::vector<RewriteEdit>& edits) {
  std::string out;
  std::int64_t copied = 0;
  for (const RewriteEdit& edit : edits) {
    const std::int64_t p = static_cast<std::int64_t>(edit.edit_start) - static_cast<std::int64_t>(base);
    if (p < copied) continue;
    out += clamped(text, copied, p);
    out += edit.new_text;
    copied = p + static_cast<std::int64_t>(edit.deleted_length);
  }
  out += clamped(text, copied, static_cast<std::int64_t>(text.size()));
  return out;
}

// Only the replacement texts, joined by `joiner`, overlapping ones skipped.
std::string join_edits(std::size_t base, const std::vector<RewriteEdit>& edits, std::string_view joiner) {
  std::string out;
  if (edits.empty()) return out;
  out = edits.front().new_text;
  auto end_of = [&](const RewriteEdit& edit) {
    return static_cast<std::int64_t>(edit.edit_start) - static_cast<std::int64_t>(base) +
           static_cast<std::int64_t>(edit.deleted_length);
  };
  std::int64_t pos = end_of(edits.front());
  for (std::size_t i = 1; i < edits.size(); ++i) {
    const std::int64_t p = static_cast<std::int64_t>(edits[i].edit_start) - static_cast<std::int64_t>(base);
    if (pos > p) continue;
    out += joiner;
    out += edits[i].new_text;
    pos = end_of(edits[i]);
  }
  return out;
}

}  // namespace

std::vector<RewriteEdit> apply_rewrite(const SyntaxNode& node, std::span<const PreparedRule* const> rewriters,
                                       TransformContext& ctx) {
  std::vector<RewriteEdit> edits;
  if (rewriters.empty()) return edits;
  WorkBudget* work = ctx.output.work;
  // The analysis each rewriter's matches read, found once for the walk.
  std::vector<std::shared_ptr<const rule_match::RuleAnalysis>> analyses;
  analyses.reserve(rewriters.size());
  for (const PreparedRule* rewriter : rewriters) analyses.push_back(rule_match::analysis_for(*rewriter));
  PreOrderWalk walk(node);
  while (std::optional<SyntaxNode> visited = walk.next()) {
    if (work && !work->spend()) break;
    for (std::size_t r = 0; r < rewriters.size(); ++r) {
      const PreparedRule* rewriter = rewriters[r];
      const rule_match::RuleAnalysis& analysis = *analyses[r];
      // The match's captures fill the rewriter's fix template, which reads
      // them by meta-variable names (upper case), and are then dropped: its
      // relations need not label related nodes ("secondary").
      CaptureEnvHandle working = CaptureEnvHandle::borrowing(ctx.enclosing);
      rule_match::MatchState scope(analysis);
      scope.stop_labelling_related();
      if (work) scope.use_work_budget(*work);
      std::optional<SyntaxNode> matched =
          rule_match::match_prepared_in(*rewriter, *visited, working, &ctx.enclosing, scope);
      if (!matched) continue;
      edits.push_back(make_edit(*rewriter, analysis, *matched, working.read(), work));
      if (!ctx.output.take(edits.back().new_text.size())) return edits;
      break;
    }
  }
  return edits;
}

std::optional<std::string> rewrite_text(const MetaVarSpec& source, const RewriteParams& params,
                                        TransformContext& ctx) {
  std::vector<SyntaxNode> nodes;
  if (source.kind == MetaVarSpec::Kind::Capture) {
    auto it = ctx.env.single_captures.find(source.name);
    if (it != ctx.env.single_captures.end()) nodes.push_back(it->second);
  } else if (source.kind == MetaVarSpec::Kind::EllipsisCapture) {
    nodes = ellipsis_captures_of(ctx.env, source.name);
  }
  if (nodes.empty()) return std::nullopt;
  const std::size_t base = nodes.front().start_byte();
  std::optional<std::string_view> text = captured_text(ctx.env, source);
  if (!text) return std::nullopt;

  std::vector<const PreparedRule*> rules;
  if (ctx.rewriters) {
    for (const std::string& id : params.rewriters)
      if (auto it = ctx.rewriters->find(id); it != ctx.rewriters->end() && it->second) rules.push_back(it->second.get());
  }
  std::vector<RewriteEdit> edits;
  for (const SyntaxNode& node : nodes) {
    std::vector<RewriteEdit> found = apply_rewrite(node, rules, ctx);
    edits.insert(edits.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    if (ctx.output.spent()) return std::nullopt;
  }
  // The result is at most the captured text and every edit's text, with a
  // joiner between two: taken before it is made.
  std::size_t most = params.join_by ? 0 : text->size();
  for (const RewriteEdit& edit : edits) most += edit.new_text.size() + (params.join_by ? params.join_by->size() : 0);
  if (!ctx.output.take(most)) return std::nullopt;
  if (params.join_by) return join_edits(base, edits, *params.join_by);
  return apply_edits(*text, base, edits);
}

}  // namespace syntria
