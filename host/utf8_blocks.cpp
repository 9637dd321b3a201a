// The block path of the UTF-8 directions (utf8_blocks.h).
//
// Toward UTF-8:
// Where characters start in a vector: a lead takes the byte after it, whatever that byte is, so
// in a run of lead bytes that begins at a character's start the characters start at every other
// byte, and the byte after the run is a trail when the run's length is odd. One addition finds
// the runs that begin at an even offset (adding their first bit carries through them), and the
// trails are the bytes after a lead at odd offsets from such a run's start and at even offsets
// from any other.
//
// From UTF-8: a continuation byte is 80-BF, a lead of two bytes C2-DF, a lead of three E1-EF
// (E0, whose second byte must be A0 or above, is left to the character path with every other
// byte of 80 and above). ED's sequences past U+D7FF are surrogates, which the table leaves. The
// continuations that the leads call for are the leads' bits shifted by one (and the three-byte
// leads' by two); a vector where these are exactly the continuations there holds well-formed
// characters only. Where they differ, the first character that is wrong (a byte left to the
// character path, a continuation that no lead calls for, or a lead whose continuation is missing)
// ends the vector's plain part.
#include "host/utf8_blocks.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/utf8.h"

#if defined(VUK_HAVE_BLOCK_LEVELS)
#include <immintrin.h>
#endif

