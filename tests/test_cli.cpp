// tessel-extract end to end: the built program against the built sidecar on
// the same requests, its folder walk, exit statuses and messages, input
// order under -j, Ctrl-C and the preview image.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <algorithm>
#include <string>
#include <vector>

#include "commands/thumbnail.hpp"
#include "commands/scan_dir.hpp"
#include "support/paths.hpp"
#include "support/requests.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using tessel::test::corpus_path;
using tessel::test::extract_path;
using tessel::test::ProgramRun;
using tessel::test::run_program;
using tessel::test::Subprocess;
using tessel::test::TempDir;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kUsageHint =
    "Usage: tessel-extract [OPTIONS] FILE|DIR|-... (tessel-extract --help for more)\n";

ProgramRun run_cli(const std::vector<std::string>& args, std::string_view input = {}) {
  return run_program(extract_path(), args, input);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> records;
  for (const std::string& line : lines_of(text)) records.push_back(Json::parse(line, nullptr, false));
  return records;
}

// A text as printed: ended by a newline unless empty.
std::string as_line(const Json& text) {
  std::string line = text.get<std::string>();
  if (!line.empty() && line.back() != '\n') line += '\n';
  return line;
}

std::string ext_of(const std::string& path) { return tessel::document_extension(path); }

// The sidecar's result object for each request, in the order given.
std::vector<Json> sidecar_results(const std::vector<std::string>& requests) {
  Subprocess sidecar = Subprocess::start_extractd();
  for (size_t i = 0; i < requests.size(); ++i) sidecar.write_line(requests[i]);
  auto answers = tessel::test::read_answers(sidecar, requests.size(), 30s);
  std::vector<Json> results;
  for (size_t i = 0; i < requests.size(); ++i) results.push_back(answers["r" + std::to_string(i)]["result"]);
  return results;
}

const std::vector<std::string> kKinds = {
    "docx/tables.docx",     "xlsx/WithVariousData.xlsx", "pptx/45545_Comment.pptx",   "doc/Lists.doc",
    "ppt/54880_chinese.ppt", "odt/blockquote.odt",       "epub/epub2_cover.epub",     "xmind/XmindZen解析.xmind",
    "text/testCSV.csv",     "encrypted/PasswordProtected.doc"};

}  // namespace

