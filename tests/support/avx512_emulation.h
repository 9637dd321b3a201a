// The AVX-512 operations of the block path's widest level done by SIMDe's portable versions, so
// that a build of the level's unit runs it on any CPU with AVX2: the equivalence tests and the
// fuzzer hold it to the character driver on machines without AVX-512, where the native level is
// skipped. The whole unit is built for AVX2 (-mavx2), so that SIMDe's functions, where not
// inlined, pass their vectors as the level's functions do, and take AVX2's instructions; it is a
// library of its own, so that nothing it compiles for AVX2 stands in for the module's own.
// A build names this header in VUK_AVX512_EMULATION; drivers/block_level_avx512.cpp includes it
// twice: after the block path's headers for the declarations, and with VUK_AVX512_EMULATION_NAMES
// just before the level (inside the module's namespace) for the names it takes over, so that
// those are the level's alone, and nothing after it uses these names.
#if !defined(VUK_AVX512_EMULATION_NAMES)
#if !defined(VUK_AVX512_EMULATION_DECLARED)
#define VUK_AVX512_EMULATION_DECLARED

#include <immintrin.h>
#include <simde/x86/avx512.h>

#include <cstdint>

namespace vuk::test::emulated {

// Byte shift of each 128-bit quarter of the pair (a above b) by n bytes, as AVX-512BW's alignr:
// SIMDe 0.7.4 has no 512-bit alignr.
inline simde__m512i alignr_epi8(simde__m512i a, simde__m512i b, int n) {
  alignas(64) std::uint8_t high[64], low[64], out[64];
  simde_mm512_store_si512(high, a);
  simde_mm512_store_si512(low, b);
  for (int q = 0; q < 64; q += 16)
    for (int i = 0; i < 16; ++i) {
      const int j = i + n;
      out[q + i] = j < 16 ? low[q + j] : j < 32 ? high[q + j - 16] : 0;
    }
  return simde_mm512_load_si512(out);
}

}  // namespace vuk::test::emulated

#endif
#else

// The level's vector types.
#define __m512i simde__m512i
#define __mmask64 simde__mmask64
#undef _mm512_alignr_epi8
#define _mm512_alignr_epi8 vuk::test::emulated::alignr_epi8
#undef _mm512_add_epi8
#define _mm512_add_epi8 simde_mm512_add_epi8
#undef _mm512_and_si512
#define _mm512_and_si512 simde_mm512_and_si512
#undef _mm512_andnot_si512
#define _mm512_andnot_si512 simde_mm512_andnot_si512
#undef _mm512_avg_epu8
#define _mm512_avg_epu8 simde_mm512_avg_epu8
#undef _mm512_broadcast_i32x4
#define _mm512_broadcast_i32x4 simde_mm512_broadcast_i32x4
#undef _mm512_castsi128_si512
#define _mm512_castsi128_si512 simde_mm512_castsi128_si512
#undef _mm512_castsi512_si128
#define _mm512_castsi512_si128 simde_mm512_castsi512_si128
#undef _mm512_cmpeq_epi8_mask
#define _mm512_cmpeq_epi8_mask simde_mm512_cmpeq_epi8_mask
#undef _mm512_cmpge_epu8_mask
#define _mm512_cmpge_epu8_mask simde_mm512_cmpge_epu8_mask
#undef _mm512_cmpgt_epi8_mask
#define _mm512_cmpgt_epi8_mask simde_mm512_cmpgt_epi8_mask
#undef _mm512_extracti32x4_epi32
#define _mm512_extracti32x4_epi32 simde_mm512_extracti32x4_epi32
#undef _mm512_inserti32x4
#define _mm512_inserti32x4 simde_mm512_inserti32x4
#undef _mm512_loadu_si512
#define _mm512_loadu_si512 simde_mm512_loadu_si512
#undef _mm512_mask_blend_epi8
#define _mm512_mask_blend_epi8 simde_mm512_mask_blend_epi8
#undef _mm512_maskz_mov_epi8
#define _mm512_maskz_mov_epi8 simde_mm512_maskz_mov_epi8
#undef _mm512_maskz_shuffle_i64x2
#define _mm512_maskz_shuffle_i64x2 simde_mm512_maskz_shuffle_i64x2
#undef _mm512_max_epu8
#define _mm512_max_epu8 simde_mm512_max_epu8
#undef _mm512_min_epu8
#define _mm512_min_epu8 simde_mm512_min_epu8
#undef _mm512_movepi8_mask
#define _mm512_movepi8_mask simde_mm512_movepi8_mask
#undef _mm512_movm_epi8
#define _mm512_movm_epi8 simde_mm512_movm_epi8
#undef _mm512_or_si512
#define _mm512_or_si512 simde_mm512_or_si512
#undef _mm512_set1_epi64
#define _mm512_set1_epi64 simde_mm512_set1_epi64
#undef _mm512_set1_epi8
#define _mm512_set1_epi8 simde_mm512_set1_epi8
#undef _mm512_set_epi64
#define _mm512_set_epi64 simde_mm512_set_epi64
#undef _mm512_shuffle_epi8
#define _mm512_shuffle_epi8 simde_mm512_shuffle_epi8
#undef _mm512_srli_epi16
#define _mm512_srli_epi16 simde_mm512_srli_epi16
#undef _mm512_storeu_si512
#define _mm512_storeu_si512 simde_mm512_storeu_si512
#undef _mm512_sub_epi8
#define _mm512_sub_epi8 simde_mm512_sub_epi8
#undef _mm512_ternarylogic_epi64
#define _mm512_ternarylogic_epi64 simde_mm512_ternarylogic_epi64
#undef _mm512_test_epi8_mask
#define _mm512_test_epi8_mask simde_mm512_test_epi8_mask
#undef _mm512_unpackhi_epi64
#define _mm512_unpackhi_epi64 simde_mm512_unpackhi_epi64
#undef _mm512_unpacklo_epi64
#define _mm512_unpacklo_epi64 simde_mm512_unpacklo_epi64
#undef _mm512_xor_si512
#define _mm512_xor_si512 simde_mm512_xor_si512
#endif
