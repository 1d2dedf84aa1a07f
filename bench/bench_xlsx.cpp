// Workbook extraction through the library against `xlsx2csv` and openpyxl in
// read-only mode (the Debian python3 with python3-openpyxl), all in the same
// run: on a generated workbook of 1,000,000 cells (shared strings, numbers,
// dates and a shared-formula column), with and without a 10,000-unit budget,
// and over the xlsx corpus. Also the peak memory of one extraction of the
// generated workbook, measured in a fresh process.
//
//   bench_xlsx            the whole run
//   bench_xlsx --peak F   (internal) extracts F once and prints its peak RSS
//   bench_xlsx --write F  (internal) writes the generated workbook to F

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "cli_peers.hpp"
#include "peer_table.hpp"
#include "extract/xlsx/xlsx.hpp"
#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

// The count feeds the sheet's dimension, the shared formula's range D1:D250000 and the printed
// cell total (250000 * 4 = 1,000,000), so changing it here keeps the three in agreement.
constexpr int kRows = 250000;  // four cells each
constexpr uint64_t kBudget = 10000;

// Opens, verifies and extracts anew on each call, so a time taken around it includes the
// verification of the archive. Any failing stage gives false, and so does an empty text: a run
// that extracted nothing must not pass as a fast one. Without a second argument the extraction has
// no budget.
bool extract_ok(const std::string& path, std::optional<uint64_t> budget = std::nullopt) {
  const CancelFlag cancel{false};
  auto opened = File::open_read(path);
  if (!opened) return false;
  auto archive = open_and_verify(std::move(opened.value()), ZipLimits::standard(), cancel);
  if (!archive) return false;
  auto text = extract_xlsx(archive.value(), TextBudget{budget, std::nullopt}, cancel);
  return text.ok() && !text.value().empty();
}

// ---- The generated workbook ---------------------------------------------

constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves both as the namespace bound to the r prefix and as the stem of the relationship types, as
// in kRelNs + "/styles".
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// What the peers need to open the package: content types and complete
// style tables.
constexpr const char* kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/xl/sharedStrings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";
// The order of the cellXfs entries matters: a cell's s attribute is an index into them. Index 0 is
// the plain format that cells without s get, and index 1 has numFmtId 14, a built-in date format,
// which column C selects with s="1". Swapping the two would turn the dates into plain numbers and
// the other columns into dates.
constexpr std::string_view kStyleBody =
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>";

// The trailing index makes each entry distinct even when two random words coincide, so the table
// holds exactly count different strings.
std::string shared_strings(std::mt19937& rng, int count) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + std::string(kMainNs) + "\">";
  for (int i = 0; i < count; ++i) {
    std::string word;
    // The remainder runs from 0 to 11, so a word has 4 to 15 letters.
    const size_t length = 4 + rng() % 12;
    for (size_t j = 0; j < length; ++j) word.push_back(static_cast<char>('a' + rng() % 26));
    xml += "<si><t>" + word + " " + std::to_string(i) + "</t></si>";
  }
  return xml + "</sst>";
}

// Column A a shared string, B a number, C a date, D a shared formula whose
// dependents carry no cached value (so each one is shifted).
std::string sheet_xml(std::mt19937& rng, int strings) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + std::string(kMainNs) +
                    "\" xmlns:r=\"" + std::string(kRelNs) + "\"><dimension ref=\"A1:D" + std::to_string(kRows) +
                    "\"/><sheetData>";
  // A row with six-digit numbers takes about 180 bytes, so 200 per row (50,000,000 in all) holds
  // the whole sheet without the string having to grow and copy itself on the way.
  xml.reserve(static_cast<size_t>(kRows) * 200);
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    xml += "<row r=\"" + n + "\" spans=\"1:4\">";
    // With t="s" the value is an index into the shared string table, not text. It stays below
    // strings, so the table must have at least that many entries.
    xml += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(rng() % strings) + "</v></c>";
    // The fraction is not padded: a remainder of 7 after 12 gives 12.7, not 12.07. Values run from
    // 0.0 to 99999.99.
    xml += "<c r=\"B" + n + "\"><v>" + std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100) + "</v></c>";
    // Dates are stored as day serials, here 40000 to 47999, which fall between 2009 and 2031. Only
    // the style index tells a reader that the number is a date.
    xml += "<c r=\"C" + n + "\" s=\"1\"><v>" + std::to_string(40000 + rng() % 8000) + "</v></c>";
    // The first row carries the formula text and the range it covers; the others name only the
    // group, si="0". A reader has to derive theirs by moving the relative references down, so D7
    // stands for B7*2+C7.
    if (r == 1) {
      xml += "<c r=\"D1\"><f t=\"shared\" ref=\"D1:D" + std::to_string(kRows) + "\" si=\"0\">B1*2+C1</f></c>";
    } else {
      xml += "<c r=\"D" + n + "\"><f t=\"shared\" si=\"0\"/></c>";
    }
    xml += "</row>";
  }
  return xml + "</sheetData></worksheet>";
}