// --json gives, per file and in order, exactly the result object the sidecar
// answers for the same "extract_file" request, with and without options;
// text mode prints the same texts under a header per file.
TEST(Cli, CorpusFilesMatchTheSidecar) {
  std::vector<std::string> paths;
  for (const auto& relative : kKinds) paths.push_back(corpus_path(relative));
  struct Case {
    std::vector<std::string> args;
    Json request_keys;
  };
  const Case cases[] = {
      {{}, Json::object()},
      {{"--tokens", "--max-chars", "400", "--max-body-chars", "150"},
       {{"tokenize", true}, {"maxChars", 400}, {"maxBodyChars", 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_keys.dump());
    std::vector<std::string> requests;
    for (size_t i = 0; i < paths.size(); ++i) {
      requests.push_back(
          tessel::test::extract_file_request("r" + std::to_string(i), paths[i], ext_of(paths[i]), c.request_keys));
    }
    const std::vector<Json> expected = sidecar_results(requests);

    std::vector<std::string> args = c.args;
    args.push_back("--json");
    args.insert(args.end(), paths.begin(), paths.end());
    const ProgramRun run = run_cli(args);
    EXPECT_EQ(run.status, 1);  // the encrypted file is refused
    const std::vector<Json> records = json_lines(run.out);
    ASSERT_EQ(records.size(), paths.size()) << run.out;
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(records[i], (Json{{"path", paths[i]}, {"result", expected[i]}})) << paths[i];
      EXPECT_EQ(expected[i]["status"], i + 1 == paths.size() ? "rejected" : "ok") << paths[i];
    }

    // The same run as text: each text under its header, a blank line
    // between, the tokens after the text when asked for.
    args.erase(std::find(args.begin(), args.end(), "--json"));
    const ProgramRun text_run = run_cli(args);
    EXPECT_EQ(text_run.status, 1);
    std::string wanted;
    for (size_t i = 0; i + 1 < paths.size(); ++i) {
      if (i > 0) wanted += "\n";
      wanted += "==> " + paths[i] + " <==\n" + as_line(expected[i]["text"]);
      if (!expected[i].contains("tokens")) continue;
      wanted += "--- uni ---\n" + as_line(expected[i]["tokens"]["uni"]);
      wanted += "--- bi ---\n" + as_line(expected[i]["tokens"]["bi"]);
    }
    EXPECT_EQ(text_run.out, wanted);
  }

  // One file alone: its text and nothing else.
  const std::string csv = corpus_path("text/testCSV.csv");
  const Json result = sidecar_results({tessel::test::extract_file_request("r0", csv, "csv")})[0];
  EXPECT_EQ(run_cli({csv}).out, result["text"].get<std::string>());
}

// A folder is walked with the "scan_dir" rules and every document found that
// a reader serves is extracted in the walk's order; the limits are the walk's own.
TEST(Cli, FolderWalkFollowsTheScan) {
  TempDir tree;
  tree.write("a.csv", "a,b\n1,2\n");
  tree.write("sub/deeper.tsv", "x\ty\n");
  tree.write(".hidden.csv", "secret\n");
  tree.write("node_modules/dep.csv", "skipped\n");
  tree.write("~$lock.docx", "owner file\n");
  tree.write("readme.txt", "listed but not served\n");
  const std::string root = tree.root();

  Subprocess sidecar = Subprocess::start_extractd();
  sidecar.write_line(Json{{"version", 1}, {"requestId", "s"}, {"command", "scan_dir"}, {"root", root}}.dump());
  const Json scan = tessel::test::read_answers(sidecar, 1)["s"]["result"];
  std::vector<std::string> listed;
  for (const Json& file : scan["files"]) listed.push_back(file["path"]);
  ASSERT_EQ(listed.size(), 3u) << scan.dump();
  // readme.txt is listed by the walk but no reader serves it: passed over.
  std::erase(listed, root + "/readme.txt");

  const ProgramRun run = run_cli({"--json", root});
  std::vector<std::string> walked;
  for (const Json& record : json_lines(run.out)) walked.push_back(record["path"]);
  EXPECT_EQ(walked, listed);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Named on the command line, the same file is a failure.
  EXPECT_EQ(run_cli({root + "/readme.txt"}).status, 1);

  const ProgramRun shallow = run_cli({"--max-depth", "0", root});
  EXPECT_EQ(shallow.out.find("deeper"), std::string::npos) << shallow.out;
  // Only a.csv is left at the top (readme.txt passed over): its text alone.
  EXPECT_EQ(shallow.out.find("==> "), std::string::npos) << shallow.out;
  EXPECT_NE(shallow.out.find("a,b\n1,2"), std::string::npos) << shallow.out;
  EXPECT_NE(shallow.err.find("tessel-extract: " + root + ": the folder walk was cut short; some documents were not listed\n"),
            std::string::npos)
      << shallow.err;
  // The walk's limit counts what it lists, served or not.
  EXPECT_LE(lines_of(run_cli({"--json", "--max-files", "2", root}).out).size(), 2u);
}

// Files that give no text: exit status 1, one line each on standard error
// with the path, the reject code and the message; the others still print.
TEST(Cli, RefusedFilesExitOneWithTheirMessages) {
  const std::string encrypted = corpus_path("encrypted/PasswordProtected.doc");
  const std::string csv = corpus_path("text/testCSV.csv");
  const ProgramRun run = run_cli({encrypted, csv});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tessel-extract: " + encrypted +
                         ": password_protected: Password-protected .doc: open it in its editor with the password, "
                         "or remove the password and attach it again\n");
  EXPECT_NE(run.out.find("==> " + csv + " <=="), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(encrypted), std::string::npos) << run.out;

  // A path of a list that does not exist is refused like any unreadable file.
  const ProgramRun listed = run_cli({"-"}, "/nonexistent/x.csv\n" + csv + "\n");
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.err, "tessel-extract: /nonexistent/x.csv: io_error: No such file or directory\n");
  EXPECT_NE(listed.out.find("==> " + csv + " <=="), std::string::npos);

  const ProgramRun mismatch = run_cli({"--json", "--ext", "pptx", csv});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(json_lines(mismatch.out).at(0)["result"]["rejectCode"], "content_mismatch");
}

// Usage errors: status 2, nothing on standard output, the reason and the
// usage hint on standard error. --help and --version answer on standard output.
TEST(Cli, UsageErrorsAndInformation) {
  const std::string csv = corpus_path("text/testCSV.csv");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"--bogus", csv}, "The following argument was not expected: --bogus"},
      {{"/nonexistent/file.docx"}, "/nonexistent/file.docx: No such file or directory"},
      {{}, "no FILE, DIR or - to read"},
      {{"--max-chars", "-5", csv}, "--max-chars: not a whole decimal number: -5"},
      {{"-j", "0", csv}, "--jobs: out of range 1 to 1024: 0"},
      {{"--thumbnail", "out.png", csv, csv}, "--thumbnail takes exactly one FILE"},
      {{"--thumbnail", "out.png", "--tokens", csv},
       "--thumbnail takes none of --max-chars, --max-body-chars, --tokens, --redact"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_cli(c.args);
    EXPECT_EQ(run.status, 2) << c.reason;
    EXPECT_EQ(run.out, "") << c.reason;
    EXPECT_EQ(run.err, "tessel-extract: " + c.reason + "\n" + std::string(kUsageHint));
  }

  const ProgramRun help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tessel-extract [OPTIONS] [FILE|DIR|-...]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--max-body-chars"), std::string::npos);
  const ProgramRun version = run_cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tessel-extract " TESSEL_PROJECT_VERSION "\n");
}

