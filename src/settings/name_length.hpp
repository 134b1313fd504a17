#pragma once
// The length of a setting name as the host passes it, a C string: every read
// measures one, and most are short, where a call to the C library's strlen
// costs more than the lookup's own hash.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace splitrun {

#if defined(__SSE2__)
// Sixteen bytes at a time from the aligned block that holds the first byte:
// an aligned block never crosses into another page, so bytes read past the
// terminating zero are readable, though they belong to no one (hence no
// address sanitizer on it, which would take them for an overrun).
[[gnu::no_sanitize_address]] inline std::size_t name_length(const char* name) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(name);
    const auto* block = reinterpret_cast<const __m128i*>(address & ~std::uintptr_t{15});
    const __m128i zero = _mm_setzero_si128();
    // The bytes before the name in its first block are left out of the mask.
    unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero))) >>
                     (address & 15);
    if (zeros != 0) return static_cast<std::size_t>(__builtin_ctz(zeros));
    for (;;) {
        ++block;
        zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
        if (zeros != 0)
            return static_cast<std::size_t>(reinterpret_cast<const char*>(block) - name) +
                   static_cast<std::size_t>(__builtin_ctz(zeros));
    }
}
#else
inline std::size_t name_length(const char* name) noexcept {
    return std::strlen(name);
}
#endif

}  // namespace splitrun
