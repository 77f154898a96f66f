#include "syntria-core/meta_var.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace syntria {
namespace {

using K = MetaVarSpec::Kind;

const std::string kMu = "\xC2\xB5";             // U+00B5, the substitute of Rust and Python
const std::string kCppSub = "\xF0\x90\x80\x80";  // U+10000, the substitute of Cpp

std::string mu(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '$') {
      out += kMu;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The written form, its substitution for S = U+00B5 (written with "$" where
// the substitute is expected), and what meta_var_name_of then yields.
struct MetaRow {
  std::string written;
  std::string substituted;
  std::optional<MetaVarSpec> spec;
};

TEST(MetaVar, SubstitutionAndRecognitionOfEveryForm) {
  const std::vector<MetaRow> rows = {
      {"$A", mu("$A"), MetaVarSpec::capture("A", true)},
      {"$$A", mu("$$A"), MetaVarSpec::capture("A", false)},
      {"$A_1", mu("$A_1"), MetaVarSpec::capture("A_1", true)},
      {"$_", mu("$_"), MetaVarSpec::discard(true)},
      {"$_NAME", mu("$_NAME"), MetaVarSpec::discard(true)},
      {"$$_X", mu("$$_X"), MetaVarSpec::discard(false)},
      {"$$_", mu("$$_"), MetaVarSpec::discard(false)},
      {"$$$", mu("$$$"), MetaVarSpec::ellipsis()},
      {"$$$_", mu("$$$_"), MetaVarSpec::ellipsis()},
      {"$$$_ARGS", mu("$$$_ARGS"), MetaVarSpec::ellipsis()},
      {"$$$ARGS", mu("$$$ARGS"), MetaVarSpec::ellipsis_capture("ARGS")},
      {"$$$1", mu("$$$1"), MetaVarSpec::ellipsis_capture("1")},
      {"$$$a", mu("$$$") + "a", std::nullopt},
      {"$1", "$1", std::nullopt},
      {"$a", "$a", std::nullopt},
      {"$ ", "$ ", std::nullopt},
      {"$", "$", std::nullopt},
      {"$$", "$$", std::nullopt},
      {"$$$$A", mu("$$$$A"), std::nullopt},
      {"$Ab", mu("$A") + "b", std::nullopt},
      {"x$A", "x" + mu("$A"), std::nullopt},
  };
  for (const MetaRow& row : rows) {
    SCOPED_TRACE(row.written);
    const std::string substituted = substitute_meta_chars(row.written, U'\u00B5');
    EXPECT_EQ(substituted, row.substituted);
    EXPECT_EQ(meta_var_name_of(substituted, U'\u00B5'), row.spec);
    // With S = "$" the written text is tested as it is.
    EXPECT_EQ(meta_var_name_of(row.written, U'$'), row.spec);
  }
}

TEST(MetaVar, SubstitutionLooksOnlyAtTheCharacterAfterTheRun) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"f($$$)", mu("f($$$)")},
      {"f($$$, $A)", mu("f($$$, $A)")},
      {"a $$", "a $$"},
      {"$$$", mu("$$$")},
      {"$$$$", "$$$$"},
      {"$$ $", "$$ $"},
      {"\"$A\" // $B", mu("\"$A\" // $B")},
      {"$\xC3\xA9", "$\xC3\xA9"},          // a non-ASCII letter after the run
      {"\xFF$A\xFE", "\xFF" + mu("$A") + "\xFE"},  // invalid UTF-8 is copied through
      {"", ""},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(substitute_meta_chars(in, U'\u00B5'), out);
  }
}

TEST(MetaVar, PreprocessBorrowsForDollarLanguagesAndSubstitutesForOthers) {
  const std::string text = "foo($A, $$$B)";
  const PreprocessedPattern js = preprocess_pattern(Language::JavaScript, text);
  EXPECT_FALSE(js.is_owned());
  EXPECT_EQ(js.view().data(), text.data());

  const PreprocessedPattern rust = preprocess_pattern(Language::Rust, text);
  EXPECT_TRUE(rust.is_owned());
  EXPECT_EQ(rust.view(), mu(text));
  const PreprocessedPattern moved = rust;  // the view follows the owned text
  EXPECT_EQ(moved.view(), mu(text));

  // Cpp's substitute takes four bytes: each replaced "$" grows the text by 3.
  const PreprocessedPattern cpp = preprocess_pattern(Language::Cpp, "$A + $$$");
  EXPECT_EQ(cpp.view(), kCppSub + "A + " + kCppSub + kCppSub + kCppSub);
  EXPECT_EQ(meta_var_name_of(kCppSub + "A", U'\U00010000'), MetaVarSpec::capture("A", true));
  EXPECT_EQ(meta_var_name_of(kCppSub + kCppSub + kCppSub, U'\U00010000'), MetaVarSpec::ellipsis());
  // A prefix of the substitute's bytes is not the substitute.
  EXPECT_EQ(meta_var_name_of("\xF0\x90" "A", U'\U00010000'), std::nullopt);

  // With S = "z" the user's own zA is a meta-variable too.
  EXPECT_EQ(preprocess_pattern(Language::Html, "$A").view(), "zA");
  EXPECT_EQ(meta_var_name_of("zA", U'z'), MetaVarSpec::capture("A", true));
  EXPECT_EQ(meta_var_name_of("zz_", U'z'), MetaVarSpec::discard(false));
  EXPECT_EQ(meta_var_name_of("zzz", U'z'), MetaVarSpec::ellipsis());
  EXPECT_EQ(substitute_ellipsis(U'\U00010000').size(), 12u);
}

}  // namespace
}  // namespace syntria
