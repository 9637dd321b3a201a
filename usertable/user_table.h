// User conversion tables: which table a call uses, the four lookups, and what a found entry does.
//
// A table groups its entries by kind; single bytes and kana are indexed directly by byte, double-
// and three-byte characters by their first key byte into a slice sorted by the second, searched
// by halving. Every lookup is gated by the kind's bit in kind_flags.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/conv_desc.h"
#include "frame/loop.h"

namespace vuk::usertable {

inline constexpr std::uint8_t UT_FLAGS_SINGLE = 0x01 | 0x02;  // UT_SINGLE and UT_SINGLE_X
inline constexpr std::uint8_t UT_FLAG_KANA = 0x04;
inline constexpr std::uint8_t UT_FLAG_DOUBLE = 0x08;
inline constexpr std::uint8_t UT_FLAG_TRIPLE = 0x10;

// The caller's table when a selector enables it and it is there, else the pair's default table
// when table_mode enables it, else none. Made once per call.
inline const user_conv_table* select_user_table(const conv_desc* d) {
  const conv_option* o = d->option;
  const auto enables = [](std::uint32_t sel) { return sel == 1 || sel == 2; };
  if ((enables(o->user_table_sel) || enables(o->user_table_sel2)) && o->user_table != nullptr)
    return o->user_table;
  const cs_info* cs = d->cs;
  if (cs->table_mode != 0 && cs->default_table != nullptr) return cs->default_table;
  return nullptr;
}

inline bool has_kind(const user_conv_table* t, std::uint8_t flags) {
  return t != nullptr && (t->kind_flags & flags) != 0;
}

// A single byte (flags UT_FLAGS_SINGLE) or a Shift-JIS kana byte (UT_FLAG_KANA), both indexed in
// the single-byte index.
inline const user_conv_entry* ut_find_single(const user_conv_table* t, std::uint8_t b,
                                             std::uint8_t flags) {
  if (!has_kind(t, flags)) return nullptr;
  const user_conv_entry* e = &t->entries[t->char_index[UT_SINGLE][b]];
  return e->src[0] == b ? e : nullptr;
}

// An EUC kana: b is the byte after SS2.
inline const user_conv_entry* ut_find_euc_kana(const user_conv_table* t, std::uint8_t b) {
  if (!has_kind(t, UT_FLAG_KANA)) return nullptr;
  const std::uint64_t i = t->char_index[UT_KANA][b];
  if (i < t->first_entry[UT_KANA]) return nullptr;
  const user_conv_entry* e = &t->entries[i];
  return e->src[1] == b ? e : nullptr;
}

namespace detail {

// Whether the index of `kind` gives key1 (in src[key_at]) a slice: a lookup with any other key1
// finds nothing there.
inline bool has_slice(const user_conv_table* t, int kind, int key_at, std::uint8_t key1) {
  const std::uint64_t lo = t->char_index[kind][key1];
  return lo >= t->first_entry[kind] && t->entries[lo].src[key_at] == key1;
}

// The entries [first, end) a lookup of key1 (in src[key_at]) may reach: the slice ends where a
// later index slot first points further on, or with the kind. Empty where key1 has no slice.
struct slice_range {
  std::uint64_t first, end;
};

inline std::uint64_t slice_end(const user_conv_table* t, int kind, std::uint8_t key1) {
  const std::uint64_t* index = t->char_index[kind];
  const std::uint64_t lo = index[key1];
  unsigned j = key1 + 1u;
  if (j <= 0xFF && index[j] > lo) return index[j];  // the next lead's slice, as a rule
    // Four slots a step while all are 0 (no point further on), as those of absent leads mostly
    // are, and past the first four with SSE2 sixteen.
#if defined(__SSE2__)
  const auto zero16 = [&](unsigned from) {
    const auto* v = reinterpret_cast<const __m128i*>(index + from);
    __m128i x = _mm_loadu_si128(v);
    for (unsigned k = 1; k < 8; ++k) x = _mm_or_si128(x, _mm_loadu_si128(v + k));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF;
  };
#endif
  while (j + 4 <= 0x100 && (index[j] | index[j + 1] | index[j + 2] | index[j + 3]) == 0) {
    j += 4;
#if defined(__SSE2__)
    while (j + 16 <= 0x100 && zero16(j)) j += 16;
#endif
  }
  for (; j <= 0xFF; ++j)
    if (index[j] > lo) return index[j];
  return t->first_entry[kind] + t->entry_count[kind];
}

// Sets the bits (bit b & 63 of word b >> 6) of bytes first..last.
inline void add_bytes_between(std::uint64_t (&words)[4], unsigned first, unsigned last) {
  for (unsigned k = first >> 6; k <= last >> 6; ++k) {
    std::uint64_t m = ~std::uint64_t{0};
    if (k == first >> 6) m &= ~std::uint64_t{0} << (first & 63);
    if (k == last >> 6 && (last & 63) != 63) m &= (std::uint64_t{2} << (last & 63)) - 1;
    words[k] |= m;
  }
}

}  // namespace detail

// The ends of the double-byte slices one call has found, by lead. Finding an end scans the index
// slots after the lead up to the next one that points further on (across every lead the table
// lacks), so a call that looks up many characters of a few leads pays the scan once per lead.
// Only the marks are cleared; an end is read only once written.
class slice_ends {
public:
  slice_ends() : known_{0, 0, 0, 0} {}