namespace vuk::host {

namespace {

static_assert(std::endian::native == std::endian::little);

using drivers::block_level;

constexpr std::uint32_t entry(std::uint32_t utf8_packed, std::uint32_t input_length) {
  return (utf8_packed & 0xFFFFFF) | input_length << 24 | (utf8_packed >> 24) << 30;
}

std::unique_ptr<to_utf8_blocks> build(const legacy_reading& r) {
  auto t = std::make_unique<to_utf8_blocks>();
  t->by_pair.assign(std::size_t{1} << 16, 0);
  std::array<std::uint8_t, 256> lengths{};  // of each first byte's characters, 3: of two kinds
  for (std::uint32_t at = 0; at < t->by_pair.size(); ++at) {
    const std::uint8_t two[2] = {static_cast<std::uint8_t>(at), static_cast<std::uint8_t>(at >> 8)};
    const legacy_scan c = scan_legacy(r, two, 2);
    if (c.status != legacy_scan::ok || c.length > 2) continue;
    t->by_pair[at] = entry(c.utf8, static_cast<std::uint32_t>(c.length));
    std::uint8_t& length = lengths[two[0]];
    length = length == 0 || length == c.length ? static_cast<std::uint8_t>(c.length) : 3;
  }
  std::size_t others = 0;
  for (std::uint32_t b = 0; b < 0x80; ++b) {
    bool plain = true;
    for (std::uint32_t next = 0; next < 0x100; ++next)
      plain = plain && t->by_pair[b | next << 8] == entry(1u << 24 | b, 1);
    if (plain) continue;
    if (others < t->others.size()) t->others[others] = static_cast<std::uint8_t>(b);
    ++others;
  }
  // The leads: a range takes every first byte whose characters have two bytes, none whose
  // characters have one, and any that starts no character of the table (the block path stops
  // there whatever comes after it).
  std::size_t ranges = 0;
  for (std::uint32_t b = 0; b < 0x100; ++b) t->vectors = t->vectors && lengths[b] != 3;
  for (std::uint32_t b = 0; b < 0x100;) {
    if (lengths[b] == 1) {
      ++b;
      continue;
    }
    std::uint32_t last = b;
    bool two = false;
    for (; last < 0x100 && lengths[last] != 1; ++last) two = two || lengths[last] == 2;
    if (two && ranges < t->leads.size())
      t->leads[ranges] = {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(last - 1 - b)};
    ranges += two;
    b = last;
  }
  for (std::size_t i = ranges; i < t->leads.size(); ++i) t->leads[i] = t->leads[0];
  t->vectors = t->vectors && others <= t->others.size() && ranges != 0 && ranges <= t->leads.size();
  return t;
}

std::unique_ptr<from_utf8_blocks> build_from(const unicode_codec& k) {
  auto t = std::make_unique<from_utf8_blocks>();
  t->by_code_point.assign(std::size_t{1} << 16, 0);
  for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // the lead ED's sequences past U+D7FF
    const std::uint32_t* page = k.by_page[cp >> 8];
    const std::uint32_t v = page != nullptr ? page[cp & 0xFF] : 0;
    const std::uint32_t length = v >> 24;
    // A code's every byte is nonzero.
    bool whole = length >= 1 && length <= 3;
    for (std::uint32_t i = 0; i < length; ++i) whole = whole && (v >> 8 * i & 0xFF) != 0;
    if (!whole) continue;
    const std::uint32_t in_length = cp < 0x800 ? 2 : 3;
    t->by_code_point[cp] = (v & 0xFFFFFF) | length << 24 | in_length << 28;
  }
  std::size_t others = 0;
  for (std::uint32_t b = 0; b < 0x80; ++b) {
    if (k.ascii_from_utf8.byte[b]) continue;
    if (others < t->others.size()) t->others[others] = static_cast<std::uint8_t>(b);
    ++others;
  }
  t->vectors = others <= t->others.size();
  return t;
}

// The bits of the trails, the bytes that a lead takes, from the bits of the bytes in the leads'
// ranges, the first byte a character's start; every other byte starts one. The bit past the
// vector's last is set when the last lead's trail lies past the vector.
constexpr std::uint64_t trails_of(std::uint64_t leads) {
  constexpr std::uint64_t even = 0x5555555555555555u;
  const std::uint64_t run_starts = leads & ~(leads << 1);
  const std::uint64_t even_runs = (leads + (run_starts & even)) ^ leads;  // each with its end
  return leads << 1 & ((even_runs & ~even) | (~even_runs & even));
}
static_assert(trails_of(0b0111) == 0b1010);
static_assert(trails_of(0b0110) == 0b0100);
static_assert(trails_of(0b1011'0110) == 0b1'0010'0100);

#if defined(VUK_HAVE_BLOCK_LEVELS)

// The characters of a vector at p that start at `starts`, written from q (where the vector was
// stored whole), each followed by a copy of the input after it, which puts the ASCII up to the
// next in place: false at the first position that has no entry, p and q left there.
template <class Copy>
[[gnu::always_inline]] inline bool characters(const std::uint32_t* table, const std::uint8_t*& p,
                                              std::uint8_t*& q, std::uint64_t starts,
                                              std::size_t taken, Copy copy) {
  const std::uint8_t* const base = p;
  std::uint8_t* const out = q;
  std::ptrdiff_t grown = 0;  // the output's length beyond the input's so far
  do {
    const auto at = static_cast<std::ptrdiff_t>(std::countr_zero(starts));
    starts &= starts - 1;
    std::uint16_t two;
    std::memcpy(&two, base + at, 2);
    const std::uint32_t v = table[two];
    if (v == 0) {
      p = base + at;
      q = out + grown + at;
      return false;
    }
    std::memcpy(out + grown + at, &v, 4);
    const auto in_length = static_cast<std::ptrdiff_t>(v >> 24 & 3);
    const auto out_length = static_cast<std::ptrdiff_t>(v >> 30);
    copy(out + grown + at + out_length, base + at + in_length);
    grown += out_length - in_length;
  } while (starts != 0);
  p = base + static_cast<std::ptrdiff_t>(taken);
  q = out + grown + static_cast<std::ptrdiff_t>(taken);
  return true;
}

struct copy_sse2 {
  __attribute__((target("sse2"))) void operator()(std::uint8_t* to,
                                                  const std::uint8_t* from) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
};

struct copy_avx2 {
  __attribute__((target("avx2"))) void operator()(std::uint8_t* to,
                                                  const std::uint8_t* from) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  }
};

// The lanes of x in the three ranges of leads (first bytes, widths less one).
__attribute__((target("sse2"))) inline __m128i in_ranges(__m128i x, const __m128i (&first)[3],
                                                         const __m128i (&width)[3]) {
  __m128i in = _mm_setzero_si128();
  for (int i = 0; i < 3; ++i) {
    const __m128i off = _mm_sub_epi8(x, first[i]);
    in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(off, width[i]), off));
  }
  return in;
}

