#include "scan/window_maps.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kirvo {
namespace {

// The odd bytes of a word from its three masks: the control bytes, the line
// feeds and the CRs. A CR is odd unless a line feed follows it, in this word
// or, for its last byte, as the first byte of the next (`lf_behind`).
std::uint64_t odd_bytes(std::uint64_t controls, std::uint64_t lfs, std::uint64_t crs,
                        bool lf_behind) {
    const std::uint64_t cr_lf = crs & (lfs >> 1 | std::uint64_t{lf_behind} << 63);
    return controls & ~(lfs | cr_lf);
}

#if defined(__x86_64__)
// Words of the maps for p[0..64 * words], reading p[64 * words] as well:
// one 64-byte vector a word, its masks straight from the comparisons.
__attribute__((target("avx512f,avx512bw"))) std::uint64_t map_words_512(const char* p,
                                                                        std::size_t words,
                                                                        window_maps& m) {
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i top = _mm512_set1_epi8(0x1F);
    std::uint64_t any_odd = 0;
    for (std::size_t w = 0; w < words; ++w) {
        const char* q = p + 64 * w;
        const __m512i v = _mm512_loadu_si512(q);
        const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(v, lf);
        const std::uint64_t odd = odd_bytes(_mm512_cmple_epu8_mask(v, top), lfs,
                                            _mm512_cmpeq_epi8_mask(v, cr), q[64] == '\n');
        m.lf[w] = lfs;
        m.odd[w] = odd;
        any_odd |= odd;
    }
    return any_odd;
}

// The masks of 32 bytes from q, one bit a byte.
struct half_masks {
    std::uint32_t lfs;
    std::uint32_t controls;
    std::uint32_t crs;
};

__attribute__((target("avx2"))) std::uint32_t bits_256(__m256i eq) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(eq));
}

__attribute__((target("avx2"))) half_masks half_masks_256(const char* q) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    return {bits_256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
            bits_256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v)),
            bits_256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')))};
}

__attribute__((target("avx2"))) std::uint64_t map_words_256(const char* p, std::size_t words,
                                                            window_maps& m) {
    std::uint64_t any_odd = 0;
    for (std::size_t w = 0; w < words; ++w) {
        const char* q = p + 64 * w;
        const half_masks low = half_masks_256(q);
        const half_masks high = half_masks_256(q + 32);
        const std::uint64_t lfs = low.lfs | std::uint64_t{high.lfs} << 32;
        const std::uint64_t odd = odd_bytes(low.controls | std::uint64_t{high.controls} << 32, lfs,
                                            low.crs | std::uint64_t{high.crs} << 32, q[64] == '\n');
        m.lf[w] = lfs;
        m.odd[w] = odd;
        any_odd |= odd;
    }
    return any_odd;
}
#endif

// One word of the maps for p[0..63], reading p[64] as well.
std::uint64_t map_word_128(const char* p, window_maps& m, std::size_t w) {
    std::uint64_t lfs = 0;
    std::uint64_t controls = 0;
    std::uint64_t crs = 0;
#if defined(__SSE2__)
    for (int i = 0; i < 4; ++i) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto bits = [&](__m128i eq) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq)))
                   << (16 * i);
        };
        lfs |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
        controls |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
        crs |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        lfs |= static_cast<std::uint64_t>(b == '\n') << i;
        controls |= static_cast<std::uint64_t>(b <= 0x1F) << i;
        crs |= static_cast<std::uint64_t>(b == '\r') << i;
    }
#endif
    m.lf[w] = lfs;
    m.odd[w] = odd_bytes(controls, lfs, crs, p[64] == '\n');
    return m.odd[w];
}

std::uint64_t map_words_128(const char* p, std::size_t words, window_maps& m) {
    std::uint64_t any_odd = 0;
    for (std::size_t w = 0; w < words; ++w) any_odd |= map_word_128(p + 64 * w, m, w);
    return any_odd;
}

// The way `best` stands for on this processor. 64-byte vectors make one
// word of the maps with one load and three comparisons.
map_ways best_way() {
#if defined(__x86_64__)
    // Run while static objects are made, perhaps before the library's own
    // reading of the processor's features: read them here.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw")) return map_ways::vectors_512;
    if (__builtin_cpu_supports("avx2")) return map_ways::vectors_256;
#endif
    return map_ways::vectors_128;
}

const map_ways best = best_way();

}  // namespace

bool can_map(map_ways way) {
#if defined(__x86_64__)
    if (way == map_ways::vectors_512) return __builtin_cpu_supports("avx512bw");
    if (way == map_ways::vectors_256) return __builtin_cpu_supports("avx2");
    return true;
#else
    return way == map_ways::best || way == map_ways::vectors_128;
#endif
}

void map_window(const char* p, std::size_t n, window_maps& m, map_ways way) {
    if (way == map_ways::best) way = best;
    // The words that can read the byte behind them in the window.
    const std::size_t whole = (n - 1) / 64;
    std::uint64_t any_odd = 0;
#if defined(__x86_64__)
    if (way == map_ways::vectors_512) {
        any_odd = map_words_512(p, whole, m);
    } else if (way == map_ways::vectors_256) {
        any_odd = map_words_256(p, whole, m);
    } else {
        any_odd = map_words_128(p, whole, m);
    }
#else
    any_odd = map_words_128(p, whole, m);
#endif
    // The last 1..64 bytes, padded with bytes that are neither line feeds
    // nor odd: a CR at the window's end is a lone one here.
    char tail[65];
    std::memset(tail, 'x', sizeof tail);
    std::memcpy(tail, p + 64 * whole, n - 64 * whole);
    any_odd |= map_word_128(tail, m, whole);
    m.lf[whole + 1] = 0;
    m.odd[whole + 1] = 0;
    m.any_odd = any_odd != 0;
}

}  // namespace kirvo
