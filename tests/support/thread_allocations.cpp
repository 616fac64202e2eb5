/*
 * Counts heap allocations per thread by defining the C allocation functions and forwarding each to
 * glibc's __libc_ version after bumping a thread-local counter. In AddressSanitizer builds these
 * definitions are left out and allocations_counted reports false.
 */
#include "support/thread_allocations.h"

#include <cstddef>

namespace {
thread_local std::uint64_t t_allocations = 0;
}

namespace sonterra::test {
std::uint64_t thread_allocations() { return t_allocations; }
#if defined(__SANITIZE_ADDRESS__)
bool allocations_counted() { return false; }
#else
bool allocations_counted() { return true; }
#endif
}  // namespace sonterra::test

#if !defined(__SANITIZE_ADDRESS__)
// Replaces the C allocator of the test program; operator new goes through malloc.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

// Only forwards: releases are not counted.
void free(void* p) { __libc_free(p); }

void* malloc(std::size_t n) {
    ++t_allocations;
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    ++t_allocations;
    return __libc_calloc(n, size);
}
// Every realloc call counts as one, whatever it does to the block.
void* realloc(void* p, std::size_t n) {
    ++t_allocations;
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    ++t_allocations;
    return __libc_memalign(align, n);
}
void* memalign(std::size_t align, std::size_t n) {
    ++t_allocations;
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    ++t_allocations;
    void* p = __libc_memalign(align, n);
    // posix_memalign reports the error as its return value, not through errno, and leaves *out
    // untouched on failure.
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif
