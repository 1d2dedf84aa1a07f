// The peer table: the sidecar against every peer of a kind over the same
// corpus files, in one run. The sidecar is one long-running tessel-extractd
// answering one "extract_file" request at a time; the npm libraries
// officeparser and mammoth are each loaded once in one Node process that
// extracts every file of the kind (bench/node_peers/extract.mjs, timed inside
// Node; tools/setup_node_peers.sh installs them); the Debian command-line
// peers run once per file. The sidecar and the Node peers take a warm-up
// pass, then each file's best of the timed passes. Each peer's time is set
// against the sidecar's on the files that peer converted; the target is at
// least 20x against the fastest peer of each kind.
//
//   bench_peers [PASSES]   timed passes after the warm-up (3 by default)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_peers.hpp"
#include "corpus_run.hpp"
#include "peer_table.hpp"
#include "support/paths.hpp"
#include "support/subprocess.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTarget = 20;

// Seconds per file, for the files that were converted.
using Times = std::map<std::string, double>;

// What one peer did with a kind's files.
struct PeerRun {
  std::string name;
  std::string runs_as;
  std::optional<Times> times;  // nothing: the peer is not installed
  std::string note;            // why not, or the first failure
};

struct Kind {
  std::string name;
  std::vector<std::string> node_peers;
  std::vector<bench::Peer> cli_peers;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void keep_best(Times& best, const std::string& file, double seconds) {
  auto [it, fresh] = best.try_emplace(file, seconds);
  if (!fresh) it->second = std::min(it->second, seconds);
}

// ---- The sidecar ------------------------------------------------------------

std::string request_for(const std::string& path, const std::string& ext, size_t id) {
  return nlohmann::json{{"version", 1},  {"requestId", "p" + std::to_string(id)}, {"command", "extract_file"},
                        {"path", path}, {"ext", ext}}
      .dump();
}

// Each file's best round trip through the sidecar, request written to
// answer read, over the passes after a warm-up; only answers with text count.
Times sidecar_times(test::Subprocess& sidecar, const std::vector<std::string>& files, const std::string& ext,
                    int passes) {
  Times best;
  size_t id = 0;
  for (int pass = 0; pass <= passes; ++pass) {
    for (const std::string& file : files) {
      const auto start = Clock::now();
      if (!sidecar.write_line(request_for(file, ext, id++))) return best;
      const std::optional<std::string> line = sidecar.read_line(std::chrono::seconds(120));
      const double seconds = seconds_since(start);
      if (!line) return best;
      const auto answer = nlohmann::json::parse(*line, nullptr, false);
      const bool text = answer.is_object() && answer.value("ok", false) && answer["result"].value("status", "") == "ok";
      if (pass > 0 && text) keep_best(best, file, seconds);
    }
  }
  return best;
}

// ---- The npm libraries --------------------------------------------------------

// The folder the bench set-up installs the npm peers into, beside this program.
fs::path node_peers_folder() { return fs::read_symlink("/proc/self/exe").parent_path() / "node-peers"; }

PeerRun node_peer(const std::string& peer, const std::vector<std::string>& files, int passes) {
  PeerRun run{peer, "one Node process", std::nullopt, {}};
  const fs::path installed = node_peers_folder();
  if (!bench::have_tool("node") || !fs::exists(installed / "node_modules" / peer)) {
    run.note = "not installed (make bench installs it into " + installed.string() + ")";
    return run;
  }
  std::string command = "node " + bench::quoted(test::source_dir() + "/bench/node_peers/extract.mjs") + " " +
                        bench::quoted(installed.string()) + " " + peer + " " + std::to_string(passes);
  for (const std::string& file : files) command += " " + bench::quoted(file);
  FILE* node = popen((command + " 2>/dev/null").c_str(), "r");
  if (node == nullptr) return run;
  Times times;
  std::string line;
  for (int c = std::fgetc(node); c != EOF; c = std::fgetc(node)) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    const auto result = nlohmann::json::parse(line, nullptr, false);
    line.clear();
    if (!result.is_object()) continue;
    if (result.contains("ms")) {
      times[result.value("file", "")] = result.value("ms", 0.0) / 1000;
    } else if (run.note.empty()) {
      run.note = fs::path(result.value("file", "")).filename().string() + ": " + result.value("error", "");
    }
  }
  if (pclose(node) != 0) {
    run.note = "the Node process failed";
    return run;
  }
  run.times = std::move(times);
  return run;
}

