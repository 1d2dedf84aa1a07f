#pragma once
// Counts the bytes held through the global operator new, for the tests and
// benchmarks that bound memory. Include this header in exactly one source
// file of a program: it replaces the global operator new and delete there.
//
//   const size_t peak = tessel::test::peak_bytes_during([&] { parse_xml_tree(xml, false); });

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace tessel::test {

struct AllocCounter {
  std::atomic<size_t> current{0};
  std::atomic<size_t> peak{0};
};

inline AllocCounter& alloc_counter() {
  static AllocCounter counter;
  return counter;
}

inline void* counted_alloc(size_t size) {
  // The size is kept in front of the block so delete can subtract it.
  void* raw = std::malloc(size + 16);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(raw) = size;
  AllocCounter& counter = alloc_counter();
  const size_t now = counter.current.fetch_add(size) + size;
  size_t peak = counter.peak.load();
  while (now > peak && !counter.peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(raw) + 16;
}

inline void counted_free(void* p) {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - 16;
  alloc_counter().current.fetch_sub(*static_cast<size_t*>(raw));
  std::free(raw);
}

// The most bytes held at once while `work` ran, beyond what was held before.
template <class Work>
size_t peak_bytes_during(Work&& work) {
  AllocCounter& counter = alloc_counter();
  const size_t before = counter.current.load();
  counter.peak.store(before);
  work();
  return counter.peak.load() - before;
}

}  // namespace tessel::test

// ThreadSanitizer's runtime defines these operators itself, so they are not
// replaced there (nothing is counted; the suites that count do not run under it).
#if defined(__SANITIZE_THREAD__)
#define TESSEL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSEL_TEST_TSAN 1
#endif
#endif

#ifndef TESSEL_TEST_TSAN
void* operator new(size_t size) { return tessel::test::counted_alloc(size); }
void* operator new[](size_t size) { return tessel::test::counted_alloc(size); }
void operator delete(void* p) noexcept { tessel::test::counted_free(p); }
void operator delete[](void* p) noexcept { tessel::test::counted_free(p); }
void operator delete(void* p, size_t) noexcept { tessel::test::counted_free(p); }
void operator delete[](void* p, size_t) noexcept { tessel::test::counted_free(p); }
// The nothrow forms too (std::stable_sort's buffer uses them): left to the
// sanitizer's runtime, they would hand the counting delete a block without
// its size in front.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return tessel::test::counted_alloc(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { tessel::test::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { tessel::test::counted_free(p); }
#endif
