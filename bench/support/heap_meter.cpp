// SPDX-License-Identifier: LGPL-2.1-or-later
#include "heap_meter.hpp"

#include <errno.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

// The C library's allocator under its own names; the definitions below replace the public ones
// for every object of the process, the C library's own calls included.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Constant-initialised, so allocations made before any constructor runs are counted correctly.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// Counts the block's usable size rather than the requested one, because uncount can ask for the
// same figure later without a header of its own. fetch_add returns the old total, hence the second
// addition.
void* counted(void* p) {
  if (p == nullptr) return p;
  const long long live = g_live.fetch_add(static_cast<long long>(malloc_usable_size(p)),
                                          std::memory_order_relaxed) +
                         static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
  // another has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
  }
  return p;
}

void uncount(void* p) {
  if (p != nullptr) {
    g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return counted(__libc_malloc(size)); }

void free(void* p) {
  // The size has to be read while the block is still allocated.
  uncount(p);
  __libc_free(p);
}

void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

void* realloc(void* p, size_t size) {
  if (p == nullptr) return malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  // Read beforehand, since p may be gone after the call. The old size is subtracted only on
  // success; the time when a move holds both blocks does not show in the peak.
  const long long before = static_cast<long long>(malloc_usable_size(p));
  void* q = __libc_realloc(p, size);
  if (q == nullptr) return nullptr;  // p is still allocated
  g_live.fetch_sub(before, std::memory_order_relaxed);
  return counted(q);
}

void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16 and is
  // refused.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: 5000 bytes with 4096-byte pages become 8192.
  return memalign(page, (size + page - 1) / page * page);
}

}  // extern "C"

namespace bench {

long long heap_live() { return g_live.load(std::memory_order_relaxed); }
long long heap_peak() { return g_peak.load(std::memory_order_relaxed); }
void heap_reset_peak() { g_peak.store(g_live.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace bench