// ---- The command-line peers ---------------------------------------------------

PeerRun cli_peer(const bench::Peer& peer, const std::vector<std::string>& files) {
  PeerRun run{peer.name, "a process per file", std::nullopt, {}};
  if (!peer.present) {
    run.note = "not installed (tools/bench-packages.txt)";
    return run;
  }
  Times times;
  for (const std::string& file : files) {
    const auto start = Clock::now();
    const int status = std::system(peer.command(bench::quoted(file)).c_str());
    const double seconds = seconds_since(start);
    if (status == 0) {
      times[file] = seconds;
    } else if (run.note.empty()) {
      run.note = fs::path(file).filename().string() + " failed";
    }
  }
  run.times = std::move(times);
  return run;
}

// ---- The table -----------------------------------------------------------------

void print_kind(const Kind& kind, size_t file_count, const Times& sidecar, const std::vector<PeerRun>& peers) {
  double sidecar_total = 0;
  for (const auto& [file, seconds] : sidecar) sidecar_total += seconds;
  std::printf("%-5s %-13s %-19s %5zu/%-3zu %11s %11.1f\n", kind.name.c_str(), "sidecar", "one process",
              sidecar.size(), file_count, "", sidecar_total * 1000);
  std::optional<double> fastest;
  std::string fastest_name;
  for (const PeerRun& peer : peers) {
    if (!peer.times) {
      std::printf("%-5s %-13s %-19s %s\n", kind.name.c_str(), peer.name.c_str(), peer.runs_as.c_str(),
                  peer.note.c_str());
      continue;
    }
    double peer_total = 0;
    double ours = 0;
    size_t both = 0;
    for (const auto& [file, seconds] : *peer.times) {
      const auto it = sidecar.find(file);
      if (it == sidecar.end()) continue;
      peer_total += seconds;
      ours += it->second;
      ++both;
    }
    const double ratio = ours > 0 ? peer_total / ours : 0;
    std::printf("%-5s %-13s %-19s %5zu/%-3zu %11.1f %11.1f %8.1fx", kind.name.c_str(), peer.name.c_str(),
                peer.runs_as.c_str(), peer.times->size(), file_count, peer_total * 1000, ours * 1000, ratio);
    if (!peer.note.empty()) std::printf("  (%s)", peer.note.c_str());
    std::printf("\n");
    if (both > 0 && (!fastest || ratio < *fastest)) {
      fastest = ratio;
      fastest_name = peer.name;
    }
  }
  if (fastest) {
    std::printf("%-5s against the fastest peer, %s: %.1fx (target >= %.0fx) %s\n\n", kind.name.c_str(),
                fastest_name.c_str(), *fastest, kTarget, *fastest >= kTarget ? "ok" : "MISS");
  } else {
    std::printf("%-5s no peer ran\n\n", kind.name.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::vector<Kind> kinds = {
      {"docx", {"officeparser", "mammoth"}, bench::docx_cli_peers()},
      {"xlsx", {"officeparser"}, bench::xlsx_cli_peers()},
      {"pptx", {"officeparser"}, {}},
      {"odt", {"officeparser"}, bench::odt_cli_peers()},
  };
  test::Subprocess sidecar = test::Subprocess::start_extractd();
  if (!sidecar.running()) return 1;

  std::printf("peer table: the sidecar against each peer over the same corpus files, in this run\n");
  std::printf("(sidecar and Node peers: each file's best of %d passes after a warm-up; command-line peers: one run "
              "per file; ms summed over the files both converted)\n\n",
              passes);
  std::printf("%-5s %-13s %-19s %9s %11s %11s %9s\n", "kind", "peer", "runs as", "files", "peer ms", "sidecar ms",
              "ratio");
  for (const Kind& kind : kinds) {
    const std::vector<std::string> files = bench::corpus_files(kind.name, kind.name);
    const Times ours = sidecar_times(sidecar, files, kind.name, passes);
    std::vector<PeerRun> peers;
    for (const std::string& peer : kind.node_peers) peers.push_back(node_peer(peer, files, passes));
    for (const bench::Peer& peer : kind.cli_peers) peers.push_back(cli_peer(peer, files));
    print_kind(kind, files.size(), ours, peers);
  }
  sidecar.close_stdin();
  (void)sidecar.wait_exit();
  return 0;
}