// The package as it goes to disk, with the one size that can't be read off the compressed bytes.
struct GeneratedWorkbook {
  std::string archive;
  // Length of the sheet XML before compression. The memory target in main is a multiple of it,
  // because the archive's own size says little about what an extraction has to inflate.
  uint64_t largest_part_bytes = 0;
};

// The fixed seed gives the same build the same workbook on each run, so timings can be compared.
// The sheet and the strings draw from one generator in turn, so reordering these calls changes the
// contents of both.
GeneratedWorkbook generate_workbook() {
  std::mt19937 rng(11);
  // This 5000 must match the count given to shared_strings below. A larger value here would make
  // cells point past the end of the table.
  const std::string sheet = sheet_xml(rng, 5000);
  test::ZipWriter writer;
  writer.add("[Content_Types].xml", kContentTypes);
  // Targets in this part are relative to the package root, while those in
  // xl/_rels/workbook.xml.rels are relative to xl/, hence "worksheets/sheet1.xml" there without
  // the xl/ prefix.
  writer.add("_rels/.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
             "</Relationships>");
  writer.add("xl/workbook.xml", "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) +
                                    "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // rId1 has to match the r:id of the sheet element in workbook.xml, which is how the sheet named
  // Data finds its part.
  writer.add("xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelNs) + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"" + std::string(kRelNs) + "/styles\" Target=\"styles.xml\"/>"
             "<Relationship Id=\"rId3\" Type=\"" + std::string(kRelNs) + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
             "</Relationships>");
  writer.add("xl/styles.xml", "<styleSheet xmlns=\"" + std::string(kMainNs) + "\">" + std::string(kStyleBody) +
                                  "</styleSheet>");
  writer.add("xl/sharedStrings.xml", shared_strings(rng, 5000));
  writer.add("xl/worksheets/sheet1.xml", sheet);
  return GeneratedWorkbook{writer.finish(), sheet.size()};
}

// Runs in a process that has neither generated the workbook nor run a benchmark, so the peak it
// prints, in KiB, belongs to the extraction. A failed extraction prints no figure and exits with
// 1.
int peak_child(const char* path) {
  if (!extract_ok(path)) return 1;
  std::printf("%ld\n", bench::own_peak_kib());
  return 0;
}

// Prints how many times longer the peer took: 0.5 s for the library and 10 s for the peer give
// 20.0x. If either time is missing, or the library's is zero, it prints nothing.
void print_ratio(const char* what, std::optional<double> library, std::optional<double> peer) {
  if (library && peer && *library > 0) std::printf("%s: %.1fx\n", what, *peer / *library);
}

}  // namespace

