// PowerPoint extraction over the pptx corpus and over a generated 500-slide
// deck with speaker notes and comments, each against a bare inflate of the
// same archive's entries in the same run; plus the peak memory of one
// extraction of the generated deck, measured in a fresh process.
//
//   bench_pptx            the whole run
//   bench_pptx --peak F   (internal) extracts F once and prints its peak RSS
//   bench_pptx --idle F   (internal) prints the peak RSS of a start alone

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "corpus_run.hpp"
#include "extract/dispatch.hpp"
#include "extract/pptx/pptx.hpp"
#include "platform/inflate.hpp"
#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

// Sets the size of the whole deck: generated_deck adds four entries for each slide and six shared
// ones, so 500 slides make an archive of 2006 entries.
constexpr int kSlides = 500;
// Ends in a slash so that rels can append a short type name such as "slide" or "comments" to get
// the full relationship type.
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// ---- The generated deck ---------------------------------------------------

class Words {
 public:
  // The fixed seed gives the same 3000-word vocabulary on each run, so timings of different runs
  // are over the same kind of text. The generator is reduced with % instead of a standard
  // distribution, whose results may differ between library implementations. The vocabulary may
  // hold duplicates, which does no harm here.
  Words() : rng_(11) {
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      // Lengths run from 2 to 10 letters: a draw of 17 gives 2 + 17 % 9 = 10.
      const size_t length = 2 + rng_() % 9;
      for (size_t j = 0; j < length; ++j) word.push_back(static_cast<char>('a' + rng_() % 26));
      vocabulary_.push_back(word);
    }
  }
  // Draws `count` words from the vocabulary and joins them with single spaces; a count of 0 gives
  // an empty string. Each call advances the generator, so adding, removing or moving a call
  // changes all the text drawn after it.
  std::string operator()(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out.push_back(' ');
      out += vocabulary_[rng_() % vocabulary_.size()];
    }
    return out;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> vocabulary_;
};

// The text goes into the XML as it is, without escaping, so callers must pass none of the XML
// special characters. The words here are lowercase letters and spaces, and the other texts are
// slide numbers and a plain word.
std::string run(const std::string& text) {
  return "<a:r><a:rPr lang=\"en-US\" dirty=\"0\"><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill></a:rPr><a:t>" +
         text + "</a:t></a:r>";
}

// A shape as PowerPoint writes one, with `paragraphs` in its text body.
std::string shape(int id, std::string_view placeholder, const std::vector<std::string>& paragraphs) {
  // `placeholder` is ready-made XML, not a type name. The ids must differ within one part; callers
  // start at 2 because part() gives 1 to the shape tree's own group.
  std::string xml = "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"Shape " + std::to_string(id) +
                    "\"/><p:cNvSpPr><a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr>" + std::string(placeholder) +
                    "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"457200\" y=\"1600200\"/><a:ext cx=\"8229600\" "
                    "cy=\"4525963\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr><a:normAutofit/></a:bodyPr><a:lstStyle/>";
  // Each string becomes a paragraph with a single run. With no strings the text body holds no
  // paragraph at all, as for the slide image on a notes page.
  for (const std::string& text : paragraphs) xml += "<a:p><a:pPr lvl=\"0\"/>" + run(text) + "</a:p>";
  return xml + "</p:txBody></p:sp>";
}

// Slides, notes pages and layouts share this skeleton and differ only in the root element, so
// `root` is used for both the opening and the closing tag: "sld" gives p:sld around the shapes.
std::string part(std::string_view root, const std::string& shapes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<p:" + std::string(root) +
         " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree><p:nvGrpSpPr>"
         "<p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>" +
         shapes + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:" + std::string(root) + ">";
}

// Ids are handed out by position, rId1 for the first pair, rId2 for the second. Whoever refers to
// them must count the same way, so the order of the pairs matters.
std::string rels(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
  std::string xml = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int id = 1;
  for (const auto& [type, target] : type_and_target) {
    xml += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + std::string(kRelNs) + type +
           "\" Target=\"" + target + "\"/>";
  }
  return xml + "</Relationships>";
}

