// Rule search throughput: parse_with_rule requests sent to
// `syntria --persistent` (a fresh process per rule) over real corpora of a Debian machine (the
// Python standard library, the system C headers as C), against a bare
// tree-sitter loop in this process that reads and parses the same files with
// the same number of threads (a new parser per file, nothing else), measured
// in the same run. Each search is reported with its wall and processor time
// and their ratios to the loop's (on a loaded machine the processor times
// are the steadier comparison), the number of records, the answer's size
// and the service process's peak resident memory.
//
// A rule whose matches need a rare literal lets the service skip, before
// parsing, the files whose text lacks it: for such rules the table also
// gives the share of files the rule's text requirement turns away, the time
// of that text pass alone in this process, and `rg -l LITERAL` over the same
// files in the same run (ripgrep is the Debian package "ripgrep"; without it
// the line says so), and the walk alone, ours and `rg --files`.
//
// A second part sets a search answering millions of records against one
// answering almost none over the same files, and the same over one large
// generated file: memory and time of records.
//
// A third part checks that a rule that matches the whole tree of one file
// costs time in proportion to the file: the same request over generated
// files of 1, 2 and 4 MiB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "service.h"
#include "json/writer.h"
#include "json/reader.h"
#include "runtime/commands/rule_scan.h"
#include "runtime/commands/search_walk.h"
#include "syntria-config/rule.h"
#include "syntria-config/rule/prepare_rule.h"
#include "syntria-config/rule/text_requirement.h"
#include "syntria-core/lang/core.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using syntria::bench::Service;

constexpr int kRounds = 2;

std::string request(const std::string& root, const std::vector<std::string>& include,
                    const std::string& language, const std::string& rule) {
  std::string out = R"({"id":"b","command":"parse_with_rule","workspace_root":)";
  out += syntria::json::to_string(syntria::json::Value(root));
  out += R"(,"include":[)";
  for (std::size_t i = 0; i < include.size(); ++i) {
    out += (i ? "," : "") + syntria::json::to_string(syntria::json::Value(include[i]));
  }
  out += R"(],"language":")" + language + R"(","rule":)" + rule + "}";
  return out;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The files the search parses: what the walk yields with the language's
// extension.
std::vector<std::string> corpus_files(const std::string& root, std::vector<std::string> include,
                                      syntria::Language language) {
  auto walker = syntria::build_file_walker(root, std::move(include), {}, language);
  std::vector<std::string> files;
  if (!walker) return files;
  auto [sender, receiver] = syntria::channel<fs::path>();
  std::jthread thread(syntria::path_walk_thread, std::move(walker).value(), std::move(sender));
  while (auto path = receiver.recv()) {
    if (syntria::runtime::has_language_extension(*path, language)) files.push_back(path->string());
  }
  return files;
}

struct Times {
  double wall = 0;
  double cpu = 0;
};

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reads and parses every file on `threads` threads, a new parser per file.
Times bare_parse(const std::vector<std::string>& files, syntria::Language language,
                 std::size_t threads) {
  const double cpu_start = process_cpu_seconds();
  const TSLanguage* grammar = syntria::language_grammar(language);
  std::atomic<std::size_t> next{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        std::string text = syntria::bench::read_file(files[i]);
        TSParser* parser = ts_parser_new();
        ts_parser_set_language(parser, grammar);
        TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(),
                                              static_cast<std::uint32_t>(text.size()));
        ts_tree_delete(tree);
        ts_parser_delete(parser);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          process_cpu_seconds() - cpu_start};
}

// A run of rg: its wall time and the number of files it lists.
struct GrepRun {
  double seconds = 0;
  std::size_t files = 0;
};

