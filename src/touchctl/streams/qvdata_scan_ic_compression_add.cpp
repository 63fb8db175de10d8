// Adding decoded differences to the reference frame, sixteen samples at a
// time where the processor can, and the choice of instructions for the
// decoder and the addition.
#include <atomic>
#include <climits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <cpuid.h>
#endif

#include "base/qvlog.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/streams/qvdata_scan_ic_compression_internal.h"

using namespace scan_ic_compression;

// ---- The choice of instructions ----

namespace {
std::atomic<bool> g_baseline{false};  // see qvdata_scan_ic_compression_use_baseline
}  // namespace

void qvdata_scan_ic_compression_use_baseline(bool baseline) { g_baseline.store(baseline); }

namespace scan_ic_compression {

bool has_bmi2() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    // LZCNT (not every compiler names it for __builtin_cpu_supports): bit 5
    // of ECX of the extended leaf.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
    return lzcnt && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  }();
  return has && !g_baseline.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

bool has_avx2() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }();
  return has && !g_baseline.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

}  // namespace scan_ic_compression

// ---- Adding the differences ----

namespace {

// Samples i to end one by one; false on a sum outside 0..65535.
bool apply_scalar(const uint16_t *values, const uint16_t *fields, const uint8_t *r, uint8_t *out, uint32_t i,
                  uint32_t end) {
  for (; i < end; i++) {
    const uint32_t u = fields[i], v = values[i] & ((1u << u) - 1u);
    int sum;
    if (u == kLiteralField) {
      sum = (int)v;
    } else {
      const uint32_t top = u == 0 ? 0u : 1u << (u - 1);
      sum = (int)load16(r + 2 * i) + ((v & top) ? -(int)v : (int)(v | top));
      if (sum < 0 || sum > USHRT_MAX) return false;
    }
    store16(out + 2 * i, (uint32_t)sum);
  }
  return true;
}

#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QVDATA_APPLY_VECTORS 1
// Eight samples at a time, from sample 0 on; *done tells how far. With top =
// 2^(u-1) each sum is taken twice, saturating and wrapping, as reference +
// up - down with up = v | top for a positive difference and down = v for a
// negative one: the two differ exactly where the sum leaves 0..65535, so a
// block where they differ (but for a literal) ends the addition with false.
// Without a byte shuffle the fields' masks and tops are made one by one.
bool apply_sse2(const uint16_t *values, const uint16_t *fields, const uint8_t *r, uint8_t *out, uint32_t n,
                uint32_t *done) {
  const __m128i literal_field = _mm_set1_epi16(kLiteralField);
  const __m128i zero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    alignas(16) uint16_t top[8], mask[8];
    for (int j = 0; j < 8; j++) {
      const uint32_t u = fields[i + j] & 31;
      mask[j] = (uint16_t)((1u << u) - 1u);
      top[j] = (uint16_t)(u == 0 ? 0u : 1u << (u - 1));
    }
    const __m128i vv = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(values + i)),
                                     _mm_load_si128(reinterpret_cast<const __m128i *>(mask)));
    const __m128i tv = _mm_load_si128(reinterpret_cast<const __m128i *>(top));
    const __m128i rv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + 2 * i));
    const __m128i literal =
        _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fields + i)), literal_field);
    const __m128i positive = _mm_cmpeq_epi16(_mm_and_si128(vv, tv), zero);
    const __m128i up = _mm_and_si128(positive, _mm_or_si128(vv, tv));
    const __m128i down = _mm_andnot_si128(positive, vv);
    const __m128i sum = _mm_subs_epu16(_mm_adds_epu16(rv, up), down);
    const __m128i same = _mm_cmpeq_epi16(sum, _mm_sub_epi16(_mm_add_epi16(rv, up), down));
    if (_mm_movemask_epi8(_mm_or_si128(same, literal)) != 0xFFFF) return false;
    const __m128i samples = _mm_or_si128(_mm_and_si128(literal, vv), _mm_andnot_si128(literal, sum));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), samples);
  }
  *done = i;
  return true;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QVDATA_APPLY_AVX2 1