__attribute__((target("sse2"))) void run_sse2(const to_utf8_blocks& t, const std::uint8_t*& p_io,
                                              const std::uint8_t* end, std::uint8_t*& q_io,
                                              const std::uint8_t* q_end) {
  // Locals, since a byte store may alias anything the loop would otherwise read again.
  const std::uint8_t* p = p_io;
  std::uint8_t* q = q_io;
  constexpr std::ptrdiff_t lanes = 16;
  const std::uint32_t* table = t.by_pair.data();
  const __m128i other0 = _mm_set1_epi8(static_cast<char>(t.others[0]));
  const __m128i other1 = _mm_set1_epi8(static_cast<char>(t.others[1]));
  __m128i first[3];
  __m128i width[3];
  for (std::size_t i = 0; i < 3; ++i) {
    first[i] = _mm_set1_epi8(static_cast<char>(t.leads[i][0]));
    width[i] = _mm_set1_epi8(static_cast<char>(t.leads[i][1]));
  }
  while (end - p >= 2 * lanes + 1 && q_end - q >= 4 * lanes) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(x, other0), _mm_cmpeq_epi8(x, other1));
    const auto stops = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(x, odd)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), x);
    if (stops == 0) {
      p += lanes;
      q += lanes;
      continue;
    }
    const __m128i lead = in_ranges(x, first, width);
    const std::uint64_t trails = trails_of(static_cast<std::uint32_t>(_mm_movemask_epi8(lead)));
    const std::uint64_t starts = ~trails & stops;
    if (!characters(table, p, q, starts, lanes + (trails >> lanes & 1), copy_sse2{})) break;
  }
  p_io = p;
  q_io = q;
}

__attribute__((target("avx2"))) inline __m256i in_ranges(__m256i x, const __m256i (&first)[3],
                                                         const __m256i (&width)[3]) {
  __m256i in = _mm256_setzero_si256();
  for (int i = 0; i < 3; ++i) {
    const __m256i off = _mm256_sub_epi8(x, first[i]);
    in = _mm256_or_si256(in, _mm256_cmpeq_epi8(_mm256_min_epu8(off, width[i]), off));
  }
  return in;
}

__attribute__((target("avx2,bmi"))) void run_avx2(const to_utf8_blocks& t,
                                                  const std::uint8_t*& p_io,
                                                  const std::uint8_t* end, std::uint8_t*& q_io,
                                                  const std::uint8_t* q_end) {
  // Locals, since a byte store may alias anything the loop would otherwise read again.
  const std::uint8_t* p = p_io;
  std::uint8_t* q = q_io;
  constexpr std::ptrdiff_t lanes = 32;
  const std::uint32_t* table = t.by_pair.data();
  const __m256i other0 = _mm256_set1_epi8(static_cast<char>(t.others[0]));
  const __m256i other1 = _mm256_set1_epi8(static_cast<char>(t.others[1]));
  __m256i first[3];
  __m256i width[3];
  for (std::size_t i = 0; i < 3; ++i) {
    first[i] = _mm256_set1_epi8(static_cast<char>(t.leads[i][0]));
    width[i] = _mm256_set1_epi8(static_cast<char>(t.leads[i][1]));
  }
  while (end - p >= 2 * lanes + 1 && q_end - q >= 4 * lanes) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i odd = _mm256_or_si256(_mm256_cmpeq_epi8(x, other0), _mm256_cmpeq_epi8(x, other1));
    const auto stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(x, odd)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), x);
    if (stops == 0) {
      p += lanes;
      q += lanes;
      continue;
    }
    const __m256i lead = in_ranges(x, first, width);
    const std::uint64_t trails = trails_of(static_cast<std::uint32_t>(_mm256_movemask_epi8(lead)));
    const std::uint64_t starts = ~trails & stops;
    if (!characters(table, p, q, starts, lanes + (trails >> lanes & 1), copy_avx2{})) break;
  }
  p_io = p;
  q_io = q;
}