// Runs rg with `args` (argv[0] included), counting the lines it prints:
// one per file. None when rg cannot be run or fails.
std::optional<GrepRun> run_ripgrep(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execvp("rg", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(out[1]);
  GrepRun run;
  char buffer[65536];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    run.files += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // rg answers 1 when it finds nothing; 127 here means it is missing.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return run;
}

// `rg -l -F literal` over `files` with `threads` threads, or nothing when
// rg cannot be run.
std::optional<GrepRun> ripgrep(const std::string& literal, const std::vector<std::string>& files,
                               std::size_t threads) {
  std::vector<std::string> args = {"rg", "-l", "-F", "--no-config", "-j", std::to_string(threads),
                                   "--", literal};
  args.insert(args.end(), files.begin(), files.end());
  return run_ripgrep(args);
}

// `rg --files` over `root` with the include globs and `threads` threads:
// the walk alone, as ripgrep does it.
std::optional<GrepRun> ripgrep_walk(const std::string& root, const std::vector<std::string>& include,
                                    std::size_t threads) {
  std::vector<std::string> args = {"rg", "--files", "--no-config", "-j", std::to_string(threads)};
  for (const std::string& glob : include) {
    args.push_back("-g");
    args.push_back(glob);
  }
  args.push_back("--");
  args.push_back(root);
  return run_ripgrep(args);
}

// How many of `files` cannot meet the rule's text requirement, and the wall
// time of reading every file and testing its text on `threads` threads.
struct TextPass {
  std::size_t skipped = 0;
  double seconds = 0;
  // The files let through, which the search parses.
  std::vector<std::string> kept;
};
TextPass text_pass(const std::string& rule_text, syntria::Language language,
                   const std::vector<std::string>& files, std::size_t threads) {
  TextPass pass;
  auto document = syntria::json::parse(rule_text);
  if (!document) return pass;
  auto rule = syntria::rule_from_json(*document);
  if (!rule) return pass;
  syntria::PreparedRuleSpec spec;
  spec.rule = std::move(*rule);
  auto prepared =
      syntria::build_prepared_rule(spec, syntria::RuleBuildEnv{syntria::new_rule_registration(), language});
  if (!prepared) return pass;
  const syntria::TextRequirement requirement = syntria::prepared_rule_text_requirement(*prepared, language);
  std::atomic<std::size_t> next{0};
  std::vector<char> kept(files.size(), 0);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        kept[i] = requirement.may_match(syntria::bench::read_file(files[i]));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (kept[i]) pass.kept.push_back(files[i]);
  }
  pass.skipped = files.size() - pass.kept.size();
  return pass;
}

struct Search {
  double seconds = 0;
  double cpu = 0;
  std::size_t records = 0;
  std::size_t bytes = 0;
  double peak_mib = 0;
  bool ok = false;
};

// The best of kRounds runs of one request, by wall time; the peak memory is
// the process's peak over all of them.
Search run_search(Service& service, const std::string& line) {
  Search best;
  for (int round = 0; round < kRounds; ++round) {
    const double cpu_start = service.cpu_seconds();
    const auto start = Clock::now();
    std::string answer = service.ask(line);
    Search search;
    search.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    search.cpu = service.cpu_seconds() - cpu_start;
    search.ok = answer.find(R"("status":"success")") != std::string::npos;
    search.records = count_of(answer, R"("fingerprint":)");
    search.bytes = answer.size();
    search.peak_mib = service.peak_mib();
    if (!search.ok) std::printf("  failed: %.300s\n", answer.c_str());
    if (round == 0 || search.seconds < best.seconds) best = search;
  }
  return best;
}

struct Corpus {
  const char* name;
  std::string root;
  std::vector<std::string> include;
  const char* language;
  syntria::Language resolved;
  struct Rule {
    const char* label;
    const char* rule;
    // The literal every match needs, for the comparison with rg; none for
    // rules that skip nothing.
    const char* literal = nullptr;
  };
  std::vector<Rule> rules;
};