// The same sixteen samples at a time, where the processor can; the fields'
// masks 2^u - 1 come from two byte shuffles of u - 1, one for their low byte
// and one for their high byte (an index with its top bit set, as u - 1 is for
// u = 0, gives 0), and the tops from the masks.
__attribute__((target("avx2"))) bool apply_avx2(const uint16_t *values, const uint16_t *fields, const uint8_t *r,
                                                uint8_t *out, uint32_t n, uint32_t *done) {
  const __m256i low_bytes = _mm256_setr_epi8(1, 3, 7, 15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                             1, 3, 7, 15, 31, 63, 127, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i high_bytes = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 7, 15, 31, 63, 127, -1,  //
                                              0, 0, 0, 0, 0, 0, 0, 0, 1, 3, 7, 15, 31, 63, 127, -1);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i high_off = _mm256_set1_epi16((short)0xFF00);
  const __m256i low_off = _mm256_set1_epi16(0x00FF);
  const __m256i literal_field = _mm256_set1_epi16(kLiteralField);
  const __m256i zero = _mm256_setzero_si256();
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i uv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fields + i));
    const __m256i rv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r + 2 * i));
    const __m256i index = _mm256_sub_epi16(uv, one);
    const __m256i mask =
        _mm256_or_si256(_mm256_shuffle_epi8(low_bytes, _mm256_or_si256(index, high_off)),
                        _mm256_shuffle_epi8(high_bytes, _mm256_or_si256(_mm256_slli_epi16(index, 8), low_off)));
    const __m256i vv = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(values + i)), mask);
    const __m256i tv = _mm256_xor_si256(mask, _mm256_srli_epi16(mask, 1));
    const __m256i literal = _mm256_cmpeq_epi16(uv, literal_field);
    const __m256i positive = _mm256_cmpeq_epi16(_mm256_and_si256(vv, tv), zero);
    const __m256i up = _mm256_and_si256(positive, _mm256_or_si256(vv, tv));
    const __m256i down = _mm256_andnot_si256(positive, vv);
    const __m256i sum = _mm256_subs_epu16(_mm256_adds_epu16(rv, up), down);
    const __m256i same = _mm256_cmpeq_epi16(sum, _mm256_sub_epi16(_mm256_add_epi16(rv, up), down));
    if (_mm256_movemask_epi8(_mm256_or_si256(same, literal)) != -1) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 2 * i), _mm256_blendv_epi8(sum, vv, literal));
  }
  *done = i;
  return true;
}

#endif
#endif

}  // namespace

bool qvdata_scan_ic_differences_apply(const qvdata_scan_ic_differences_t *d, const uint8_t *reference,
                                      uint8_t *frame) {
  QV_ASSERT(d != nullptr && reference != nullptr && frame != nullptr);
  const uint32_t n = d->nbr_samples;
  if (!d->decoded || d->nbr_decoded != n) return false;
  const uint32_t fsize = qvdata_scan_ic_compression_fsize(frame);
  QV_ASSERT(fsize == SCAN_IC_FRAME_HEADER_SIZE + 2 * (uint64_t)n || fsize == SCAN_IC_FRAME_HEADER_SIZE + 2 * (uint64_t)n + 1);
  if (fsize & 1) frame[fsize - 1] = 0;
  const size_t fields_offset = d->fields_offset();
  for (unsigned k = 0; k < d->nbr_runs; k++) {
    const qvdata_scan_ic_differences::Run &run = d->runs[k];
    const uint16_t *values = run.values;
    const uint16_t *fields = values + fields_offset;
    const uint8_t *r = reference + SCAN_IC_FRAME_HEADER_SIZE + 2 * (size_t)run.first;
    uint8_t *out = frame + SCAN_IC_FRAME_HEADER_SIZE + 2 * (size_t)run.first;
    uint32_t done = 0;
#if defined(QVDATA_APPLY_AVX2)
    if (has_avx2()) {
      if (!apply_avx2(values, fields, r, out, run.count, &done)) return false;
    } else if (!apply_sse2(values, fields, r, out, run.count, &done)) {
      return false;
    }
#elif defined(QVDATA_APPLY_VECTORS)
    if (!apply_sse2(values, fields, r, out, run.count, &done)) return false;
#endif
    if (!apply_scalar(values, fields, r, out, done, run.count)) return false;
  }
  return true;
}