int main(int argc, char** argv) {
  // Both internal modes are handled before any benchmark setup. The child for --peak must not
  // reach the generation below, whose strings would count in its peak.
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak_child(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--write") {
    // (internal) keeps a copy of the generated workbook, to try the peers by hand
    const std::string archive = generate_workbook().archive;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the process returns.
    std::ofstream(argv[2], std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
    return 0;
  }
  benchmark::Initialize(&argc, argv);

  // The order of this list matters: the summary below takes entry 0 as xlsx2csv and entry 1 as
  // openpyxl.
  const std::vector<bench::Peer> peer_list = bench::xlsx_cli_peers();
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(test::corpus_path("xlsx"))) files.push_back(item.path().string());
  // Directory iteration has no specified order; sorting gives the same order of benchmarks on each
  // run.
  std::sort(files.begin(), files.end());
  bench::register_corpus(files, [](const std::string& path) { return extract_ok(path); }, peer_list);

  const GeneratedWorkbook generated = generate_workbook();
  // Has to stay alive to the end of main: the benchmarks open the file by path, and so does the
  // child that measures the peak after them.
  const test::TempFile large(generated.archive, ".xlsx");
  const std::string large_path = large.path();
  // Registered like a corpus file, under its temporary file's name.
  const std::string large_name = fs::path(large_path).filename().string();
  // Registered apart from files, which is also what the peer summary receives, so the generated
  // workbook stays out of the corpus table and gets its own lines below.
  bench::register_corpus({large_path}, [](const std::string& path) { return extract_ok(path); }, peer_list);
  benchmark::RegisterBenchmark("library/large_budget",
                               [large_path](benchmark::State& state) {
                                 for (auto _ : state) {
                                   if (!extract_ok(large_path, kBudget)) state.SkipWithError("extraction failed");
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20);

  // The budgeted extraction alone, on an archive opened once: the archive's
  // verification inflates the whole sheet once whatever the budget.
  auto opened = File::open_read(large_path);
  if (!opened) return 1;
  // This archive is verified once, outside any timing. The extract-only benchmark keeps a pointer
  // to it, so it has to outlive RunSpecifiedBenchmarks, as a local of main does.
  auto archive = open_and_verify(std::move(opened.value()), ZipLimits::standard(), CancelFlag{false});
  if (!archive) return 1;
  ZipArchive* shared_archive = &archive.value();
  benchmark::RegisterBenchmark("library/large_budget_extract_only",
                               [shared_archive](benchmark::State& state) {
                                 const CancelFlag cancel{false};
                                 for (auto _ : state) {
                                   auto text = extract_xlsx(*shared_archive, TextBudget{kBudget, std::nullopt}, cancel);
                                   if (!text) state.SkipWithError("extraction failed");
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(50);
  benchmark::RegisterBenchmark("library/large_open_only",
                               [large_path](benchmark::State& state) {
                                 const CancelFlag cancel{false};
                                 for (auto _ : state) {
                                   // The file is opened again in each iteration because
                                   // open_and_verify takes it by move and leaves nothing to reuse.
                                   auto file = File::open_read(large_path);
                                   if (!file || !open_and_verify(std::move(file.value()), ZipLimits::standard(), cancel)) {
                                     state.SkipWithError("open failed");
                                   }
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5);

  bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bench::print_peer_summary(reporter, files, {"library", "xlsx2csv", "openpyxl"},
                            {true, peer_list[0].present, peer_list[1].present});

  std::printf("\ngenerated workbook: %d cells, %.1f MB archive, sheet part %.1f MB inflated\n", kRows * 4,
              static_cast<double>(generated.archive.size()) / (1 << 20),
              static_cast<double>(generated.largest_part_bytes) / (1 << 20));
  // The lookups use the exact names given at registration. Each result is optional, and an absent
  // one drops its own line from the report instead of printing a zero.
  const auto library = reporter.seconds("library/" + large_name);
  const auto budgeted = reporter.seconds("library/large_budget");
  if (library) std::printf("library: %.1f ms unbudgeted\n", *library * 1000);
  if (budgeted) std::printf("library with maxChars %llu, opening included: %.2f ms\n",
                            static_cast<unsigned long long>(kBudget), *budgeted * 1000);
  if (const auto alone = reporter.seconds("library/large_budget_extract_only")) {
    std::printf("extract_xlsx with maxChars %llu on the opened archive: %.2f ms (target < 5 ms)\n",
                static_cast<unsigned long long>(kBudget), *alone * 1000);
  }
  if (const auto open = reporter.seconds("library/large_open_only")) {
    std::printf("open_and_verify of the archive alone: %.2f ms\n", *open * 1000);
  }
  print_ratio("xlsx2csv / library", library, reporter.seconds("xlsx2csv/" + large_name));
  print_ratio("openpyxl / library", library, reporter.seconds("openpyxl/" + large_name));
  std::printf("(target: at least 20x against the faster peer)\n");

  // The path is quoted because it becomes part of a command line. The child measures itself, since
  // this process has by now held the generated workbook and run all the benchmarks.
  const long peak_kib = bench::peak_kib_of_child("--peak " + bench::quoted(large.path()));
  // Three times the inflated sheet plus 16 MiB: a sheet of 40 MiB would give 3 * 40 + 16 = 136.
  // The result is only printed beside the measurement; exceeding it doesn't change the exit code.
  const double target_mib = 3.0 * static_cast<double>(generated.largest_part_bytes) / (1 << 20) + 16;
  if (peak_kib > 0) {
    std::printf("peak memory of one extraction: %.1f MB (target <= %.1f MB)\n", static_cast<double>(peak_kib) / 1024,
                target_mib);
  } else {
    std::printf("peak memory: the measuring process failed\n");
  }
  benchmark::Shutdown();
  return 0;
}