std::string generated_deck() {
  Words words;
  test::ZipWriter w;
  w.add("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  w.add("_rels/.rels", rels({{"officeDocument", "ppt/presentation.xml"}}));
  std::string list;
  std::vector<std::pair<std::string, std::string>> slide_rels;
  for (int n = 1; n <= kSlides; ++n) {
    const std::string name = std::to_string(n);
    // Slide ids start at 256, the lowest value the format allows, so slide 1 gets 256 and slide
    // 500 gets 755. The rId must match the position of the slide in slide_rels, which is why both
    // lists grow in the same pass.
    list += "<p:sldId id=\"" + std::to_string(255 + n) + "\" r:id=\"rId" + name + "\"/>";
    slide_rels.push_back({"slide", "slides/slide" + name + ".xml"});
    std::vector<std::string> bullets;
    // With the title, the notes and the two comments, a slide carries 4 + 48 + 35 + 18 = 105
    // generated words, or 52,500 in the whole deck.
    for (int b = 0; b < 6; ++b) bullets.push_back(words(8));
    w.add("ppt/slides/slide" + name + ".xml",
          part("sld", shape(2, "<p:ph type=\"title\"/>", {words(4)}) + shape(3, "<p:ph idx=\"1\"/>", bullets)));
    // These targets are relative to ppt/slides, hence the leading "../", while those in slide_rels
    // are relative to ppt.
    w.add("ppt/slides/_rels/slide" + name + ".xml.rels",
          rels({{"slideLayout", "../slideLayouts/slideLayout1.xml"},
                {"notesSlide", "../notesSlides/notesSlide" + name + ".xml"},
                {"comments", "../comments/comment" + name + ".xml"}}));
    // The page has an empty slide image, the body with the notes proper, and a slide number field
    // whose text is just the number.
    w.add("ppt/notesSlides/notesSlide" + name + ".xml",
          part("notes", shape(2, "<p:ph type=\"sldImg\"/>", {}) +
                            shape(3, "<p:ph type=\"body\" idx=\"1\"/>", {words(20), words(15)}) +
                            shape(4, "<p:ph type=\"sldNum\" sz=\"quarter\" idx=\"5\"/>", {name})));
    // The author ids 0 and 1 refer to the entries of commentAuthors.xml, added below.
    w.add("ppt/comments/comment" + name + ".xml",
          "<p:cmLst xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
          "<p:cm authorId=\"0\" dt=\"2024-03-01T10:00:00.000\" idx=\"1\"><p:pos x=\"10\" y=\"10\"/><p:text>" +
              words(12) + "</p:text></p:cm><p:cm authorId=\"1\" dt=\"2024-03-02T11:30:00.000\" idx=\"2\">"
              "<p:pos x=\"20\" y=\"10\"/><p:text>" + words(6) + "</p:text></p:cm></p:cmLst>");
  }
  // Can be written only after the loop, once the slide list is complete; the same holds for its
  // relationships.
  w.add("ppt/presentation.xml",
        "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p:sldIdLst>" + list +
            "</p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/></p:presentation>");
  w.add("ppt/_rels/presentation.xml.rels", rels(slide_rels));
  w.add("ppt/commentAuthors.xml",
        "<p:cmAuthorLst xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
        "<p:cmAuthor id=\"0\" name=\"Ada Lovelace\" initials=\"AL\" lastIdx=\"1\" clrIdx=\"0\"/>"
        "<p:cmAuthor id=\"1\" name=\"Charles Babbage\" initials=\"CB\" lastIdx=\"1\" clrIdx=\"1\"/></p:cmAuthorLst>");
  w.add("ppt/slideLayouts/slideLayout1.xml", part("sldLayout", shape(2, "<p:ph type=\"title\"/>", {"Layout"})));
  return w.finish();
}

// ---- What is measured -------------------------------------------------------

struct Deck {
  std::string path;
  std::vector<ZipEntryInfo> entries;
  // The sum of the sizes the archive's entries give, used only for the report.
  uint64_t inflated_bytes = 0;
};

// Verifies the archive once and keeps its entry table, so that bare_inflate can go straight to the
// data. The archive itself is dropped on return, and the benchmarks open the file again by path.
// Pass a fresh Deck: the byte count is added to, not reset. On failure the deck is left untouched.
bool open_deck(const std::string& path, Deck& deck) {
  auto file = File::open_read(path);
  if (!file) return false;
  auto archive = open_and_verify(std::move(file.value()), ZipLimits{}, CancelFlag{false});
  if (!archive) return false;
  deck.path = path;
  deck.entries = archive.value().entries();
  for (const ZipEntryInfo& e : deck.entries) deck.inflated_bytes += e.inflated_size;
  return true;
}

// Inflates every deflated entry once into one reused buffer, keeping
// nothing: the least any reader of the archive must do.
bool bare_inflate(const Deck& deck) {
  auto file = File::open_read(deck.path);
  if (!file) return false;
  std::vector<char> out(kInflatePullBytes);
  for (const ZipEntryInfo& e : deck.entries) {
    // Method 8 is deflate in the ZIP format. Directories and entries stored by other methods give
    // the inflater nothing to do.
    if (e.is_dir || e.method != 8) continue;
    RawInflater inflater(file.value(), e.data_offset, e.compressed_size);
    for (;;) {
      // Each pull overwrites the previous piece, so memory use stays at one buffer however large
      // the entry is.
      auto piece = inflater.pull(out.data(), out.size());
      if (!piece) return false;
      if (piece.value().end) break;
    }
  }
  return true;
}

bool extract_ok(const std::string& path) { return tessel::bench::extracts_text(path, "pptx"); }

// The lambdas hold the deck by reference and run only later, in RunSpecifiedBenchmarks. The deck
// must therefore stay alive and at the same address until then. The name prefixes are also the
// keys main uses to look up the times.
void register_pair(const std::string& label, const Deck& deck, int iterations) {
  benchmark::RegisterBenchmark(("inflate/" + label).c_str(),
                               [&deck](benchmark::State& state) {
                                 for (auto _ : state) {
                                   if (!bare_inflate(deck)) state.SkipWithError("inflate failed");
                                 }
                               })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)->Repetitions(3);
  benchmark::RegisterBenchmark(("extract_file/" + label).c_str(),
                               [&deck](benchmark::State& state) {
                                 for (auto _ : state) {
                                   if (!extract_ok(deck.path)) state.SkipWithError("extraction failed");
                                 }
                               })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)->Repetitions(3);
}

