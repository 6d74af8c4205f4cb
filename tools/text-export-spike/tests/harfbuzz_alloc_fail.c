// Preloaded into a child process by the allocation-failure test: fails one chosen allocation that
// HarfBuzz itself makes, as glibc's allocator fails (a null pointer, errno ENOMEM).
//
//   TAMSEL_FAIL_HB_ALLOC=N    fail the Nth malloc, calloc or realloc called from HarfBuzz's code
//                             (1-based); other calls and other libraries are untouched
//   TAMSEL_COUNT_HB_ALLOC=1   write "harfbuzz allocations: K" to standard error at a normal exit
//
// HarfBuzz's calls are told apart by their return address, which lies in libharfbuzz's code. The
// shim forwards to glibc's own entry points, so it never calls back into itself.
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);

static uintptr_t hb_begin, hb_end;  // libharfbuzz's executable segment
static long fail_at;
static int count_requested;
static long calls;  // HarfBuzz's allocations so far

static int find_harfbuzz(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  if (info->dlpi_name == NULL || strstr(info->dlpi_name, "/libharfbuzz.so") == NULL) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type == PT_LOAD && (segment->p_flags & PF_X)) {
      hb_begin = info->dlpi_addr + segment->p_vaddr;
      hb_end = hb_begin + segment->p_memsz;
    }
  }
  return 1;
}

__attribute__((constructor)) static void start(void) {
  const char* at = getenv("TAMSEL_FAIL_HB_ALLOC");
  fail_at = at != NULL ? atol(at) : 0;
  count_requested = getenv("TAMSEL_COUNT_HB_ALLOC") != NULL;
  dl_iterate_phdr(find_harfbuzz, NULL);
}

__attribute__((destructor)) static void finish(void) {
  if (!count_requested) return;
  char line[64];
  const int n = snprintf(line, sizeof line, "harfbuzz allocations: %ld\n", calls);
  if (write(STDERR_FILENO, line, (size_t)n) < 0) return;
}

// True when this call, made from `caller`, is the one to fail.
static int fails(void* caller) {
  const uintptr_t at = (uintptr_t)caller;
  if (at < hb_begin || at >= hb_end) return 0;
  if (++calls != fail_at) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) {
  return fails(__builtin_return_address(0)) ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  return fails(__builtin_return_address(0)) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  return fails(__builtin_return_address(0)) ? NULL : __libc_realloc(block, size);
}