// The bits of one vector from UTF-8, each bit a byte: the high ones, the continuations, the leads
// of two bytes and of three that the block path takes, the ASCII bytes that the code set lacks
// (the unused 0x80 of `others` matches no byte here).
struct utf8_bits {
  std::uint64_t high;
  std::uint64_t continuations;
  std::uint64_t leads2;
  std::uint64_t leads3;
  std::uint64_t others;
};

// Of a vector of `lanes` bytes whose bits are b, with `next` the continuations of the two bytes
// after it (bits 0 and 1): how many bytes of the vector (and past it) are plain characters or
// ASCII, the whole vector's and its last character's overhang when all are.
template <std::size_t lanes>
constexpr std::size_t plain_part(const utf8_bits& b, std::uint64_t next) {
  constexpr std::uint64_t in_vector = (std::uint64_t{1} << lanes) - 1;
  const std::uint64_t called = (b.leads2 | b.leads3) << 1 | b.leads3 << 2;
  const std::uint64_t there = b.continuations | next << lanes;
  const std::uint64_t missing = called & ~there;
  const std::uint64_t wrong =
      ((there & ~called) | (b.high & ~b.continuations & ~b.leads2 & ~b.leads3) | b.others) &
      in_vector;
  if ((missing | wrong) == 0) return lanes + (called >> lanes & 1) + (called >> (lanes + 1) & 1);
  std::size_t limit = wrong != 0 ? static_cast<std::size_t>(std::countr_zero(wrong)) : lanes;
  if (missing != 0) {
    // The character that calls for it starts at the last start before it.
    const std::uint64_t before =
        ~b.continuations & in_vector & ((std::uint64_t{1} << std::countr_zero(missing)) - 1);
    limit = std::min(limit, static_cast<std::size_t>(63 - std::countl_zero(before)));
  }
  return limit;
}
// E3 81 82 41 (U+3042, 'A'): all plain, the next vector's start after it.
static_assert(plain_part<4>({0b0111, 0b0110, 0, 0b0001, 0}, 0) == 4);
// A three-byte lead at the last byte: its two continuations come from the next vector.
static_assert(plain_part<4>({0b1000, 0, 0, 0b1000, 0}, 0b11) == 6);
static_assert(plain_part<4>({0b1000, 0, 0, 0b1000, 0}, 0b01) == 3);
// 41 E3 81 41: the lead at 1 lacks its second continuation.
static_assert(plain_part<4>({0b0110, 0b0100, 0, 0b0010, 0}, 0) == 1);
// 41 80 ..: a continuation that nothing calls for.
static_assert(plain_part<4>({0b0010, 0b0010, 0, 0, 0}, 0) == 1);

// The characters of a vector at p that start at `starts` (all of two and three bytes), written
// from q (where the vector was stored whole), each one table read by its code point (as the
// vector's step worked it out for every byte) and followed by a copy of the input after it:
// false at the first that the table leaves, p and q left there; else p and q are put `taken`
// bytes of input on.
template <class Copy>
[[gnu::always_inline]] inline bool
from_characters(const std::uint32_t* table, const std::uint16_t* code_points,
                const std::uint8_t*& p, std::uint8_t*& q, std::uint64_t starts, std::size_t taken,
                const Copy& copy) {
  const std::uint8_t* const base = p;
  std::uint8_t* const out = q;
  std::ptrdiff_t shrunk = 0;  // the output's length short of the input's so far
  while (starts != 0) {
    const auto at = static_cast<std::ptrdiff_t>(std::countr_zero(starts));
    starts &= starts - 1;
    const std::uint32_t e = table[code_points[at]];
    std::uint8_t* const to = out + at - shrunk;
    if (e == 0) {
      p = base + at;
      q = to;
      return false;
    }
    std::memcpy(to, &e, 4);  // the code, then a byte that the copy overwrites
    const auto out_length = static_cast<std::ptrdiff_t>(e >> 24 & 0xF);
    const auto in_length = static_cast<std::ptrdiff_t>(e >> 28);
    copy(to + out_length, base + at + in_length);
    shrunk += in_length - out_length;
  }
  p = base + static_cast<std::ptrdiff_t>(taken);
  q = out + static_cast<std::ptrdiff_t>(taken) - shrunk;
  return true;
}

