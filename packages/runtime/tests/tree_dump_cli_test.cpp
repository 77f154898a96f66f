// generate_tree_dump through the built executable: request lines in, exact
// answer lines out.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace {

using namespace cli_test;

// Each pair is a request line and the exact answer expected for it. The id is echoed only when the
// request carries one, as in the first pair. The "ast" and "cst" dumps of "[1]" differ only in the
// "[" and "]" tokens, which only "cst" writes. Both end every node line with a newline, while
// "sexp" is one line with none. Syntax errors in the text still get a success answer.
TEST(TreeDumpCli, AnswersAndErrors) {
  // The format message echoes the value verbatim, so " ast" shows two spaces and an empty format
  // leaves nothing before the period. With "jss" and "AST" together only the language error
  // appears, because the language is checked before the format. "cmake" is accepted as a language
  // name, yet the answer is the parser's own error text rather than a dump.
  expect_answers({
      {R"j({"id":"1","command":"generate_tree_dump","language":"js","content":"f(x)","format":"sexp"})j",
       R"j({"id":"1","status":"success","data":{"language":"JavaScript","dump":"(program (expression_statement (call_expression function: (identifier) arguments: (arguments (identifier)))))","injected_languages":[]}})j"},
      {R"j({"command":"generate_tree_dump","language":"json","content":"[1]","format":"ast"})j",
       R"j({"status":"success","data":{"language":"Json","dump":"document (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 3 })\n  array (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 3 })\n    number (Pos { row: 0, column: 1 })-(Pos { row: 0, column: 2 })\n","injected_languages":[]}})j"},
      {R"j({"command":"generate_tree_dump","language":"json","content":"[1]","format":"cst"})j",
       R"j({"status":"success","data":{"language":"Json","dump":"document (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 3 })\n  array (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 3 })\n    [ (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 1 })\n    number (Pos { row: 0, column: 1 })-(Pos { row: 0, column: 2 })\n    ] (Pos { row: 0, column: 2 })-(Pos { row: 0, column: 3 })\n","injected_languages":[]}})j"},
      // Error nodes and missing tokens are dumped, not refused.
      {R"j({"command":"generate_tree_dump","language":"js","content":"let x = (1 + 2;","format":"sexp"})j",
       R"j({"status":"success","data":{"language":"JavaScript","dump":"(program (lexical_declaration (variable_declarator name: (identifier) value: (parenthesized_expression (binary_expression left: (number) right: (number)) (MISSING \")\")))))","injected_languages":[]}})j"},
      // Languages that embed none answer no injected dumps, whatever the text.
      {R"j({"command":"generate_tree_dump","language":"rust","content":"<script>x</script>","format":"sexp"})j",
       R"j({"status":"success","data":{"language":"Rust","dump":"(source_file (ERROR (bracketed_type (type_identifier)) (binary_expression left: (identifier) (ERROR) right: (identifier))))","injected_languages":[]}})j"},
      // The format is compared exactly; the language is resolved first.
      {R"j({"command":"generate_tree_dump","language":"js","content":"x","format":"AST"})j",
       R"j({"status":"error","message":"Invalid format: AST. Use 'sexp', 'ast', or 'cst'"})j"},
      {R"j({"command":"generate_tree_dump","language":"js","content":"x","format":" ast"})j",
       R"j({"status":"error","message":"Invalid format:  ast. Use 'sexp', 'ast', or 'cst'"})j"},
      {R"j({"command":"generate_tree_dump","language":"js","content":"x","format":""})j",
       R"j({"status":"error","message":"Invalid format: . Use 'sexp', 'ast', or 'cst'"})j"},
      {R"j({"command":"generate_tree_dump","language":"jss","content":"x","format":"AST"})j",
       R"j({"status":"error","message":"Unsupported language: jss"})j"},
      // A language whose grammar this build lacks.
      {R"j({"command":"generate_tree_dump","language":"cmake","content":"x()","format":"sexp"})j",
       R"j({"status":"error","message":"incompatible `Language` is assigned to a `Parser`."})j"},
  });
}

// A host that embeds other languages answers one injected_languages entry per embedded language.
// Each entry is named in lower case ("javascript", "css"), unlike the host's display name. It has
// its own dump in the requested format, and ranges given as byte offsets and line/column points in
// the whole content.
TEST(TreeDumpCli, EmbeddedLanguages) {
  expect_answers({
      // Script and style of Html, positions in the whole content.
      {R"j({"command":"generate_tree_dump","language":"html","content":"<script>let a = 1;</script>\n<style>p {}</style>","format":"sexp"})j",
       R"j({"status":"success","data":{"language":"Html","dump":"(document (script_element (start_tag (tag_name)) (raw_text) (end_tag (tag_name))) (style_element (start_tag (tag_name)) (raw_text) (end_tag (tag_name))))","injected_languages":[{"language":"javascript","dump":"(program (lexical_declaration (variable_declarator name: (identifier) value: (number))))","ranges":[{"start_byte":8,"end_byte":18,"start_line":0,"start_column":8,"end_line":0,"end_column":18}]},{"language":"css","dump":"(stylesheet (rule_set (selectors (tag_name)) (block)))","ranges":[{"start_byte":35,"end_byte":39,"start_line":1,"start_column":7,"end_line":1,"end_column":11}]}]}})j"},
      {R"j({"command":"generate_tree_dump","language":"html","content":"<style>p {}</style>","format":"ast"})j",
       R"j({"status":"success","data":{"language":"Html","dump":"document (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 19 })\n  style_element (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 19 })\n    start_tag (Pos { row: 0, column: 0 })-(Pos { row: 0, column: 7 })\n      tag_name (Pos { row: 0, column: 1 })-(Pos { row: 0, column: 6 })\n    raw_text (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 11 })\n    end_tag (Pos { row: 0, column: 11 })-(Pos { row: 0, column: 19 })\n      tag_name (Pos { row: 0, column: 13 })-(Pos { row: 0, column: 18 })\n","injected_languages":[{"language":"css","dump":"stylesheet (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 11 })\n  rule_set (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 11 })\n    selectors (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 8 })\n      tag_name (Pos { row: 0, column: 7 })-(Pos { row: 0, column: 8 })\n    block (Pos { row: 0, column: 9 })-(Pos { row: 0, column: 11 })\n","ranges":[{"start_byte":7,"end_byte":11,"start_line":0,"start_column":7,"end_line":0,"end_column":11}]}]}})j"},
      // Svelte names the script's language by its lang attribute.
      {R"j({"command":"generate_tree_dump","language":"svelte","content":"<script lang=\"ts\">let x: T;</script>","format":"sexp"})j",
       R"j({"status":"success","data":{"language":"Svelte","dump":"(document (script_element (start_tag (tag_name) (attribute (attribute_name) (quoted_attribute_value (attribute_value)))) (raw_text) (end_tag (tag_name))))","injected_languages":[{"language":"typescript","dump":"(program (lexical_declaration (variable_declarator name: (identifier) type: (type_annotation (type_identifier)))))","ranges":[{"start_byte":18,"end_byte":27,"start_line":0,"start_column":18,"end_line":0,"end_column":27}]}]}})j"},
      // Markdown: the blocks of one name are parsed together, under the
      // name as written; a name no language carries is left out.
      {R"j({"command":"generate_tree_dump","language":"md","content":"```js\nx\n```\n\n```mermaid\ny\n```\n\n```js\nz\n```\n","format":"sexp"})j",
       R"j({"status":"success","data":{"language":"Markdown","dump":"(document (section (fenced_code_block (fenced_code_block_delimiter) (info_string (language)) (block_continuation) (code_fence_content (block_continuation)) (fenced_code_block_delimiter)) (fenced_code_block (fenced_code_block_delimiter) (info_string (language)) (block_continuation) (code_fence_content (block_continuation)) (fenced_code_block_delimiter)) (fenced_code_block (fenced_code_block_delimiter) (info_string (language)) (block_continuation) (code_fence_content (block_continuation)) (fenced_code_block_delimiter))))","injected_languages":[{"language":"js","dump":"(program (expression_statement (identifier)) (expression_statement (identifier)))","ranges":[{"start_byte":6,"end_byte":8,"start_line":1,"start_column":0,"end_line":2,"end_column":0},{"start_byte":37,"end_byte":39,"start_line":9,"start_column":0,"end_line":10,"end_column":0}]}]}})j"},
      {R"j({"command":"generate_tree_dump","language":"markdown","content":"```mermaid\ngraph\n```\n","format":"sexp"})j",
       R"j({"status":"success","data":{"language":"Markdown","dump":"(document (section (fenced_code_block (fenced_code_block_delimiter) (info_string (language)) (block_continuation) (code_fence_content (block_continuation)) (fenced_code_block_delimiter))))","injected_languages":[]}})j"},
  });
}