// Each rule runs in a service process of its own, so that the peak memory
// is that of its own requests.
void run_corpus(const fs::path& exe, const Corpus& corpus, std::size_t threads) {
  std::vector<std::string> files = corpus_files(corpus.root, corpus.include, corpus.resolved);
  if (files.empty()) {
    std::printf("%s: no files under %s, skipped\n", corpus.name, corpus.root.c_str());
    return;
  }
  Times bare = bare_parse(files, corpus.resolved, threads);
  for (int round = 1; round < kRounds; ++round) {
    Times again = bare_parse(files, corpus.resolved, threads);
    if (again.wall < bare.wall) bare = again;
  }
  std::printf("%s: %zu files, %zu threads; bare read+parse %.3f s wall, %.3f s cpu (best of %d)\n",
              corpus.name, files.size(), threads, bare.wall, bare.cpu, kRounds);
  std::printf("  %-26s %8s %7s %8s %7s %9s %11s %9s\n", "rule", "wall s", "ratio", "cpu s", "ratio",
              "records", "answer MiB", "peak MiB");
  for (const Corpus::Rule& rule : corpus.rules) {
    Service service(exe);
    Search search =
        run_search(service, request(corpus.root, corpus.include, corpus.language, rule.rule));
    std::printf("  %-26s %8.3f %7.2f %8.3f %7.2f %9zu %11.1f %9.1f%s\n", rule.label, search.seconds,
                search.seconds / bare.wall, search.cpu, search.cpu / bare.cpu, search.records,
                search.bytes / 1048576.0, search.peak_mib, search.ok ? "" : "  (error answer)");
    TextPass pass = text_pass(rule.rule, corpus.resolved, files, threads);
    std::printf("  %-26s skips %zu of %zu files (%.1f%%); read+test pass %.3f s\n", "", pass.skipped,
                files.size(), 100.0 * pass.skipped / files.size(), pass.seconds);
    if (pass.skipped > 0) {
      // What parsing only the files let through costs: the least the
      // search can take.
      Times kept = bare_parse(pass.kept, corpus.resolved, threads);
      std::printf("  %-26s bare read+parse of the %zu files kept %.3f s wall; search / that = %.2f\n", "",
                  pass.kept.size(), kept.wall, search.seconds / kept.wall);
    }
    if (rule.literal == nullptr) continue;
    std::optional<GrepRun> grep;
    for (int round = 0; round < kRounds; ++round) {
      std::optional<GrepRun> again = ripgrep(rule.literal, files, threads);
      if (again && (!grep || again->seconds < grep->seconds)) grep = again;
    }
    if (!grep) {
      std::printf("  %-26s rg -l %s: not run (install the Debian package ripgrep)\n", "", rule.literal);
    } else {
      std::printf("  %-26s rg -l %s: %.3f s, %zu files; search / rg = %.2f\n", "", rule.literal,
                  grep->seconds, grep->files, search.seconds / grep->seconds);
    }
    // The walk alone, ours and ripgrep's, in the same run.
    double walk = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = Clock::now();
      const std::size_t walked = corpus_files(corpus.root, corpus.include, corpus.resolved).size();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (round == 0 || seconds < walk) walk = seconds;
      (void)walked;
    }
    std::optional<GrepRun> rg_walk;
    for (int round = 0; round < kRounds; ++round) {
      std::optional<GrepRun> again = ripgrep_walk(corpus.root, corpus.include, threads);
      if (again && (!rg_walk || again->seconds < rg_walk->seconds)) rg_walk = again;
    }
    std::printf("  %-26s walk alone %.3f s; rg --files %s\n", "", walk,
                rg_walk ? (std::to_string(rg_walk->seconds).substr(0, 5) + " s, " +
                           std::to_string(rg_walk->files) + " files").c_str()
                        : "not run");
  }
}

// The best of kRounds runs of one request whose answer is not kept (see
// Service::ask_summary), by wall time; the peak memory is the process's
// peak over all of them.
Search run_streamed_search(Service& service, const std::string& line) {
  Search best;
  for (int round = 0; round < kRounds; ++round) {
    const double cpu_start = service.cpu_seconds();
    const auto start = Clock::now();
    Service::Summary answer = service.ask_summary(line, R"("fingerprint":)");
    Search search;
    search.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    search.cpu = service.cpu_seconds() - cpu_start;
    search.ok = answer.head.find(R"("status":"success")") != std::string::npos;
    search.records = answer.matches;
    search.bytes = answer.bytes;
    search.peak_mib = service.peak_mib();
    if (!search.ok) std::printf("  failed: %s\n", answer.head.c_str());
    if (round == 0 || search.seconds < best.seconds) best = search;
  }
  return best;
}

