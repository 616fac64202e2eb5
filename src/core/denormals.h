#pragma once

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace sonterra::core {

// While it lives, the calling thread's SSE arithmetic flushes denormal results to zero and reads
// denormal operands as zero; the thread's previous mode comes back when it ends. For loops whose
// state decays towards zero, such as recursive filters fed silence: there the rounding of values
// below 2^-1022 can keep them circling for ever, each operation on them a hundred times slower
// than a normal one, while nothing that small ever reaches what the loop keeps.
class FlushDenormals {
  public:
#if defined(__SSE2__)
    FlushDenormals() noexcept : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushToZero | kAsZero);
    }
    ~FlushDenormals() { _mm_setcsr(saved_); }
#else
    FlushDenormals() noexcept = default;
#endif
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

  private:
#if defined(__SSE2__)
    static constexpr unsigned kFlushToZero = 0x8000;  // MXCSR.FTZ
    static constexpr unsigned kAsZero = 0x0040;       // MXCSR.DAZ
    unsigned saved_;
#endif
};

}  // namespace sonterra::core