// -j runs files at once but prints them in input order: a long book first
// and small files after it, each more than once, come out as they went in
// and the same as with one job.
TEST(Cli, JobsKeepInputOrder) {
  std::vector<std::string> order;
  for (int round = 0; round < 3; ++round) {
    order.push_back(corpus_path("epub/moby-dick.epub"));
    for (const char* small : {"text/testCSV.csv", "docx/tables.docx", "text/dummy.tsv", "odt/blockquote.odt",
                              "xlsx/InlineStrings.xlsx", "ppt/45543.ppt"}) {
      order.push_back(corpus_path(small));
    }
  }
  std::string list;
  for (const auto& path : order) list += path + "\n";
  const ProgramRun parallel = run_cli({"--json", "-j", "8", "-"}, list);
  const ProgramRun serial = run_cli({"--json", "-j", "1", "-"}, list);
  EXPECT_EQ(parallel.status, 0) << parallel.err;
  std::vector<std::string> printed;
  for (const Json& record : json_lines(parallel.out)) printed.push_back(record["path"]);
  EXPECT_EQ(printed, order);
  EXPECT_EQ(parallel.out, serial.out);
}

// Ctrl-C stops a run at once with status 130, during the extractions (what
// was printed is whole lines) and while the path list is still being read.
TEST(Cli, InterruptExitsWith130) {
  std::string list;
  for (int round = 0; round < 200; ++round) {
    for (const char* path : {"epub/moby-dick.epub", "docx/tables.docx", "odt/blockquote.odt"}) {
      list += corpus_path(path) + "\n";
    }
  }
  Subprocess busy = Subprocess::start(extract_path(), {"--json", "-j", "2", "-"});
  busy.write_raw(list);
  busy.close_stdin();
  const std::optional<std::string> first = busy.read_line(30s);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(Json::accept(*first));
  ::kill(busy.pid(), SIGINT);
  // Read on while it stops, so no write of a record waits for this test:
  // the running extractions see the flag and the run ends whole lines.
  const std::vector<std::string> rest = busy.read_until_eof(3s);
  EXPECT_TRUE(busy.stdout_eof());
  EXPECT_EQ(busy.wait_exit(1s), 130);
  EXPECT_LT(rest.size(), 599u);
  for (const auto& line : rest) EXPECT_TRUE(Json::accept(line)) << line.substr(0, 200);

  Subprocess waiting = Subprocess::start(extract_path(), {"-"});
  waiting.write_line(corpus_path("text/testCSV.csv"));
  std::this_thread::sleep_for(200ms);  // the list is not over yet
  ::kill(waiting.pid(), SIGINT);
  EXPECT_EQ(waiting.wait_exit(3s), 130);
  EXPECT_EQ(waiting.read_until_eof(1s), std::vector<std::string>{});
}

// --thumbnail writes the preview image's own bytes, the ones the sidecar
// sends in Base64; a file without one says so.
TEST(Cli, ThumbnailWritesTheImageBytes) {
  TempDir tree;
  const std::string pptx = corpus_path("thumbnails/testPPTX_Thumbnail.pptx");
  Subprocess sidecar = Subprocess::start_extractd();
  sidecar.write_line(
      Json{{"version", 1}, {"requestId", "t"}, {"command", "extract_thumbnail"}, {"path", pptx}, {"ext", "pptx"}}
          .dump());
  const Json expected = tessel::test::read_answers(sidecar, 1)["t"]["result"];
  ASSERT_EQ(expected["status"], "ok");

  const std::string out = tree.path("preview.jpg");
  const ProgramRun run = run_cli({"--thumbnail", out, pptx});
  EXPECT_EQ(run.status, 0) << run.err;
  std::ifstream written(out, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(written), {}};
  EXPECT_EQ(tessel::encode_base64(bytes), expected["dataBase64"]);

  const std::string docx = corpus_path("thumbnails/testDOCX_Thumbnail.docx");  // an EMF preview
  const ProgramRun none = run_cli({"--thumbnail", tree.path("none.png"), docx});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "tessel-extract: " + docx + ": not_found: the file carries no preview image\n");
  EXPECT_FALSE(std::filesystem::exists(tree.path("none.png")));
}