// The cost of records: a search that answers millions of them (every
// identifier of the C headers) against one that answers almost none (a rare
// kind) over the same files, in the same run, each in a fresh process. The
// answer is written while the walk runs, so the identifier search should
// take at most twice the rare one and stay under 200 MiB whatever the
// number of records.
void run_record_cost(const fs::path& exe) {
  const std::string root = "/usr/include";
  const std::vector<std::string> include = {"**/*.h", "**/*.c"};
  if (corpus_files(root, include, syntria::Language::C).empty()) {
    std::printf("record cost: no C headers under %s, skipped\n", root.c_str());
    return;
  }
  std::printf("record cost, C headers: identifier search against the rare kind (best of %d)\n",
              kRounds);
  std::printf("  %-26s %8s %7s %8s %7s %9s %11s %9s\n", "rule", "wall s", "ratio", "cpu s",
              "ratio", "records", "answer MiB", "peak MiB");
  const Corpus::Rule rules[] = {{"kind goto_statement", R"({"kind":"goto_statement"})"},
                                {"kind identifier", R"({"kind":"identifier"})"}};
  Search rare;
  for (const Corpus::Rule& rule : rules) {
    Service service(exe);
    Search search = run_streamed_search(service, request(root, include, "c", rule.rule));
    if (&rule == &rules[0]) rare = search;
    std::printf("  %-26s %8.3f %7.2f %8.3f %7.2f %9zu %11.1f %9.1f%s\n", rule.label,
                search.seconds, search.seconds / rare.seconds, search.cpu, search.cpu / rare.cpu,
                search.records, search.bytes / 1048576.0, search.peak_mib,
                search.ok ? "" : "  (error answer)");
  }
  std::printf("  goals: identifier wall ratio at most 2, peak under 200 MiB\n");
}

// One C file of about `bytes` bytes, nearly every token an identifier and
// about one goto per function.
std::string generated_c(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    out += "static int f" + n + "(int a, struct s *b) {\n  if (a) goto done" + n +
           ";\n  return g(a, b->c[a], h(b, a), k.m.n);\ndone" + n + ":\n  return x" + n + ";\n}\n";
  }
  return out;
}

// The cost of the records of one large file: every identifier of a
// generated C file against its gotos, in the same run, each search in a
// fresh process. A file's tree is its own cost; what the records add to it
// should not grow with their number.
void run_large_file_cost(const fs::path& exe) {
  char dir_template[] = "/tmp/syntria-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return;
  const std::string dir = dir_template;
  std::printf("record cost, one generated C file: identifier search against the rare kind (best of %d)\n",
              kRounds);
  std::printf("  %-26s %8s %8s %7s %9s %11s %9s %7s\n", "rule", "file MB", "wall s", "ratio",
              "records", "answer MiB", "peak MiB", "ratio");
  const Corpus::Rule rules[] = {{"kind goto_statement", R"({"kind":"goto_statement"})"},
                                {"kind identifier", R"({"kind":"identifier"})"}};
  for (std::size_t megabytes : {5, 50}) {
    const std::string file = dir + "/big.c";
    std::ofstream(file, std::ios::binary) << generated_c(megabytes * 1000 * 1000);
    Search rare;
    for (const Corpus::Rule& rule : rules) {
      Service service(exe);
      Search search = run_streamed_search(service, request(file, {}, "c", rule.rule));
      if (&rule == &rules[0]) rare = search;
      std::printf("  %-26s %8zu %8.3f %7.2f %9zu %11.1f %9.1f %7.2f%s\n", rule.label, megabytes,
                  search.seconds, search.seconds / rare.seconds, search.records,
                  search.bytes / 1048576.0, search.peak_mib, search.peak_mib / rare.peak_mib,
                  search.ok ? "" : "  (error answer)");
    }
  }
  fs::remove_all(dir);
}