// One vector from UTF-8 at a time while the input holds two and a few bytes more and the room
// three: a vector's characters write at most one and a half times its length (two bytes of
// UTF-8 to a code of three: JIS X 0212's Latin letters in EUC-JP), and each copy reads and writes
// one vector past the character before it.
template <class Vector>
[[gnu::always_inline]] inline void run_from(const from_utf8_blocks& t, const std::uint8_t*& p_io,
                                            const std::uint8_t* end, std::uint8_t*& q_io,
                                            const std::uint8_t* q_end, const Vector& v) {
  constexpr auto lanes = static_cast<std::ptrdiff_t>(Vector::lanes);
  // Locals, since a byte store may alias anything the loop would otherwise read again.
  const std::uint8_t* p = p_io;
  std::uint8_t* q = q_io;
  const std::uint32_t* table = t.by_code_point.data();
  alignas(32) std::uint16_t code_points[Vector::lanes];
  while (end - p >= 2 * lanes + 2 && q_end - q >= 3 * lanes) {
    const utf8_bits b = v.copy_and_look(q, p);
    if ((b.high | b.others) == 0) {
      p += lanes;
      q += lanes;
      continue;
    }
    const std::size_t plain = plain_part<Vector::lanes>(b, v.continuations(p + lanes) & 3);
    const std::uint64_t starts = b.high & ~b.continuations;
    v.code_points(p, code_points);
    if (plain < Vector::lanes) {
      from_characters(table, code_points, p, q, starts & ((std::uint64_t{1} << plain) - 1), plain,
                      v);
      break;
    }
    if (!from_characters(table, code_points, p, q, starts, plain, v)) break;
  }
  p_io = p;
  q_io = q;
}

