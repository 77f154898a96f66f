// Applying one transform step to a match.
#include "syntria-config/transform/trans.h"

#include <type_traits>

#include "syntria-config/transform/rewrite.h"
#include "syntria-config/transform/string_case.h"

namespace syntria {

std::size_t transform_output_limit(std::size_t text_bytes) {
  constexpr std::size_t kLeast = std::size_t{1} << 20;
  constexpr std::size_t kTimesText = 4;
  if (text_bytes > (SIZE_MAX - kLeast) / kTimesText) return SIZE_MAX;
  return kLeast + kTimesText * text_bytes;
}

void apply_transform(const TransformStep& step, std::string_view name, TransformContext& ctx) {
  replacement_text_for(ctx.env, step.source, name, std::string());
  std::optional<std::string> result = std::visit(
      [&](const auto& params) -> std::optional<std::string> {
        using Params = std::decay_t<decltype(params)>;
        if constexpr (std::is_same_v<Params, RewriteParams>) {
          return rewrite_text(step.source, params, ctx);
        } else {
          std::optional<std::string_view> text = captured_text(ctx.env, step.source);
          if (!text) return std::nullopt;
          if constexpr (std::is_same_v<Params, ReplaceParams>) {
            return replace_text(*text, params, &ctx.output);
          } else {
            // A substring is no longer than its text; a case conversion
            // may be longer (a character's mapping can take three), and
            // what it adds is taken once it is known.
            if (!ctx.output.take(text->size())) return std::nullopt;
            if constexpr (std::is_same_v<Params, SubstringParams>) {
              return substring_text(*text, params);
            } else {
              std::string converted = convert_text(*text, params);
              if (converted.size() > text->size() && !ctx.output.take(converted.size() - text->size())) {
                return std::nullopt;
              }
              return converted;
            }
          }
        }
      },
      step.kind);
  // The result owns its text, so storing it cannot invalidate what it was
  // made from.
  replacement_text_for(ctx.env, step.source, name, result ? std::move(*result) : std::string());
}

}  // namespace syntria