// One Python file of about `bytes` bytes: many small functions.
std::string generated_python(std::size_t bytes) {
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += "def f" + std::to_string(i) + "(a, b):\n    return g(a, [b, " + std::to_string(i) +
           "])\n\n";
  }
  return out;
}

void run_scaling(const fs::path& exe) {
  char dir_template[] = "/tmp/syntria-bench-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return;
  const std::string dir = dir_template;
  struct Step {
    const char* rule;
    std::size_t kib;
  };
  const Step steps[] = {{R"({"kind":"module"})", 1024},    {R"({"kind":"module"})", 2048},
                        {R"({"kind":"module"})", 4096},    {R"({"kind":"identifier"})", 256},
                        {R"({"kind":"identifier"})", 512}, {R"({"kind":"identifier"})", 1024}};
  std::printf("one generated Python file: time should grow with the size, not faster\n");
  std::printf("  %-24s %8s %9s %10s\n", "rule", "KiB", "time s", "records");
  for (const Step& step : steps) {
    const std::string file = dir + "/big.py";
    std::ofstream(file, std::ios::binary) << generated_python(step.kib << 10);
    Service service(exe);
    Search search = run_search(service, request(file, {}, "python", step.rule));
    std::printf("  %-24s %8zu %9.3f %10zu\n", step.rule, step.kib, search.seconds, search.records);
  }
  fs::remove_all(dir);
}

}  // namespace

// With the argument "large-file" only that part runs, against the
// executable given after it (by default the one of this build).
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path exe = argc > 2 ? fs::path(argv[2])
                                : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "syntria";
  if (argc > 1 && std::string_view(argv[1]) == "large-file") {
    run_large_file_cost(exe);
    return 0;
  }
  const std::size_t threads = syntria::default_walk_threads();
  const std::vector<Corpus> corpora = {
      {"python stdlib",
       "/usr/lib/python3.11",
       {"**/*.py"},
       "python",
       syntria::Language::Python,
       {{"kind global_statement", R"({"kind":"global_statement"})"},
        {"kind identifier", R"({"kind":"identifier"})"},
        {"pattern isinstance($A, $B)", R"J({"pattern":"isinstance($A, $B)"})J", "isinstance"},
        {"pattern setrecursionlimit", R"J({"pattern":"sys.setrecursionlimit($A)"})J",
         "setrecursionlimit"}}},
      {"C headers",
       "/usr/include",
       {"**/*.h", "**/*.c"},
       "c",
       syntria::Language::C,
       {{"kind goto_statement", R"({"kind":"goto_statement"})"},
        {"pattern sizeof($T)", R"J({"pattern":"sizeof($T)"})J", "sizeof"},
        {"pattern memcpy($A, $B, $C)", R"J({"pattern":"memcpy($A, $B, $C)"})J", "memcpy"},
        // Twelve strings: looked for in one pass.
        {"any of 12 calls",
         R"J({"any":[{"pattern":"memcpy($$$)"},{"pattern":"memmove($$$)"},{"pattern":"strncpy($$$)"},)J"
         R"J({"pattern":"strlcpy($$$)"},{"pattern":"wcsncpy($$$)"},{"pattern":"bcopy($$$)"},)J"
         R"J({"pattern":"mempcpy($$$)"},{"pattern":"stpncpy($$$)"},{"pattern":"wmemcpy($$$)"},)J"
         R"J({"pattern":"wmemmove($$$)"},{"pattern":"memccpy($$$)"},{"pattern":"strxfrm($$$)"}]})J"}}},
      // Every identifier of all the headers would answer gigabytes; one
      // directory of them shows the cost per record.
      {"C headers, linux/ only",
       "/usr/include/linux",
       {"**/*.h"},
       "c",
       syntria::Language::C,
       {{"kind goto_statement", R"({"kind":"goto_statement"})"},
        {"kind identifier", R"({"kind":"identifier"})"}}},
  };
  for (const Corpus& corpus : corpora) run_corpus(exe, corpus, threads);
  run_record_cost(exe);
  run_large_file_cost(exe);
  run_scaling(exe);
  return 0;
}