struct utf8_sse2 {
  static constexpr std::size_t lanes = 16;
  __m128i other0, other1;
  __attribute__((target("sse2"))) explicit utf8_sse2(const from_utf8_blocks& t)
      : other0(_mm_set1_epi8(static_cast<char>(t.others[0]))),
        other1(_mm_set1_epi8(static_cast<char>(t.others[1]))) {}
  __attribute__((target("sse2"))) __m128i load(const std::uint8_t* p) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  __attribute__((target("sse2"))) void store(std::uint8_t* q, __m128i x) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), x);
  }
  __attribute__((target("sse2"))) void operator()(std::uint8_t* to,
                                                  const std::uint8_t* from) const {
    store(to, load(from));
  }
  // Signed compares: 80-BF is below -64, C2-DF -62 to -33, E1-EF -31 to -17.
  static __attribute__((target("sse2"))) std::uint64_t in(__m128i x, int low, int high) {
    const __m128i above = _mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(low - 1)));
    const __m128i below = _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(high + 1)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(above, below)));
  }
  static __attribute__((target("sse2"))) std::uint64_t continuations_of(__m128i x) {
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xC0)))));
  }
  __attribute__((target("sse2"))) std::uint64_t continuations(const std::uint8_t* p) const {
    return continuations_of(load(p));
  }
  // The code point of the sequence at each byte of the vector at p, as if a lead of two bytes
  // or three stood there (E1-EF: three); meaningful only at the leads.
  __attribute__((target("sse2"))) void code_points(const std::uint8_t* p,
                                                   std::uint16_t* out) const {
    const __m128i x0 = load(p), x1 = load(p + 1), x2 = load(p + 2), zero = _mm_setzero_si128();
    const __m128i low6 = _mm_set1_epi16(0x3F);
    for (int half = 0; half < 2; ++half) {
      const __m128i a = half == 0 ? _mm_unpacklo_epi8(x0, zero) : _mm_unpackhi_epi8(x0, zero);
      const __m128i b = half == 0 ? _mm_unpacklo_epi8(x1, zero) : _mm_unpackhi_epi8(x1, zero);
      const __m128i c = half == 0 ? _mm_unpacklo_epi8(x2, zero) : _mm_unpackhi_epi8(x2, zero);
      const __m128i b6 = _mm_and_si128(b, low6);
      const __m128i three = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(a, 12), _mm_slli_epi16(b6, 6)),
                                         _mm_and_si128(c, low6));
      const __m128i two =
          _mm_or_si128(_mm_slli_epi16(_mm_and_si128(a, _mm_set1_epi16(0x1F)), 6), b6);
      const __m128i is_three = _mm_cmpgt_epi16(a, _mm_set1_epi16(0xDF));
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(out + 8 * half),
          _mm_or_si128(_mm_and_si128(is_three, three), _mm_andnot_si128(is_three, two)));
    }
  }
  // Stores the vector at p to q and returns its bits.
  __attribute__((target("sse2"))) utf8_bits copy_and_look(std::uint8_t* q,
                                                          const std::uint8_t* p) const {
    const __m128i x = load(p);
    store(q, x);
    const __m128i odd = _mm_or_si128(_mm_cmpeq_epi8(x, other0), _mm_cmpeq_epi8(x, other1));
    const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(x));
    return {high, continuations_of(x), in(x, -62, -33), in(x, -31, -17),
            static_cast<std::uint32_t>(_mm_movemask_epi8(odd)) & ~std::uint64_t{high}};
  }
};

struct utf8_avx2 {
  static constexpr std::size_t lanes = 32;
  __m256i other0, other1;
  __attribute__((target("avx2"))) explicit utf8_avx2(const from_utf8_blocks& t)
      : other0(_mm256_set1_epi8(static_cast<char>(t.others[0]))),
        other1(_mm256_set1_epi8(static_cast<char>(t.others[1]))) {}
  __attribute__((target("avx2"))) __m256i load(const std::uint8_t* p) const {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) void store(std::uint8_t* q, __m256i x) const {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), x);
  }
  __attribute__((target("avx2"))) void operator()(std::uint8_t* to,
                                                  const std::uint8_t* from) const {
    store(to, load(from));
  }
  static __attribute__((target("avx2"))) std::uint64_t in(__m256i x, int low, int high) {
    const __m256i above = _mm256_cmpgt_epi8(x, _mm256_set1_epi8(static_cast<char>(low - 1)));
    const __m256i below = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), x);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(above, below)));
  }
  static __attribute__((target("avx2"))) std::uint64_t continuations_of(__m256i x) {
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC0)), x)));
  }
  __attribute__((target("avx2"))) std::uint64_t continuations(const std::uint8_t* p) const {
    return continuations_of(load(p));
  }
  __attribute__((target("avx2"))) void code_points(const std::uint8_t* p,
                                                   std::uint16_t* out) const {
    const __m256i low6 = _mm256_set1_epi16(0x3F);
    for (int half = 0; half < 2; ++half) {
      const std::uint8_t* const at = p + 16 * half;
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      const __m256i b =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)));
      const __m256i c =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2)));
      const __m256i b6 = _mm256_and_si256(b, low6);
      const __m256i three =
          _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(a, 12), _mm256_slli_epi16(b6, 6)),
                          _mm256_and_si256(c, low6));
      const __m256i two =
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(a, _mm256_set1_epi16(0x1F)), 6), b6);
      const __m256i is_three = _mm256_cmpgt_epi16(a, _mm256_set1_epi16(0xDF));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * half),
                          _mm256_blendv_epi8(two, three, is_three));
    }
  }
  // Stores the vector at p to q and returns its bits.
  __attribute__((target("avx2"))) utf8_bits copy_and_look(std::uint8_t* q,
                                                          const std::uint8_t* p) const {
    const __m256i x = load(p);
    store(q, x);
    const __m256i odd = _mm256_or_si256(_mm256_cmpeq_epi8(x, other0), _mm256_cmpeq_epi8(x, other1));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
    return {high, continuations_of(x), in(x, -62, -33), in(x, -31, -17),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(odd)) & ~std::uint64_t{high}};
  }
};

