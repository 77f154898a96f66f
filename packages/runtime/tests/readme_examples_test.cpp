// The README's request and answer lines, and the sample requests that
// `make run` sends, checked against the built executable so that neither can
// drift from what the service answers.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "json/reader.h"

namespace {

using cli_test::kPersistent;
using cli_test::read_file;
using cli_test::run;

const std::string kSourceDir = SYNTRIA_SOURCE_DIR;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The README shows each exchange as an indented "> request" line followed by
// an indented "< answer" line.
struct Example {
  std::string request;
  std::string answer;
};

std::vector<Example> readme_examples() {
  const std::string request_mark = "    > ";
  const std::string answer_mark = "    < ";
  const std::vector<std::string> lines = lines_of(read_file(kSourceDir + "/README.md"));
  std::vector<Example> examples;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind(request_mark, 0) != 0) continue;
    EXPECT_EQ(lines[i + 1].rfind(answer_mark, 0), 0u) << "no answer line after: " << lines[i];
    examples.push_back({lines[i].substr(request_mark.size()), lines[i + 1].substr(answer_mark.size())});
  }
  return examples;
}

TEST(ReadmeExamples, AnswersAreTheExecutables) {
  const std::vector<Example> examples = readme_examples();
  ASSERT_GE(examples.size(), 10u);
  // A shutdown ends the service, so each example runs in a service of its
  // own, from the repository's top folder like `make run`.
  for (const Example& example : examples) {
    const cli_test::Outcome r = run({kPersistent}, example.request + "\n", kSourceDir);
    EXPECT_EQ(r.out, example.answer + "\n") << "request: " << example.request;
    EXPECT_EQ(r.status, 0);
  }
}

// Every exchange the README shows is one `make run` prints.
TEST(ReadmeExamples, RequestsAreSampleLines) {
  const std::vector<std::string> samples = lines_of(read_file(kSourceDir + "/samples/requests.jsonl"));
  const std::set<std::string> sent(samples.begin(), samples.end());
  for (const Example& example : readme_examples()) {
    EXPECT_TRUE(sent.count(example.request)) << "not in samples/requests.jsonl: " << example.request;
  }
}

TEST(ReadmeExamples, SampleRequestsCoverEveryCommand) {
  const std::string requests = read_file(kSourceDir + "/samples/requests.jsonl");
  const cli_test::Outcome r = run({kPersistent}, requests, kSourceDir);
  ASSERT_EQ(r.status, 0);
  const std::vector<std::string> sent = lines_of(requests);
  const std::vector<std::string> answers = lines_of(r.out);
  ASSERT_EQ(answers.size(), sent.size());

  std::set<std::string> succeeded;
  std::size_t errors = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto request = syntria::json::parse(sent[i]);
    auto answer = syntria::json::parse(answers[i]);
    ASSERT_TRUE(request && answer) << sent[i];
    const syntria::json::Value* status = answer->find("status");
    ASSERT_NE(status, nullptr);
    if (status->as_string() == "success") {
      succeeded.insert(request->find("command")->as_string());
    } else {
      ++errors;
    }
  }
  // Every command answers successfully at least once; the three failures
  // are the configuration that does not validate, the unsupported language
  // and the unreadable request.
  EXPECT_EQ(succeeded, (std::set<std::string>{"parse_with_rule", "parse_with_code", "generate_tree_dump",
                                               "validate_config", "get_language_extensions",
                                               "get_languages_from_path", "shutdown"}));
  EXPECT_EQ(errors, 3u);
}

}  // namespace
