// tokenize_text on 10 MB of mixed Latin and CJK text, against ICU's NFKC and
// lowercase mapping alone on the same text, measured in the same run; and
// the fixed cost of one call on a short text.
#include <benchmark/benchmark.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tokenize.hpp"
#include "best_time.hpp"

namespace {

constexpr size_t kTextBytes = 10 * 1000 * 1000;

// Paragraphs of English, Chinese, Japanese and Korean with capitals,
// punctuation, digits, accents and a few fullwidth forms, about half of the
// bytes Latin.
std::string mixed_text() {
  const char* const paragraphs[] = {
      "The Quarterly Report covers Revenue, Costs and the 2024 Outlook; see Appendix B for details.\n",
      "東京都庁の会議では、新しい計画について議論が行われました。詳細は資料３を参照してください。\n",
      "Crème brûlée and Ｆｕｌｌｗｉｄｔｈ text, don't forget snake_case_names and URLs like example.org.\n",
      "北京和上海的研究人员发表了关于人工智能的新论文，引起了广泛关注。\n",
      "한국어 문서에서도 검색이 잘 되어야 합니다. ΟΔΥΣΣΕΥΣ returned home after 10 years.\n",
  };
  std::string text;
  text.reserve(kTextBytes + 256);
  for (size_t i = 0; text.size() < kTextBytes; ++i) text += paragraphs[i % 5];
  return text;
}

const std::string& text() {
  static const std::string t = mixed_text();
  return t;
}

void tokenize_loop(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    tessel::TokenizedStrings t = tessel::tokenize_text(input);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Tokenize(benchmark::State& state) { tokenize_loop(state, text()); }

// ICU alone, UTF-8 in and out.
void BM_IcuNfkcLowerUtf8(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  for (auto _ : state) {
    std::string normalized;
    icu::StringByteSink<std::string> norm_sink(&normalized);
    nfkc->normalizeUTF8(0, text(), norm_sink, nullptr, status);
    std::string lowered;
    icu::StringByteSink<std::string> lower_sink(&lowered);
    icu::CaseMap::utf8ToLower("", 0, normalized, lower_sink, nullptr, status);
    benchmark::DoNotOptimize(lowered);
  }
  if (U_FAILURE(status)) state.SkipWithError("ICU failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

// ICU alone on UTF-16: conversion from UTF-8, normalisation and lowercase.
bool icu_nfkc_lower_utf16() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString src = icu::UnicodeString::fromUTF8(text());
  icu::UnicodeString normalized = nfkc->normalize(src, status);
  normalized.toLower(icu::Locale::getRoot());
  benchmark::DoNotOptimize(normalized);
  return U_SUCCESS(status);
}

void BM_IcuNfkcLowerUtf16(benchmark::State& state) {
  bool ok = true;
  for (auto _ : state) ok = icu_nfkc_lower_utf16() && ok;
  if (!ok) state.SkipWithError("ICU failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

// The same ICU calls on 64 KiB pieces, as the tokenizer makes them: its own
// share of ICU work, shown for comparison.
void BM_IcuNfkcLowerPieces(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  constexpr size_t kPiece = size_t{1} << 16;
  std::vector<UChar> utf16(kPiece + 1);
  std::vector<UChar> lowered(2 * kPiece + 16);
  icu::UnicodeString normalized;
  for (auto _ : state) {
    std::string_view rest = text();
    while (!rest.empty()) {
      size_t n = std::min(rest.size(), kPiece);
      while (n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
      int32_t length = 0;
      u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, rest.data(),
                           static_cast<int32_t>(n), 0xFFFD, nullptr, &status);
      nfkc->normalize(icu::UnicodeString(false, utf16.data(), length), normalized, status);
      int32_t out = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), normalized.getBuffer(),
                                 normalized.length(), "", &status);
      benchmark::DoNotOptimize(out);
      rest.remove_prefix(n);
    }
  }
  if (U_FAILURE(status)) state.SkipWithError("ICU failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}

// "a" and 1 MB of alternating combining marks of two classes: canonical
// ordering of one such run is quadratic in its length unless it is broken
// into stream-safe runs of at most 30 marks.
const std::string& mark_run() {
  static const std::string t = [] {
    std::string s = "a";
    while (s.size() < 1000 * 1000) s += "\xCC\x96\xCC\x81";  // U+0316 U+0301
    return s;
  }();
  return t;
}

// The first megabyte of the mixed text, the baseline for the run of marks.
const std::string& mixed_megabyte() {
  static const std::string t = text().substr(0, mark_run().size());
  return t;
}

void BM_TokenizeMarkRun(benchmark::State& state) { tokenize_loop(state, mark_run()); }

// A short text as hosts send with "tokenize_text": the fixed cost of a call.
const std::string kShortText = "Hello wide World 12345";
void BM_TokenizeShort(benchmark::State& state) {
  for (auto _ : state) {
    tessel::TokenizedStrings t = tessel::tokenize_text(kShortText);
    benchmark::DoNotOptimize(t);
  }
}
void BM_TokenizeMixedMegabyte(benchmark::State& state) { tokenize_loop(state, mixed_megabyte()); }

// Best of several rounds that run the baseline and the tokenizer by turns,
// so both see the same load on the machine.
double paired_ratio(int rounds) {
  using Clock = std::chrono::steady_clock;
  double best_tokenize = 1e300;
  double best_baseline = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    icu_nfkc_lower_utf16();
    auto t1 = Clock::now();
    tessel::TokenizedStrings t = tessel::tokenize_text(text());
    benchmark::DoNotOptimize(t);
    auto t2 = Clock::now();
    best_baseline = std::min(best_baseline, std::chrono::duration<double>(t1 - t0).count());
    best_tokenize = std::min(best_tokenize, std::chrono::duration<double>(t2 - t1).count());
  }
  return best_tokenize / best_baseline;
}

}  // namespace

BENCHMARK(BM_IcuNfkcLowerUtf8)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_IcuNfkcLowerUtf16)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_IcuNfkcLowerPieces)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_TokenizeMarkRun)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_TokenizeShort)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_TokenizeMixedMegabyte)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(false);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto short_call = reporter.seconds("BM_TokenizeShort")) {
    std::printf("short tokenize_text (%zu bytes): %.2f us a call (target < 5 us)\n", kShortText.size(), *short_call * 1e6);
  }
  const double tok = reporter.seconds("BM_Tokenize").value_or(0);
  const double utf8 = reporter.seconds("BM_IcuNfkcLowerUtf8").value_or(0);
  const double utf16 = reporter.seconds("BM_IcuNfkcLowerUtf16").value_or(0);
  const double pieces = reporter.seconds("BM_IcuNfkcLowerPieces").value_or(0);
  if (tok <= 0 || utf8 <= 0 || utf16 <= 0 || pieces <= 0) return 0;
  // The faster ICU path is the baseline.
  const double baseline = utf8 < utf16 ? utf8 : utf16;
  const double mb = static_cast<double>(text().size()) / 1e6;
  std::printf("text: %.1f MB mixed Latin/CJK\n", mb);
  std::printf("tokenize_text: %.1f MB/s; ICU NFKC+lowercase alone: %.1f MB/s (UTF-8), %.1f MB/s (UTF-16)\n",
              mb / tok, mb / utf8, mb / utf16);
  std::printf("tokenizer cost / ICU baseline: %.2fx (target <= 1.50x)\n", tok / baseline);
  std::printf("same, best of 15 rounds taken by turns with ICU's UTF-16 path: %.2fx\n", paired_ratio(15));
  std::printf("tokenizer cost / the same ICU calls in its 64 KiB pieces: %.2fx\n", tok / pieces);
  const double marks = reporter.seconds("BM_TokenizeMarkRun").value_or(0);
  const double mixed_mb = reporter.seconds("BM_TokenizeMixedMegabyte").value_or(0);
  if (marks > 0 && mixed_mb > 0) {
    std::printf("1 MB of combining marks after one letter: %.3f s (target < 1 s), %.2fx the time of 1 MB of mixed text\n",
                marks, marks / mixed_mb);
  }
  benchmark::Shutdown();
  return 0;
}
