// The answer encoder: an "ok" extraction's text made into its JSON line, by
// the byte-by-byte encoder the sidecar used before (kept in the test kit) and
// by today's 16-byte scan, on the same texts in the same run: prose as the
// document readers give it, East Asian prose, a table as the CSV reader
// gives it, and the text of every corpus document as one answer each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "corpus_run.hpp"
#include "protocol.hpp"
#include "support/reference_encoder.hpp"

using namespace tessel;

namespace {

// 32 << 20 is 33,554,432 bytes, the least size of each generated text.
constexpr size_t kTextBytes = 32 << 20;

// Appends whole pieces until the text reaches kTextBytes, so no UTF-8 character is cut and the
// overshoot is less than one piece. The 256 spare bytes hold that overshoot without a reallocation
// while each piece stays under 256 bytes. The list must not be empty, as its size is the divisor
// of the remainder.
std::string repeat_to_size(const std::vector<std::string>& pieces) {
  std::string text;
  text.reserve(kTextBytes + 256);
  // The standard fixes this generator's output, so seed 5 picks the same pieces on each run.
  std::mt19937 rng(5);
  while (text.size() < kTextBytes) text += pieces[rng() % pieces.size()];
  return text;
}

std::string prose() {
  return repeat_to_size({
      "# Quarterly report\n\n",
      "The committee reviewed the \"North region\" figures and approved the revised forecast for 2024. ",
      "Shipping delays (see Appendix B) affected 12% of orders; the backlog is expected to clear by March.\n\n",
      "- Revenue: up 4.2% on the previous quarter\n- Costs: flat\n",
      "Row A | Row B | Row C\n",
      "Crème brûlée, naïve café, Ærøskøbing and Łódź appear in the customer list.\n",
  });
}

// Nearly every character here takes three UTF-8 bytes, and little but the line ends needs
// escaping.
std::string east_asian() {
  return repeat_to_size({
      "東京都庁の会議では、新しい計画について議論が行われました。詳細は資料３を参照してください。\n",
      "北京和上海的研究人员发表了关于人工智能的新论文，引起了广泛关注。\n",
      "한국어 문서에서도 검색이 잘 되어야 합니다.\n",
  });
}

// Each row has tabs and a line end to escape, and some add quotes or backslashes, so escapes come
// far more often than in the prose.
std::string table() {
  return repeat_to_size({
      "2024-01-15\tINV-10442\tAcme \"Widgets\" Ltd\t1,250.00\tpaid\n",
      "2024-01-16\tINV-10443\tNorthwind\t980.50\tpending\n",
      "2024-01-17\tINV-10444\tC:\\share\\orders\t12.00\tvoid\n",
  });
}

// Every corpus document that gives text, as the sidecar extracts it.
std::vector<std::string> corpus_texts() {
  std::vector<std::string> texts;
  const CancelFlag never{false};
  const std::pair<const char*, const char*> kinds[] = {{"docx", "docx"}, {"xlsx", "xlsx"}, {"pptx", "pptx"},
                                                       {"odt", "odt"},   {"epub", "epub"}, {"xmind", "xmind"},
                                                       {"doc", "doc"},   {"ppt", "ppt"},   {"text", ""}};
  for (const auto& [folder, ext] : kinds) {
    for (const std::string& path : bench::corpus_files(folder, ext)) {
      // "a/b.csv" gives "csv". The ending is taken from the path because the "text" folder has no
      // single extension of its own.
      const std::string file_ext = path.substr(path.rfind('.') + 1);
      auto result = extract_file(path, file_ext, ExtractOptions{}, never);
      if (!result) continue;
      // Answers of other kinds are dropped, so the std::get<ExtractOk> calls further down find the
      // type they need.
      if (const auto* ok = std::get_if<ExtractOk>(&*result)) texts.push_back(ok->text);
    }
  }
  return texts;
}

// A failed result_json still gives a line, the error response. That line would differ from the
// reference, and the check in main would stop the run.
std::string line_today(const std::string& id, const ExtractResult& answer) {
  auto result = result_json(answer);
  return encode_response(result ? success(id, std::move(result).value()) : result.error().to_response(id));
}

std::string line_before(const std::string& id, const ExtractResult& answer) {
  return test::reference_extract_ok_line(id, std::get<ExtractOk>(answer));
}

using Encoder = std::string (*)(const std::string&, const ExtractResult&);

// The texts come by pointer so that registering a benchmark copies no 32 MB strings; the vector
// must outlive the run. Bytes are counted on the input text, not on the longer JSON, so both
// encoders are rated on the same figure.
void encode_all(benchmark::State& state, const std::vector<ExtractResult>* texts, Encoder encoder) {
  size_t bytes = 0;
  for (const ExtractResult& answer : *texts) bytes += std::get<ExtractOk>(answer).text.size();
  for (auto _ : state) {
    for (const ExtractResult& answer : *texts) {
      // The line is built and freed in each round, so its allocation is part of the time for both
      // encoders.
      std::string line = encoder("request-17", answer);
      benchmark::DoNotOptimize(line);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

struct Input {
  std::string name;
  std::vector<ExtractResult> texts;
  size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<Input> inputs;
  inputs.push_back({"prose", {ExtractOk{prose(), std::nullopt}}});
  inputs.push_back({"east asian", {ExtractOk{east_asian(), std::nullopt}}});
  inputs.push_back({"table", {ExtractOk{table(), std::nullopt}}});
  Input corpus{"corpus", {}};
  for (std::string& text : corpus_texts()) corpus.texts.push_back(ExtractOk{std::move(text), std::nullopt});
  // All inputs must be in the vector before the next loop registers pointers to their texts: a
  // later push_back could move the elements and leave those pointers dangling.
  inputs.push_back(std::move(corpus));
  for (Input& input : inputs) {
    for (const ExtractResult& answer : input.texts) {
      input.bytes += std::get<ExtractOk>(answer).text.size();
      // Both encoders must give identical lines before anything is timed, since a speed ratio
      // means nothing between different outputs.
      if (line_today("request-17", answer) != line_before("request-17", answer)) {
        std::fprintf(stderr, "the encoders disagree on %s\n", input.name.c_str());
        return 1;
      }
    }
    benchmark::RegisterBenchmark(("byte_by_byte/" + input.name).c_str(), encode_all, &input.texts,
                                 &line_before)
        ->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3);
    benchmark::RegisterBenchmark(("scan16/" + input.name).c_str(), encode_all, &input.texts, &line_today)
        ->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3);
  }
  bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nanswer encoding, text to JSON line (best of 3; target: 4x the byte-by-byte encoder):\n");
  std::printf("  %-11s %8s %8s %14s %14s %7s\n", "text", "answers", "MB", "before MB/s", "today MB/s", "ratio");
  for (const Input& input : inputs) {
    // A benchmark without a result, such as one left out by a filter, becomes 0 here, and the test
    // below drops its row before any division.
    const double before = reporter.seconds("byte_by_byte/" + input.name).value_or(0);
    const double today = reporter.seconds("scan16/" + input.name).value_or(0);
    if (before <= 0 || today <= 0) continue;
    const double mb = static_cast<double>(input.bytes) / 1e6;
    // With 33.6 MB taking 40 ms before and 8 ms today, the row shows about 839 and 4194 MB/s and a
    // ratio of 5.00x.
    std::printf("  %-11s %8zu %8.1f %14.0f %14.0f %6.2fx\n", input.name.c_str(), input.texts.size(), mb, mb / before,
                mb / today, before / today);
  }
  benchmark::Shutdown();
  return 0;
}
