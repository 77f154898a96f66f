/*
 * Checks the regions of embedded languages that extract_injections finds in HTML, Svelte and
 * Markdown text. Each source is parsed, each region's byte ranges are cut back out of the source,
 * and the map from region name to those texts is compared with an expected map. The cases cover
 * naming from script and style attributes, naming from fenced-block info strings and their Unicode
 * trimming and lower-casing, and languages that give no regions. They also check that a range
 * carries row and column points counted over the whole text.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syntria-core/lang/html.h"
#include "syntria-core/lang/injection.h"
#include "syntria-core/lang/markdown.h"
#include "syntria-core/tree_sitter.h"

namespace syntria {
namespace {

// Region name -> the texts of its regions, in list order.
using Regions = std::map<std::string, std::vector<std::string>>;

// A parse failure fails the test and gives an empty map. For example, "<script>a</script>" yields
// one range from byte 8 to 9 and so the text "a".
Regions regions_of(Language language, const std::string& source) {
  Expected<SyntaxTree, TreeParseError> tree = parse_source(source, language);
  EXPECT_TRUE(tree.has_value());
  if (!tree) return {};
  Regions out;
  for (const InjectedRegion& region : extract_injections(language, tree->root_node())) {
    // A second region with a name already seen would otherwise append silently to that name's list
    // through out[...], hiding that the list holds the name twice.
    EXPECT_FALSE(out.count(region.name)) << "name listed twice: " << region.name;
    std::vector<std::string>& texts = out[region.name];
    for (const TSRange& range : region.ranges) {
      // Together with the next check, every range is nonempty and lies inside the source, so the
      // substr below never clamps or throws.
      EXPECT_LT(range.start_byte, range.end_byte);
      EXPECT_LE(range.end_byte, source.size());
      texts.push_back(source.substr(range.start_byte, range.end_byte - range.start_byte));
    }
  }
  return out;
}

// An empty expected map stands for a source where no region is found.
struct Case {
  const char* source;
  Regions expected;
};

// The source is streamed after a failure, so the failing case can be told apart from the others in
// its list.
void expect_cases(Language language, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(regions_of(language, c.source), c.expected) << c.source;
}

// An unrecognised type such as "text/plain" still names a style css. A name is whatever its
// attribute yields, so a style named javascript joins the script's region.
TEST(InjectionTest, HtmlScriptAndStyleNaming) {
  expect_cases(Language::Html, {
      {"<script>a</script>", {{"javascript", {"a"}}}},
      {"<script type=\"module\">a</script>", {{"javascript", {"a"}}}},
      {"<script type=\"text/javascript\">a</script>", {{"javascript", {"a"}}}},
      {"<script lang=\"ts\">a</script>", {{"typescript", {"a"}}}},
      {"<script lang=\"js\">a</script>", {{"javascript", {"a"}}}},
      {"<script type=\"text/typescript\">a</script>", {{"typescript", {"a"}}}},
      {"<script type=application/typescript>a</script>", {{"typescript", {"a"}}}},
      {"<script lang=\"tsx\">a</script>", {{"tsx", {"a"}}}},
      // Values and names are compared exactly.
      {"<script lang=\"TS\">a</script>", {{"TS", {"a"}}}},
      {"<script LANG=\"ts\">a</script>", {{"javascript", {"a"}}}},
      // lang is consulted before type.
      {"<script lang=\"ts\" type=\"text/javascript\">a</script>", {{"typescript", {"a"}}}},
      // An attribute without a value is passed over for a later one.
      {"<script lang lang=\"ts\">a</script>", {{"typescript", {"a"}}}},
      // Quotes left inside the value are stripped from both ends.
      {"<script lang='\"ts\"'>a</script>", {{"typescript", {"a"}}}},
      // No content, or only a src attribute: no region.
      {"<script src=\"x.js\"></script>", {}},
      {"<script>a</script><p>t</p><script>b</script>", {{"javascript", {"a", "b"}}}},
      {"<style>a{}</style>", {{"css", {"a{}"}}}},
      {"<style type=\"text/css\">a{}</style>", {{"css", {"a{}"}}}},
      {"<style type=\"text/plain\">a{}</style>", {{"css", {"a{}"}}}},
      {"<style lang=\"scss\">a{}</style>", {{"scss", {"a{}"}}}},
      {"<style type=\"text/scss\">a{}</style>", {{"scss", {"a{}"}}}},
      {"<style type=\"text/less\">a{}</style>", {{"less", {"a{}"}}}},
      // All scripts come before all styles, whatever the byte order.
      {"<style lang=\"javascript\">s</style><script>j</script>", {{"javascript", {"j", "s"}}}},
      {"<p lang=\"ts\">text</p>", {}},
  });
}

// The module-context script is named like any other script, and the braces in the div add no
// region. The empty script gives nothing, leaving only the style.
TEST(InjectionTest, SvelteUsesTheHtmlRules) {
  expect_cases(Language::Svelte, {
      {"<script lang=\"ts\">let a = 1;</script>", {{"typescript", {"let a = 1;"}}}},
      {"<script context=\"module\">x</script><div>{y}</div>", {{"javascript", {"x"}}}},
      {"<script></script><style lang=\"scss\">a{}</style>", {{"scss", {"a{}"}}}},
  });
}

// The info string is trimmed and lower-cased but otherwise kept whole, so "rust,ignore" and "js
// title=app" are names of their own. "js" and "javascript" stay apart, two go blocks share one
// name in byte order, and each text keeps its final line feed.
TEST(InjectionTest, MarkdownFencedBlocks) {
  expect_cases(Language::Markdown, {
      {"```Python  \nx = 1\n```\n", {{"python", {"x = 1\n"}}}},
      {"```RUST\nfn f() {}\n```\n", {{"rust", {"fn f() {}\n"}}}},
      {"```rust,ignore\nfn f() {}\n```\n", {{"rust,ignore", {"fn f() {}\n"}}}},
      {"```js title=app\nx\n```\n", {{"js title=app", {"x\n"}}}},
      {"```js\na\n```\n\n```javascript\nb\n```\n", {{"js", {"a\n"}}, {"javascript", {"b\n"}}}},
      {"```go\na\n```\n\n```go\nb\n```\n", {{"go", {"a\n", "b\n"}}}},
      // No info string, or no content: no region.
      {"```\nplain\n```\n", {}},
      {"```js\n```\n", {}},
      {"# Title\n\ntext\n", {}},
  });
}

// The escapes are UTF-8 bytes whose characters the row comments give. A name made only of spaces
// trims to the empty string.
TEST(InjectionTest, InfoStringNameTrimsUnicodeSpaceAndLowerCasesFully) {
  struct Row {
    const char* info;
    const char* name;
  };
  const std::vector<Row> rows = {
      {"Rust", "rust"},
      {"  Python \t", "python"},
      {"\xC2\xA0JS\xE3\x80\x80", "js"},            // no-break and ideographic spaces
      {"\xC3\x80" "B", "\xC3\xA0" "b"},            // À -> à
      {"\xC4\xB0", "i\xCC\x87"},                   // İ -> i + combining dot (root locale)
      {"\xCE\x91\xCE\xA3", "\xCE\xB1\xCF\x82"},    // ΑΣ -> ας (final sigma)
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},          // inner white space is kept
      {"\xFF" "x", "\xEF\xBF\xBD" "x"},            // invalid UTF-8 becomes U+FFFD
      {" \xC2\xA0 ", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(info_string_region_name(row.info), row.name) << row.info;
}

// The JavaScript case shows that regions follow the language, not text that merely looks like a
// tag.
TEST(InjectionTest, OtherLanguagesHaveNoRegions) {
  EXPECT_EQ(regions_of(Language::Css, "a { color: red; }"), Regions{});
  EXPECT_EQ(regions_of(Language::JavaScript, "const s = '<script>x</script>';"), Regions{});
  EXPECT_EQ(regions_of(Language::Rust, "fn main() {}"), Regions{});
}

// The source's rows are "<p>", "</p>", "<script>" and "let a;</script>". The range begins at the
// line feed right after "<script>", which is row 2, column 8. It ends before "</script>" at row 3,
// column 6, the length of "let a;".
TEST(InjectionTest, RangesCarryPointsOfTheWholeText) {
  std::string source = "<p>\n</p>\n<script>\nlet a;</script>";
  Expected<SyntaxTree, TreeParseError> tree = parse_source(source, Language::Html);
  ASSERT_TRUE(tree.has_value());
  InjectionMap map = extract_injections(Language::Html, tree->root_node());
  // A name with no region gives null. The ASSERT stops the test before the pointer is read.
  const InjectedRegion* region = find_injected_region(map, "javascript");
  ASSERT_NE(region, nullptr);
  ASSERT_EQ(region->ranges.size(), 1u);
  const TSRange& range = region->ranges[0];
  EXPECT_EQ(range.start_byte, source.find("\nlet"));
  EXPECT_EQ(range.end_byte, source.find("</script>"));
  EXPECT_EQ(range.start_point.row, 2u);
  EXPECT_EQ(range.start_point.column, 8u);
  EXPECT_EQ(range.end_point.row, 3u);
  EXPECT_EQ(range.end_point.column, 6u);
  EXPECT_EQ(find_injected_region(map, "css"), nullptr);
}

}  // namespace
}  // namespace syntria
