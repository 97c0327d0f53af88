#include "platform/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ombrix::platform {

namespace {

bool fixLargeBlockThreshold() {
#if defined(__GLIBC__)
  return ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes) == 1 && ::mallopt(M_TRIM_THRESHOLD, kKeptHeapTopBytes) == 1;
#else
  return false;
#endif
}

// Before main, like the SQLite configuration: every thread allocates after it.
[[maybe_unused]] const bool kLargeBlocksMapped = fixLargeBlockThreshold();

}  // namespace

void giveBackFreedMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace ombrix::platform
