#include "platform/huge_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessel {

void advise_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below this a buffer holds few whole huge pages, and it may lie in the
  // allocator's heap among other blocks rather than in a mapping of its own.
  constexpr size_t kFromBytes = 8 << 20;
  constexpr uintptr_t kHugePage = 2 << 20;
  if (size < kFromBytes) return;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end <= first) return;
  // Only a hint: where the system has no huge pages to give, or refuses,
  // the pages are the usual ones.
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace tessel