TEST(TreeDumpCli, DeepTreeLeavesTheServiceRunning) {
  // 100,000 nested arrays (200 KB): tree-sitter's own writer overflows the
  // stack on them. The S-expression is answered; the indented forms would
  // take about 10 GB and are refused.
  const std::size_t depth = 100000;
  // Depth "[" followed by depth "]" make a single document of 100,000 arrays nested in one
  // another, with no values inside.
  const std::string content = std::string(depth, '[') + std::string(depth, ']');
  std::string input;
  // Three requests with the same content, one per format, and no id, so their answers carry none.
  for (const char* format : {"sexp", "ast", "cst"}) {
    input += R"j({"command":"generate_tree_dump","language":"json","content":")j" + content +
             R"j(","format":")j" + format + "\"}\n";
  }
  // A request for another command after the three large ones. Its answer, with id "after", shows
  // that the process still answers after refusing.
  input += R"j({"id":"after","command":"get_languages_from_path","file_path":"a.rs"})j" "\n";
  // The expected S-expression is "(document", then " (array" per level, then one ")" per array
  // plus one for document. That is about 800,000 bytes, well under the 268435456 bytes named in
  // the refusal.
  std::string sexp = "(document";
  for (std::size_t i = 0; i < depth; ++i) sexp += " (array";
  sexp += std::string(depth + 1, ')');
  // The "ast" and "cst" answers are both this refusal. The indentation of "ast" alone is 2 spaces
  // per level, which summed over levels 1 to 100,000 is about 10^10 bytes; "cst" also writes the
  // bracket tokens.
  const std::string too_large =
      R"j({"status":"error","message":"Tree dump too large: the answer would exceed 268435456 bytes"})j" "\n";

  // All four requests go to a single run as one input; r holds its output, error output and exit
  // status.
  Outcome r = run({kPersistent}, input);
  // Answers come in request order, one line each.
  EXPECT_EQ(r.out, R"j({"status":"success","data":{"language":"Json","dump":")j" + sexp +
                       R"j(","injected_languages":[]}})j" "\n" + too_large + too_large +
                       R"j({"id":"after","status":"success","data":["Rust"]})j" "\n");
  // An empty error stream and exit status 0 show that neither the deep parse nor the refusals end
  // the run with an error.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
