// Word extraction through the library against the command-line converters
// `pandoc -t plain` and `docx2txt` over the corpus, all in the same run; and
// on a generated 20 MB document, extraction against a bare inflate of the
// same archive's entries, plus the peak memory of one extraction measured in
// a fresh process.
//
//   bench_docx            the whole run
//   bench_docx --peak F   (internal) extracts F once and prints its peak RSS

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extract/dispatch.hpp"
#include "support/paths.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"
#include "best_time.hpp"
#include "corpus_run.hpp"
#include "cli_peers.hpp"
#include "peer_table.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using tessel::bench::own_peak_kib;
using tessel::bench::quoted;

namespace {

// The size aimed at for the compressed archive, 20,971,520 bytes; the XML inside is larger by the
// compression ratio.
constexpr uint64_t kTargetArchiveBytes = 20ull << 20;

bool extract_ok(const std::string& path) { return tessel::bench::extracts_text(path, "docx"); }

// ---- The generated document ---------------------------------------------

std::string random_words(std::mt19937& rng, const std::vector<std::string>& vocabulary, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(' ');
    out += vocabulary[rng() % vocabulary.size()];
  }
  return out;
}

// Makes 4000 words of 2 to 10 lower-case letters (2 plus a remainder of 0 to 8). With letters
// only, the words can go into XML without escaping.
std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  std::vector<std::string> words;
  for (int i = 0; i < 4000; ++i) {
    std::string word;
    const size_t length = 2 + rng() % 9;
    for (size_t j = 0; j < length; ++j) word.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(word);
  }
  return words;
}

// Body XML of about `bytes`: headings, list items, plain paragraphs and
// 3x3 tables, every run wrapped as Word writes them.
std::string body_xml(size_t bytes, std::mt19937& rng) {
  const std::vector<std::string> vocabulary = make_vocabulary(rng);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  // Each run ends in a space inside its w:t, kept by xml:space="preserve", so the last word of one
  // run does not join the first of the next. Each call draws on the shared generator, so the order
  // of calls decides the text.
  const auto run = [&](size_t words) {
    return "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">" +
           random_words(rng, vocabulary, words) + " </w:t></w:r>";
  };
  // The blocks repeat in cycles of 40: one heading (0), four list items (1 to 4), one table (20)
  // and 34 plain paragraphs. The size is tested before each block, so the result exceeds `bytes`
  // by at most one block and the closing tags.
  for (size_t n = 0; xml.size() < bytes; ++n) {
    if (n % 40 == 0) {
      xml += "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr>" + run(5) + "</w:p>";
    } else if (n % 40 < 5) {
      xml += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>" + run(8) + "</w:p>";
    } else if (n % 40 == 20) {
      xml += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>";
      for (int r = 0; r < 3; ++r) {
        xml += "<w:tr>";
        for (int c = 0; c < 3; ++c) xml += "<w:tc><w:tcPr><w:tcW w:w=\"3000\"/></w:tcPr><w:p>" + run(3) + "</w:p></w:tc>";
        xml += "</w:tr>";
      }
      xml += "</w:tbl>";
    } else {
      // Two runs in one paragraph, so a reader has to join text across runs.
      xml += "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>" + run(12) + run(10) + "</w:p>";
    }
  }
  return xml + "</w:body></w:document>";
}