// The generated deck's extractor time alone: verification is timed apart.
void register_extractor(const Deck& deck) {
  benchmark::RegisterBenchmark("verify/generated",
                               [&deck](benchmark::State& state) {
                                 for (auto _ : state) {
                                   // Opened anew in each iteration because open_and_verify takes
                                   // the file over, so the time of opening is part of this figure.
                                   auto file = File::open_read(deck.path);
                                   auto archive = open_and_verify(std::move(file.value()), ZipLimits{}, CancelFlag{false});
                                   if (!archive) state.SkipWithError("open failed");
                                 }
                               })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
  benchmark::RegisterBenchmark("extract_pptx/generated",
                               [&deck](benchmark::State& state) {
                                 // Opening and verifying happen before the loop and so are not
                                 // timed; all iterations of a repetition share this one archive.
                                 auto file = File::open_read(deck.path);
                                 auto archive = open_and_verify(std::move(file.value()), ZipLimits{}, CancelFlag{false});
                                 if (!archive) {
                                   state.SkipWithError("open failed");
                                   return;
                                 }
                                 const CancelFlag cancel{false};
                                 for (auto _ : state) {
                                   auto text = extract_pptx(archive.value(), {}, {}, cancel);
                                   // Two checks: the call itself may fail, or it may succeed and
                                   // still carry no text.
                                   if (!text || !text.value()) state.SkipWithError("extraction failed");
                                   benchmark::DoNotOptimize(text);
                                 }
                               })
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);
}

// Peak resident memory of one extraction in a fresh process of this program,
// in KiB: the child extracts the deck, then prints its own high-water mark
// (VmHWM), which, unlike the rusage of a spawned child, never counts this
// large parent's pages from before the exec.
long peak_kib_of(const std::string& mode, const std::string& path) {
  // Resolved here, not in the command: popen runs a shell, and there /proc/self/exe would name the
  // shell.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  FILE* child = popen(("'" + self + "' " + mode + " '" + path + "'").c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  // pclose waits for the child and returns its exit status. A child that failed makes the result
  // -1 even if it printed a number.
  if (pclose(child) != 0) return -1;
  return kib;
}

// Runs in the child process started by peak_kib_of. Extraction has to come before the status file
// is read, or the mark would not include it. Without `extract` the path is ignored and the figure
// is that of a bare start.
int report_peak(bool extract, const char* path) {
  if (extract && !extract_ok(path)) return 1;
  std::ifstream status("/proc/self/status");
  // Reads the file word by word until the label turns up; from "VmHWM: 51200 kB" the next read
  // takes 51200.
  for (std::string key; status >> key;) {
    if (key != "VmHWM:") continue;
    long kib = -1;
    status >> kib;
    std::printf("%ld\n", kib);
    return 0;
  }
  return 1;
}

