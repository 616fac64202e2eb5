/*
 * Counts heap allocations made on any thread while that thread holds a CountAllocations, summing
 * them in one shared atomic total. Without AddressSanitizer, the C allocation functions are
 * replaced by forwarders to glibc's internal ones, each noting the call first. The global operator
 * new overloads are replaced in every build and get their memory from malloc or aligned_alloc.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Replaces the global allocation functions of the test program. malloc and friends are
// counted too, unless AddressSanitizer owns them.

namespace {
std::atomic<std::uint64_t> g_count{0};
// Each thread has its own flag, so allocations on threads without a live CountAllocations are not
// added to the shared total.
thread_local bool t_counting = false;

void note() {
    if (t_counting) g_count.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace sonterra::test {
std::uint64_t allocations() { return g_count.load(); }
// The flag is a plain bool, not a depth, so destroying a nested CountAllocations stops counting
// for the outer one too.
CountAllocations::CountAllocations() { t_counting = true; }
CountAllocations::~CountAllocations() { t_counting = false; }
}  // namespace sonterra::test

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    note();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    note();
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    note();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    note();
    *out = __libc_memalign(align, n);
    return *out ? 0 : 12;
}
// Releasing memory is never counted; only the calls that obtain memory are.
void free(void* p) { __libc_free(p); }
}
#endif

void* operator new(std::size_t n) {
    note();
    // A zero-byte request asks for one byte, so it still gets a usable non-null pointer.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
    note();
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: n = 100 with a
    // = 64 becomes (100 + 63) & ~63 = 128.
    if (void* p =
            std::aligned_alloc(static_cast<std::size_t>(a), (n + static_cast<std::size_t>(a) - 1) &
                                                                ~(static_cast<std::size_t>(a) - 1)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
// Every delete form frees with free, because every new above draws its memory from malloc or
// aligned_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