  std::uint64_t of(const user_conv_table* t, std::uint8_t lead) {
    std::uint64_t& word = known_[lead >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (lead & 63);
    if ((word & bit) == 0) {
      end_[lead] = detail::slice_end(t, UT_DOUBLE, lead);
      word |= bit;
    }
    return end_[lead];
  }

private:
  std::uint64_t known_[4];
  std::uint64_t end_[256];
};

namespace detail {

// ends: where the ends of the double-byte slices are kept (null: found afresh).
inline slice_range slice_of(const user_conv_table* t, int kind, int key_at, std::uint8_t key1,
                            slice_ends* ends = nullptr) {
  if (!has_slice(t, kind, key_at, key1)) return {0, 0};
  const std::uint64_t lo = t->char_index[kind][key1];
  const std::uint64_t end = ends != nullptr ? ends->of(t, key1) : slice_end(t, kind, key1);
  if (end <= lo) return {0, 0};  // only a table that breaks its own counts gets here
  return {lo, end};
}

// The slice of `kind` for key1 (in src[key_at]) and, in it, the entry whose src[key_at + 1] is
// key2.
inline const user_conv_entry* find_in_slice(const user_conv_table* t, int kind, int key_at,
                                            std::uint8_t key1, std::uint8_t key2,
                                            slice_ends* ends = nullptr) {
  const slice_range r = slice_of(t, kind, key_at, key1, ends);
  if (r.end == r.first) return nullptr;
  // A key below the slice's first or above its last is in none of its entries (they are sorted):
  // two tests in place of the search, where a row's held cells lie together (a row the table
  // refuses from some point on) and most characters of the row lie outside them.
  if (key2 < t->entries[r.first].src[key_at + 1] || key2 > t->entries[r.end - 1].src[key_at + 1])
    return nullptr;
  std::uint64_t lo = r.first;
  std::uint64_t hi = r.end - 1;
  std::uint64_t mid = (lo + hi) >> 1;
  for (;;) {
    const std::uint8_t key = t->entries[mid].src[key_at + 1];
    if (key2 == key) return &t->entries[mid];
    if (lo >= hi) return nullptr;
    if (key2 > key) {
      if (hi == mid) return nullptr;
      lo = mid + 1;
    } else {
      if (lo == mid) return nullptr;
      hi = mid - 1;
    }
    mid = (lo + hi) >> 1;
  }
}

}  // namespace detail

inline const user_conv_entry* ut_find_double(const user_conv_table* t, std::uint8_t lead,
                                             std::uint8_t trail) {
  if (!has_kind(t, UT_FLAG_DOUBLE)) return nullptr;
  return detail::find_in_slice(t, UT_DOUBLE, 0, lead, trail);
}

// The same lookup, keeping the slice ends it finds in `ends` for the rest of the call.
inline const user_conv_entry* ut_find_double_keeping(const user_conv_table* t, std::uint8_t lead,
                                                     std::uint8_t trail, slice_ends& ends) {
  if (!has_kind(t, UT_FLAG_DOUBLE)) return nullptr;
  return detail::find_in_slice(t, UT_DOUBLE, 0, lead, trail, &ends);
}

// Whether some double-byte character of this lead may be found in the table.
inline bool ut_may_hold_lead(const user_conv_table* t, std::uint8_t lead) {
  return has_kind(t, UT_FLAG_DOUBLE) && detail::has_slice(t, UT_DOUBLE, 0, lead);
}

// The double-byte entries a lookup of this lead may reach (empty for none): every trail the
// table holds for the lead is the second key byte of one of them.
inline detail::slice_range ut_double_slice(const user_conv_table* t, std::uint8_t lead) {
  if (!has_kind(t, UT_FLAG_DOUBLE)) return {0, 0};
  return detail::slice_of(t, UT_DOUBLE, 0, lead);
}

// Adds to `trails` (bit b & 63 of word b >> 6) every trail the table holds for a lead: the second
// key bytes of the slice r (ut_double_slice). A slice whose last trail lies as far above its
// first as its entries number, one run, is set at once (a row that a table refuses from some
// point on); any other, entry by entry. The run test holds for a slice sorted by trail without
// repeats, as the builder makes it; across 0x7F, never a Shift-JIS trail, a run takes that byte.
inline void ut_add_double_trails(const user_conv_table* t, detail::slice_range r,
                                 std::uint64_t (&trails)[4]) {
  if (r.end == r.first) return;
  const unsigned first = t->entries[r.first].src[1], last = t->entries[r.end - 1].src[1];
  const unsigned ranks = last - first - (first < 0x7F && last > 0x7F ? 1u : 0u);
  if (last >= first && ranks == r.end - 1 - r.first)
    return detail::add_bytes_between(trails, first, last);
#if defined(__SSE2__)
  // A byte stored an entry, the bits then taken sixteen at a time: setting each bit would load
  // and store the word the next entry's bit most likely shares, one entry after the other.
  alignas(16) std::uint8_t marks[256] = {};
  for (std::uint64_t k = r.first; k < r.end; ++k) marks[t->entries[k].src[1]] = 0x80;
  for (unsigned w = 0; w < 4; ++w) {
    std::uint64_t bits = 0;
    for (unsigned q = 0; q < 4; ++q) {
      const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(marks + 64 * w + 16 * q));
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(m))} << (16 * q);
    }
    trails[w] |= bits;
  }