// A benchmark without a time, for example one filtered out on the command line, counts as 0, so
// the ratios below have to guard against dividing by it.
double ms(const tessel::bench::BestTimeReporter& reporter, const std::string& name) {
  return reporter.seconds(name).value_or(0) * 1000;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before any benchmark is set up or deck loaded, so that the child's peak holds only the
  // start and, with --peak, the extraction.
  if (argc == 3 && std::string(argv[1]) == "--peak") return report_peak(true, argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--idle") return report_peak(false, argv[2]);
  benchmark::Initialize(&argc, argv);

  std::vector<Deck> corpus;
  for (const auto& item : fs::directory_iterator(test::corpus_path("pptx"))) {
    // Declared inside the loop because open_deck needs a fresh one for each file. Files that fail
    // to open or verify are left out of the corpus.
    Deck deck;
    if (item.path().extension() == ".pptx" && open_deck(item.path().string(), deck)) corpus.push_back(deck);
  }
  // Directory order is unspecified, so sorting keeps the rows in the same order from run to run.
  std::sort(corpus.begin(), corpus.end(), [](const Deck& a, const Deck& b) { return a.path < b.path; });
  // Registration must wait until the vector is filled and sorted, since growing or reordering it
  // would invalidate the references the benchmarks keep.
  for (const Deck& deck : corpus) register_pair(fs::path(deck.path).filename().string(), deck, 5);

  const std::string bytes = generated_deck();
  // The process id keeps runs at the same time from writing to each other's file.
  const std::string path = (fs::temp_directory_path() / ("tessel-bench-pptx-" + std::to_string(getpid()) + ".pptx")).string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before open_deck reads it.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  Deck generated;
  if (!open_deck(path, generated)) return 1;
  register_pair("generated", generated, 10);
  register_extractor(generated);

  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  double corpus_inflate = 0;
  double corpus_extract = 0;
  for (const Deck& deck : corpus) {
    // Must be built exactly as the label given to register_pair, or the lookup finds no time.
    const std::string name = fs::path(deck.path).filename().string();
    corpus_inflate += ms(reporter, "inflate/" + name);
    corpus_extract += ms(reporter, "extract_file/" + name);
  }
  std::printf("\ncorpus: %zu decks, extract_file %.2f ms in all, bare inflate %.2f ms, ratio %.2f\n", corpus.size(),
              corpus_extract, corpus_inflate, corpus_inflate > 0 ? corpus_extract / corpus_inflate : 0);

  const double inflate = ms(reporter, "inflate/generated");
  const double file = ms(reporter, "extract_file/generated");
  const double verify = ms(reporter, "verify/generated");
  const double extractor = ms(reporter, "extract_pptx/generated");
  // Megabytes here are 1 << 20 bytes, so 2,097,152 bytes print as 2.0.
  std::printf("generated deck: %d slides with notes and comments, %.1f MB archive, %.1f MB inflated\n", kSlides,
              static_cast<double>(bytes.size()) / (1 << 20), static_cast<double>(generated.inflated_bytes) / (1 << 20));
  // The two parts come from separate benchmarks, so their sum only approximates the extract_file
  // time.
  std::printf("  extract_file %.2f ms (target < 100 ms): verification %.2f ms + extraction %.2f ms\n", file, verify,
              extractor);
  if (inflate > 0) {
    // The first ratio leaves verification out and the second includes it: with 10 ms of inflate,
    // 25 ms of extraction and 40 ms for extract_file they are 2.50 and 4.00.
    std::printf("  bare inflate %.2f ms; extraction / bare inflate %.2f (target <= 3), extract_file / bare inflate %.2f\n",
                inflate, extractor / inflate, file / inflate);
  }
  // Both children run before the deck is removed, as the --peak one has to read it. The difference
  // between them is what the extraction adds to the program's own footprint.
  const long idle = peak_kib_of("--idle", path);
  const long peak = peak_kib_of("--peak", path);
  if (peak > 0 && idle > 0) {
    std::printf("  peak memory of one extract_file: %.1f MB (%.1f MB above an idle start of this program)\n",
                static_cast<double>(peak) / 1024, static_cast<double>(peak - idle) / 1024);
  } else {
    std::printf("  peak memory: the measuring process failed\n");
  }
  std::error_code ignored;
  // The overload with an error code does not throw for a file that cannot be removed, so the run
  // still ends normally.
  fs::remove(path, ignored);
  benchmark::Shutdown();
  return 0;
}
