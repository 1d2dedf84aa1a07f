// XML reading speed on a generated 50 MB WordprocessingML-like part: a bare
// pull-parser event scan and parse_xml_tree, each as MB/s and as a share of
// a memchr('<') pass over the same bytes measured in the same run, plus the
// tree's memory as a multiple of the input (peak during the parse, counted by
// a counting operator new, and what the finished tree keeps).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"
#include "support/alloc_counter.hpp"

namespace {

// Appends whole blocks until the target is reached, so the result runs over by at most one block
// and the closing tags. The output depends only on the target size.
std::string make_document(size_t target_bytes) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>";
  // The extra 4096 bytes take the last block and the closing tags, so the string doesn't
  // reallocate near the end.
  xml.reserve(target_bytes + 4096);
  // The accented words bring in multi-byte UTF-8, and the &amp; entry gives the parser references
  // to decode.
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                         "elit", "sed", "do", "eiusmod", "tempor", "caf\xC3\xA9", "&amp;", "na\xC3\xAFve"};
  unsigned seed = 12345;
  auto next = [&seed] {
    // Unsigned arithmetic wraps, so the sequence is the same wherever unsigned has 32 bits. The
    // result comes from bits 16 to 30, giving 0 to 32767, because the low bits of such a generator
    // repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  size_t para = 0;
  while (xml.size() < target_bytes) {
    ++para;
    // Each 50th block is a table and takes precedence over the heading test below: block 49 is a
    // heading, block 350 divides by both 50 and 7 and becomes a table.
    if (para % 50 == 0) {
      xml += "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
      for (int row = 0; row < 3; ++row) {
        xml += "<w:tr>";
        for (int cell = 0; cell < 3; ++cell) {
          xml += "<w:tc><w:tcPr><w:tcW w:w=\"3005\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>cell ";
          xml += std::to_string(row * 3 + cell);
          xml += "</w:t></w:r></w:p></w:tc>";
        }
        xml += "</w:tr>";
      }
      xml += "</w:tbl>";
      continue;
    }
    xml += "<w:p w:rsidR=\"00A77B3E\" w:rsidRDefault=\"00A77B3E\">";
    if (para % 7 == 0) xml += "<w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr>";
    int runs = 1 + static_cast<int>(next() % 4);
    for (int r = 0; r < runs; ++r) {
      xml += "<w:r>";
      if (next() % 3 == 0) xml += "<w:rPr><w:b/><w:sz w:val=\"24\"/></w:rPr>";
      xml += "<w:t xml:space=\"preserve\">";
      // From 3 to 14 words per run, and 1 to 4 runs per paragraph from the draw above.
      int count = 3 + static_cast<int>(next() % 12);
      for (int w = 0; w < count; ++w) {
        xml += words[next() % (sizeof words / sizeof words[0])];
        xml += ' ';
      }
      xml += "</w:t></w:r>";
    }
    xml += "</w:p>\n";
  }
  xml += "</w:body></w:document>";
  return xml;
}

// Built on the first call and then shared by all the benchmarks. Each of them calls it before its
// timing loop, so generation is not timed, nor counted in the tree's memory.
const std::string& document() {
  static const std::string doc = make_document(50u * 1024 * 1024);
  return doc;
}

// Seconds of one memchr('<') pass, the floor any scanner pays.
double memchr_seconds(const std::string& xml) {
  auto start = std::chrono::steady_clock::now();
  size_t hits = 0;
  const char* p = xml.data();
  const char* end = p + xml.size();
  // After a hit on the last byte, p equals end and the length is 0, for which memchr returns null
  // and the loop ends. Stepping p past each hit is what keeps the search from finding the same
  // byte again.
  while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)))) != nullptr) {
    ++hits;
    ++p;
  }
  benchmark::DoNotOptimize(hits);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Must be called after the timing loop, when the iteration count is final and the memchr passes no
// longer add to the measured time.
void report_speed(benchmark::State& state, const std::string& xml) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
  double mb = static_cast<double>(xml.size()) / (1024.0 * 1024.0);
  // The counter receives the total MB over all iterations, and kIsRate divides it by the elapsed
  // time.
  state.counters["MB/s"] = benchmark::Counter(mb * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  // Best of three so a cold pass does not flatter the ratio.
  double base = memchr_seconds(xml);
  for (int i = 0; i < 2; ++i) base = std::min(base, memchr_seconds(xml));
  state.counters["memchr_MB/s"] = mb / base;
}

void BM_EventScan(benchmark::State& state) {
  const std::string& xml = document();
  for (auto _ : state) {
    // A parser is used up once it reaches the end, so each iteration needs its own.
    tessel::XmlPullParser parser(xml);
    size_t events = 0;
    for (;;) {
      tessel::XmlEvent ev = parser.next();
      if (ev.kind == tessel::XmlEventKind::Eof || ev.kind == tessel::XmlEventKind::Error) break;
      ++events;
    }
    benchmark::DoNotOptimize(events);
  }
  report_speed(state, xml);
}

// The scan a streaming extractor does: local names, one attribute lookup per
// tag, and text with references decoded.
void BM_EventScanWithText(benchmark::State& state) {
  const std::string& xml = document();
  for (auto _ : state) {
    tessel::XmlPullParser parser(xml);
    std::string text;
    size_t styles = 0;
    for (;;) {
      tessel::XmlEvent ev = parser.next();
      if (ev.kind == tessel::XmlEventKind::Eof || ev.kind == tessel::XmlEventKind::Error) break;
      // A self-closing tag arrives as Empty, not Start. The generated pStyle elements are all
      // written that way, so testing Start alone would count none.
      if (ev.kind == tessel::XmlEventKind::Start || ev.kind == tessel::XmlEventKind::Empty) {
        if (ev.local_name() == "pStyle" && tessel::attr_value(ev, "w:val")) ++styles;
      } else {
        tessel::append_event_text(text, ev);
      }
      // Dropping the text past 1 MiB keeps the buffer small, so the benchmark measures decoding
      // and appending more than the growth of one huge string.
      if (text.size() > (1u << 20)) text.clear();
    }
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(styles);
  }
  report_speed(state, xml);
}

void BM_Tree(benchmark::State& state) {
  const std::string& xml = document();
  size_t peak = 0;
  size_t kept = 0;
  for (auto _ : state) {
    // Each iteration overwrites peak and kept, so the counters report the last parse, not a sum.
    peak = tessel::test::peak_bytes_during([&] {
      const size_t before = tessel::test::alloc_counter().current.load();
      auto doc = tessel::parse_xml_tree(xml, state.range(0) != 0);
      if (!doc.ok()) state.SkipWithError("parse failed");
      // Read while doc is still alive: the difference from before is what the finished tree holds.
      // After the lambda returns, the tree would be freed and the difference lost.
      kept = tessel::test::alloc_counter().current.load() - before;
      benchmark::DoNotOptimize(doc);
    });
  }
  report_speed(state, xml);
  // A multiple of the input: a peak of 150 MB on the 50 MB document reads as 3.
  state.counters["peak_x_input"] = static_cast<double>(peak) / static_cast<double>(xml.size());
  state.counters["kept_x_input"] = static_cast<double>(kept) / static_cast<double>(xml.size());
}

BENCHMARK(BM_EventScan)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_EventScanWithText)->Unit(benchmark::kMillisecond)->MinTime(0.5);
// The argument becomes the second parameter of parse_xml_tree, so the tree is measured once with
// false and once with true.
BENCHMARK(BM_Tree)->Arg(0)->Arg(1)->ArgName("strict")->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