#else
  for (std::uint64_t k = r.first; k < r.end; ++k) {
    const unsigned b = t->entries[k].src[1];
    trails[b >> 6] |= std::uint64_t{1} << (b & 63);
  }
#endif
}

// An EUC three-byte character: b2 and b3 are the bytes after SS3.
inline const user_conv_entry* ut_find_triple(const user_conv_table* t, std::uint8_t b2,
                                             std::uint8_t b3) {
  if (!has_kind(t, UT_FLAG_TRIPLE)) return nullptr;
  return detail::find_in_slice(t, UT_TRIPLE, 1, b2, b3);
}

// The family of a converter's output, as far as table entries and substitutes care.
enum class entry_target {
  shift_jis,           // UT_TRIPLE entries are invalid
  euc_with_triple,     // UT_TRIPLE entries write their three bytes
  euc_without_triple,  // UT_TRIPLE entries make the character unconvertible
};

enum class entry_outcome { done, unconvertible, stopped };

// Carries out a found entry for a source character of n bytes. A stop leaves the character
// unconsumed; `unconvertible` leaves it for the substitution policy. Always inlined: a call
// would take the address of the driver's state and keep its in/out values out of registers.
template <entry_target target>
[[gnu::always_inline]] inline entry_outcome
ut_apply_entry(frame::call_state& s, const user_conv_entry& e, std::uint32_t n) {
  const std::uint8_t kind = e.kind;
  std::uint8_t len = 0;
  switch (kind) {
  case UT_SINGLE:
  case UT_SINGLE_X:
    len = 1;
    break;
  case UT_KANA:
    len = target == entry_target::shift_jis ? 1 : 2;
    break;
  case UT_DOUBLE:
    len = 2;
    break;
  case UT_TRIPLE:
    if constexpr (target == entry_target::shift_jis) {
      (void)s.stop(CV_EBADENTRY, n);
      return entry_outcome::stopped;
    } else if constexpr (target == entry_target::euc_without_triple) {
      return entry_outcome::unconvertible;
    }
    len = 3;
    break;
  case UT_REFUSE:
    (void)s.stop(CV_EREFUSED, n);
    return entry_outcome::stopped;
  case UT_DROP:
    s.consume(n);
    return entry_outcome::done;
  default:
    (void)s.stop(CV_EBADENTRY, n);
    return entry_outcome::stopped;
  }
  const frame::out_bytes out{len, {e.dst[0], e.dst[1], e.dst[2]}};
  return s.write(out, n) ? entry_outcome::done : entry_outcome::stopped;
}

}  // namespace vuk::usertable