__attribute__((target("sse2"))) void run_from_sse2(const from_utf8_blocks& t,
                                                   const std::uint8_t*& p, const std::uint8_t* end,
                                                   std::uint8_t*& q, const std::uint8_t* q_end) {
  run_from(t, p, end, q, q_end, utf8_sse2{t});
}

__attribute__((target("avx2,bmi"))) void run_from_avx2(const from_utf8_blocks& t,
                                                       const std::uint8_t*& p,
                                                       const std::uint8_t* end, std::uint8_t*& q,
                                                       const std::uint8_t* q_end) {
  run_from(t, p, end, q, q_end, utf8_avx2{t});
}

#endif

std::atomic<block_level>& level() {
  static std::atomic<block_level> l{drivers::machine_block_level()};
  return l;
}

}  // namespace

const to_utf8_blocks* find_to_utf8_blocks(const legacy_reading& r) {
  if (r.codec == nullptr) return nullptr;
  struct made {
    legacy_reading reading;
    std::unique_ptr<to_utf8_blocks> blocks;
  };
  static std::mutex lock;
  static std::vector<made> all;
  const std::lock_guard<std::mutex> hold{lock};
  for (const made& m : all)
    if (m.reading.codec == r.codec && m.reading.byte_class == r.byte_class &&
        m.reading.ss3 == r.ss3)
      return m.blocks.get();
  all.push_back({r, build(r)});
  return all.back().blocks.get();
}

void run_to_utf8_blocks(const to_utf8_blocks& t, const std::uint8_t*& p, const std::uint8_t* end,
                        std::uint8_t*& q, const std::uint8_t* q_end) {
  if (!t.vectors) return;
#if defined(VUK_HAVE_BLOCK_LEVELS)
  const block_level l = utf8_block_level();
  if (l == block_level::avx2) return run_avx2(t, p, end, q, q_end);
  if (l == block_level::sse2) return run_sse2(t, p, end, q, q_end);
#endif
  (void)p, (void)end, (void)q, (void)q_end;
}

const from_utf8_blocks* find_from_utf8_blocks(const legacy_reading& r) {
  if (r.codec == nullptr) return nullptr;
  struct made {
    const unicode_codec* codec;
    std::unique_ptr<from_utf8_blocks> blocks;
  };
  static std::mutex lock;
  static std::vector<made> all;
  const std::lock_guard<std::mutex> hold{lock};
  for (const made& m : all)
    if (m.codec == r.codec) return m.blocks.get();
  all.push_back({r.codec, build_from(*r.codec)});
  return all.back().blocks.get();
}

void run_from_utf8_blocks(const from_utf8_blocks& t, const std::uint8_t*& p,
                          const std::uint8_t* end, std::uint8_t*& q, const std::uint8_t* q_end) {
  if (!t.vectors) return;
#if defined(VUK_HAVE_BLOCK_LEVELS)
  const block_level l = utf8_block_level();
  if (l == block_level::avx2) return run_from_avx2(t, p, end, q, q_end);
  if (l == block_level::sse2) return run_from_sse2(t, p, end, q, q_end);
#endif
  (void)p, (void)end, (void)q, (void)q_end;
}

block_level utf8_block_level() { return level().load(std::memory_order_relaxed); }

void set_utf8_block_level(block_level l) { level().store(l, std::memory_order_relaxed); }

}  // namespace vuk::host