// Builds the document in its constructor and owns the file at path_, which exists exactly as long
// as the object does. The process id in the name keeps runs at the same time apart.
class LargeDocument {
 public:
  LargeDocument() {
    std::mt19937 rng(7);
    // Scale a sample's compression ratio up to the target archive size.
    const std::string sample = body_xml(4 << 20, rng);
    // A 4 MB sample that deflates to 1 MB gives a ratio of 4, so about 80 MB of XML is then made
    // for the 20 MB archive. The second body draws a new vocabulary from the advanced generator,
    // so the final size comes close to the target but need not match it; archive_bytes_ keeps the
    // real one.
    const double ratio = static_cast<double>(sample.size()) / static_cast<double>(test::deflate_raw(sample).size());
    const std::string xml = body_xml(static_cast<size_t>(ratio * static_cast<double>(kTargetArchiveBytes)), rng);
    main_part_bytes_ = xml.size();
    test::ZipWriter writer;
    writer.add("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    writer.add("word/document.xml", xml);
    const std::string archive = writer.finish();
    archive_bytes_ = archive.size();
    path_ = (fs::temp_directory_path() / ("tessel-bench-docx-" + std::to_string(getpid()) + ".docx")).string();
    // The temporary stream closes at the end of this statement, so the data is flushed before the
    // path is used.
    std::ofstream(path_, std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }
  ~LargeDocument() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }
  uint64_t main_part_bytes() const { return main_part_bytes_; }
  uint64_t archive_bytes() const { return archive_bytes_; }

 private:
  std::string path_;
  uint64_t main_part_bytes_ = 0;
  uint64_t archive_bytes_ = 0;
};

// Inflates every entry once into a reused buffer, keeping nothing: the
// least any reader of the archive must do.
bool bare_inflate(const std::string& path, const std::vector<ZipEntryInfo>& entries) {
  auto file = File::open_read(path);
  if (!file) return false;
  std::vector<unsigned char> input;
  std::vector<unsigned char> output(16384);
  for (const ZipEntryInfo& entry : entries) {
    // Method 8 is deflate. Directories and entries stored by another method have nothing to
    // inflate here.
    if (entry.is_dir || entry.method != 8) continue;
    input.resize(entry.compressed_size);
    auto read = file.value().read_at(entry.data_offset, input.data(), input.size());
    if (!read || read.value() != input.size()) return false;
    z_stream stream{};
    // Negative window bits select raw deflate, which is how ZIP stores it, with no zlib header or
    // checksum. The zeroed stream makes zlib use its own allocator.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(input.size());
    int status = Z_OK;
    // Each round overwrites the same 16 KB buffer: an entry of 40,000 bytes takes three rounds, of
    // 16,384, 16,384 and 7,232 bytes. Input that ends too early makes inflate return an error
    // instead of Z_OK, so the loop still ends.
    while (status == Z_OK) {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      status = inflate(&stream, Z_NO_FLUSH);
    }
    // Runs before the status is judged, so zlib's state is freed on failure too.
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return false;
  }
  return true;
}

// The two benchmark functions below take only the state, so they find the document through these
// globals. main sets both before running them, and the document must outlive the run.
const LargeDocument* g_large = nullptr;
std::vector<ZipEntryInfo> g_large_entries;

void BM_BareInflate20MB(benchmark::State& state) {
  for (auto _ : state) {
    if (!bare_inflate(g_large->path(), g_large_entries)) state.SkipWithError("inflate failed");
  }
}

void BM_Extract20MB(benchmark::State& state) {
  for (auto _ : state) {
    if (!extract_ok(g_large->path())) state.SkipWithError("extraction failed");
  }
}

// A peak of -1 means that nothing was measured.
struct Measured {
  long peak_kib = -1;
  double seconds = 0;
};

// Peak resident memory and time of one extraction, in a fresh process of
// this program. The child reports its own high-water mark: the rusage of a
// spawned child would also count this large parent's pages from before the exec.
Measured measure_extraction(const std::string& path) {
  // The link is resolved here, in this process: inside the shell that popen starts, /proc/self
  // would name another program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  FILE* child = popen((quoted(self) + " --peak " + quoted(path)).c_str(), "r");
  if (child == nullptr) return {};
  Measured measured;
  if (std::fscanf(child, "%ld %lf", &measured.peak_kib, &measured.seconds) != 2) measured.peak_kib = -1;
  // pclose waits for the child, and a failing exit status discards even numbers that were read.
  if (pclose(child) != 0) return {};
  return measured;
}

long peak_kib_of_extraction(const std::string& path) { return measure_extraction(path).peak_kib; }

// Prints the peak in KiB and then the seconds, the order in which measure_extraction scans them.
// The clock covers the extraction alone, not the start of the process.
int peak_child(const char* path) {
  const auto start = std::chrono::steady_clock::now();
  // Hostile shapes may well be refused; only a missing answer is a failure.
  const CancelFlag cancel{false};
  if (!extract_file(path, "docx", ExtractOptions{}, cancel)) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld %.4f\n", own_peak_kib(), seconds);
  return 0;
}

// Hostile shapes of about kShapeBytes inflated each, next to the generated
// ordinary document: each is extracted once in a fresh process.
constexpr size_t kShapeBytes = 100ull << 20;

using Parts = std::vector<std::pair<std::string, std::string>>;

// Each shape is a name and the parts of its archive. The contents are built in full and held
// together in this process, which is another reason to measure each extraction in a child.
std::vector<std::pair<std::string, Parts>> hostile_shapes() {
  const std::string doc_head = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  const std::string doc_tail = "</w:body></w:document>";
  const std::string rels_head = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string para = "<w:p><w:r><w:t>some words of ordinary text in a paragraph</w:t></w:r></w:p>";
  const std::string small_doc = doc_head + para + doc_tail;
  std::vector<std::pair<std::string, Parts>> shapes;
  // At 3 bytes a tag, 100 MB holds about 35 million elements that are opened and never closed.
  shapes.push_back({"unclosed <a> in document.xml.rels",
                    {{"word/document.xml", small_doc}, {"word/_rels/document.xml.rels", test::repeated_to(rels_head, "<a>", kShapeBytes)}}});
  shapes.push_back({"unclosed <a> in _rels/.rels", {{"_rels/.rels", test::repeated_to(rels_head, "<a>", kShapeBytes)}, {"x.xml", "x"}}});
  shapes.push_back({"unclosed <a> in the main part", {{"word/document.xml", test::repeated_to(doc_head, "<a>", kShapeBytes)}}});
  shapes.push_back({"open paragraphs", {{"word/document.xml", test::repeated_to(doc_head, "<w:p>", kShapeBytes)}}});
  // The byte 0x01 is not allowed in XML 1.0, so the whole text run consists of characters a reader
  // must refuse or drop.
  shapes.push_back({"control characters",
                    {{"word/document.xml", doc_head + "<w:p><w:r><w:t>" + std::string(kShapeBytes, '\x01') + "</w:t></w:r></w:p>" + doc_tail}}});
  // The three parts come to about 300 MB together, though the "part MB" column shows only the
  // largest one.
  shapes.push_back({"three 100 MB parts",
                    {{"word/document.xml", test::repeated_to(doc_head, para, kShapeBytes, doc_tail)},
                     {"word/footnotes.xml", test::repeated_to("<w:footnotes><w:footnote>", para, kShapeBytes, "</w:footnote></w:footnotes>")},
                     {"word/endnotes.xml", test::repeated_to("<w:endnotes><w:endnote>", para, kShapeBytes, "</w:endnote></w:endnotes>")}}});
  // The bare & in "R&D" is malformed XML. It comes at the very end, with the table, row, cell,
  // paragraph and run still open and 100 MB of rows already read.
  shapes.push_back({"error inside an open table",
                    {{"word/document.xml", test::repeated_to(doc_head + "<w:tbl>", "<w:tr><w:tc>" + para + "</w:tc></w:tr>", kShapeBytes, "<w:tr><w:tc><w:p><w:r><w:t>R&D")}}});
  return shapes;
}

void print_hostile_shapes(const std::string& ordinary_path, uint64_t ordinary_part_bytes) {
  std::printf("\n%-40s %10s %10s %10s\n", "shape (one extraction)", "part MB", "peak MB", "seconds");
  // The ordinary document is measured first, in the same way, as the baseline for the shapes below
  // it.
  const Measured ordinary = measure_extraction(ordinary_path);
  std::printf("%-40s %10.1f %10.1f %10.3f\n", "ordinary generated document", static_cast<double>(ordinary_part_bytes) / (1 << 20),
              static_cast<double>(ordinary.peak_kib) / 1024, ordinary.seconds);
  for (const auto& [name, parts] : hostile_shapes()) {
    test::ZipWriter writer;
    size_t largest = 0;
    for (const auto& [entry, content] : parts) {
      writer.add(entry, content);
      largest = std::max(largest, content.size());
    }
    // The file must stay until the child has read it; it belongs to this round of the loop, so
    // only one shape is on disk at a time.
    const test::TempFile file(writer.finish(), ".docx");
    // A failed measurement still gets its row, with a peak of -0.0 MB and 0.000 seconds.
    const Measured measured = measure_extraction(file.path());
    std::printf("%-40s %10.1f %10.1f %10.3f\n", name.c_str(), static_cast<double>(largest) / (1 << 20),
                static_cast<double>(measured.peak_kib) / 1024, measured.seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before anything else, so the child does one extraction and neither sets up benchmarks
  // nor builds the large document, which would raise its peak.
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak_child(argv[2]);
  benchmark::Initialize(&argc, argv);

  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(test::corpus_path("docx"))) {
    if (item.path().extension() == ".docx") files.push_back(item.path().string());
  }
  // Directory order is unspecified; sorting gives the same order on each run.
  std::sort(files.begin(), files.end());
  // At least two peers are needed, as the summary below reads peers[0] and peers[1].
  const std::vector<tessel::bench::Peer> peers = tessel::bench::docx_cli_peers();
  tessel::bench::register_corpus(files, extract_ok, peers);

  const LargeDocument large;
  g_large = &large;
  {
    auto opened = File::open_read(large.path());
    if (!opened) return 1;
    // The entry list is taken once, ahead of the timing, so the bare inflate is not charged for
    // opening and verifying the archive. The block then closes the archive and keeps only the
    // entries.
    auto archive = open_and_verify(std::move(opened.value()), ZipLimits{}, CancelFlag{false});
    if (!archive) return 1;
    g_large_entries = archive.value().entries();
  }
  benchmark::RegisterBenchmark("large/bare_inflate", BM_BareInflate20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("large/extract_file", BM_Extract20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Names and presence flags are matched by position; the library is always present, while a peer
  // may not be installed.
  tessel::bench::print_peer_summary(reporter, files, {"library", peers[0].name, peers[1].name},
                                    {true, peers[0].present, peers[1].present});

  std::printf("\ngenerated document: %.1f MB archive, main part %.1f MB inflated\n",
              static_cast<double>(large.archive_bytes()) / (1 << 20),
              static_cast<double>(large.main_part_bytes()) / (1 << 20));
  const auto inflate = reporter.seconds("large/bare_inflate");
  const auto extract = reporter.seconds("large/extract_file");
  // Either time is missing when its benchmark did not run, and the ratio is then left out.
  if (inflate && extract) {
    std::printf("extract_file / bare inflate: %.2f (target <= 2.5)\n", *extract / *inflate);
  }
  const long peak_kib = peak_kib_of_extraction(large.path());
  // Three times the inflated main part plus 16 MB: a part of 80 MB allows 256 MB.
  const double target_mib = 3.0 * static_cast<double>(large.main_part_bytes()) / (1 << 20) + 16;
  if (peak_kib > 0) {
    std::printf("peak memory of one extraction: %.1f MB (target <= %.1f MB)\n", static_cast<double>(peak_kib) / 1024,
                target_mib);
  } else {
    std::printf("peak memory: the measuring process failed\n");
  }
  // Still needs the file of `large`, which is removed only when main returns.
  print_hostile_shapes(large.path(), large.main_part_bytes());
  benchmark::Shutdown();
  return 0;
}
