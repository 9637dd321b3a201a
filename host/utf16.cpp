// UTF-16 on either side: each character is read from the source (UTF-16, UTF-8 or a code set
// through its Unicode reading) as a code point and written to the target as its UTF-16 units,
// its UTF-8 bytes or the code set's code, or substituted by the target's plan as the UTF-8
// conversions substitute. The stops are theirs too: the stream stands at the start of the
// failing character and err_len is its length (an unpaired surrogate is invalid by its own two
// bytes, the next character starting after it, as glibc reads it).
#include "host/utf16.h"

#include "host/unicode_common.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vuk::host {

struct utf16_units;

// What a side of the conversion is beside its reading in unicode_conversion.
struct utf16_sides {
  utf16_form from = utf16_form::none;  // none: UTF-8 or the code set of c.legacy
  utf16_form to = utf16_form::none;    // none: UTF-8 or the code set of c.target
  bool big_endian_in = false;          // a UTF-16 source's byte order
  bool order_read = true;              // UTF-16: false until its first two bytes are read
  bool mark_owed = false;              // UTF-16: FF FE before the first character written
  // Toward UTF-16, the substitutes of one-byte and of longer characters as units written.
  std::array<std::uint8_t, 8> single_units{};
  std::array<std::uint8_t, 8> multi_units{};
  std::uint8_t single_length = 0;
  std::uint8_t multi_length = 0;
  const utf16_units* legacy_units = nullptr;  // a code set to UTF-16: its units, shared
};

namespace {

using unicode_common::packed_length;
using unicode_common::same_letters;

// The units of a code point in a byte order: 2 or 4 bytes at q.
std::size_t put_units(std::uint8_t* q, std::uint32_t cp, bool big) {
  const auto unit = [q, big](std::size_t at, std::uint32_t u) {
    q[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(u >> 8);
    q[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(u);
  };
  if (cp < 0x10000) {
    unit(0, cp);
    return 2;
  }
  unit(0, 0xD800 | (cp - 0x10000) >> 10);
  unit(2, 0xDC00 | (cp & 0x3FF));
  return 4;
}

std::size_t put_utf8(std::uint8_t* q, std::uint32_t cp) {
  if (cp < 0x80) {
    q[0] = static_cast<std::uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    q[0] = static_cast<std::uint8_t>(0xC0 | cp >> 6);
    q[1] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    q[0] = static_cast<std::uint8_t>(0xE0 | cp >> 12);
    q[1] = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
    q[2] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  q[0] = static_cast<std::uint8_t>(0xF0 | cp >> 18);
  q[1] = static_cast<std::uint8_t>(0x80 | (cp >> 12 & 0x3F));
  q[2] = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
  q[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// A UTF-8 substitute as UTF-16 units; false when its bytes are no whole UTF-8 characters.
bool units_of_utf8(const substitute_bytes& utf8, bool big, std::array<std::uint8_t, 8>& units,
                   std::uint8_t& length) {
  const std::uint8_t* bytes = utf8.b.data();
  const std::size_t n = utf8.length;
  length = 0;
  for (std::size_t at = 0; at < n;) {
    std::uint32_t cp = 0;
    const std::size_t k = utf8_length(bytes + at, n - at, nullptr, &cp);
    if (k == 0) return false;
    length = static_cast<std::uint8_t>(length + put_units(units.data() + length, cp, big));
    at += k;
  }
  return true;
}

enum class read_status { ok, unmapped, invalid, cut };

struct read_char {
  read_status status;
  std::size_t length;  // ok, unmapped: the character's; invalid: the bytes refused; cut: n
  std::uint32_t code_point;
};

// The UTF-16 character at p (n bytes there).
read_char read_utf16(const std::uint8_t* p, std::size_t n, bool big) {
  const auto unit = [p, big](std::size_t at) {
    return big ? std::uint32_t{p[at]} << 8 | p[at + 1] : std::uint32_t{p[at + 1]} << 8 | p[at];
  };
  if (n < 2) return {read_status::cut, n, 0};
  const std::uint32_t u = unit(0);
  if (u < 0xD800 || u >= 0xE000) return {read_status::ok, 2, u};
  if (u >= 0xDC00) return {read_status::invalid, 2, 0};  // a low surrogate alone
  if (n < 4) return {read_status::cut, n, 0};
  const std::uint32_t low = unit(2);
  if (low < 0xDC00 || low >= 0xE000) return {read_status::invalid, 2, 0};
  return {read_status::ok, 4, 0x10000 + ((u - 0xD800) << 10 | (low - 0xDC00))};
}

// The UTF-8 character at p: an invalid sequence is refused up to the byte that breaks it.
read_char read_utf8(const std::uint8_t* p, std::size_t n) {
  bool cut = false;
  std::uint32_t cp = 0;
  const std::size_t k = utf8_length(p, n, &cut, &cp);
  if (k != 0) return {read_status::ok, k, cp};
  if (cut) return {read_status::cut, n, 0};
  std::size_t valid = 1;  // the longest beginning that a character could still complete
  while (valid < n) {
    utf8_length(p, valid + 1, &cut);
    if (!cut) break;
    ++valid;
  }
  utf8_length(p, 1, &cut);
  return {read_status::invalid, cut ? valid : 1, 0};
}

read_char read_legacy(const unicode_conversion& c, const std::uint8_t* p, std::size_t n) {
  const legacy_scan s = scan_legacy(c.legacy, p, n);
  switch (s.status) {
  case legacy_scan::cut:
    return {read_status::cut, s.length, 0};
  case legacy_scan::invalid:
    return {read_status::invalid, s.length, 0};
  case legacy_scan::unmapped:
    // Only the SS3 characters that uh takes are characters without a reading.
    if (c.empty_codes_invalid && !(s.length == 3 && c.legacy.ss3 == ss3_reading::substituted))
      return {read_status::invalid, s.length, 0};
    return {read_status::unmapped, s.length, 0};
  default:
    return {read_status::ok, s.length, unpack_utf8(s.utf8)};
  }
}

struct utf16_pass {
  unicode_conversion& c;
  utf16_sides& u;
  conv_desc& d;
  const std::uint8_t* p;
  const std::uint8_t* const end;
  std::uint8_t* q;
  std::uint8_t* const q_end;
  feed_result result;

  std::size_t left() const { return static_cast<std::size_t>(end - p); }
  std::size_t room() const { return static_cast<std::size_t>(q_end - q); }

  bool stop(std::int64_t err_no, std::size_t len) {
    d.err_no = err_no;
    d.err_len = len;
    result.failed = true;
    return false;
  }

  // Room for `bytes` of output, after the byte order mark that UTF-16 still owes before the
  // first character it writes (written alone where the character does not fit after it, so
  // that any room of 4 bytes makes progress).
  bool make_room(std::size_t bytes, std::size_t n) {
    if (u.mark_owed && room() >= 2) {
      q[0] = 0xFF;
      q[1] = 0xFE;
      q += 2;
      u.mark_owed = false;
    }
    if (u.mark_owed || bytes > room()) return stop(CV_E2BIG, n);
    return true;
  }

  bool put(const std::uint8_t* bytes, std::size_t length, std::size_t n) {
    if (!make_room(length, n)) return false;
    std::memcpy(q, bytes, length);
    q += length;
    p += n;
    return true;
  }

  // The substitute of a character of n input bytes, one-byte (`single`) or longer.
  bool substitute(bool single, std::size_t n) {
    const substitute_plan::action a = single ? c.plan.single : c.plan.multi;
    if (a == substitute_plan::refuse) return stop(CV_EREFUSED, n);
    if (a == substitute_plan::write) {
      std::uint8_t bytes[8];
      std::size_t length;
      if (u.to != utf16_form::none) {
        length = single ? u.single_length : u.multi_length;
        std::memcpy(bytes, single ? u.single_units.data() : u.multi_units.data(), length);
      } else {
        const substitute_bytes& v = single ? c.plan.single_bytes : c.plan.multi_bytes;
        length = v.length;
        std::memcpy(bytes, v.b.data(), length);
      }
      if (!make_room(length, n)) return false;
      std::memcpy(q, bytes, length);
      q += length;
    }
    ++result.substitutions;
    p += n;
    return true;
  }

  // The character of n input bytes with code point cp, to the target.
  bool write(std::uint32_t cp, std::size_t n, bool single) {
    std::uint8_t bytes[4];
    if (u.to != utf16_form::none)
      return put(bytes, put_units(bytes, cp, u.to == utf16_form::big), n);
    if (c.target.codec == nullptr) return put(bytes, put_utf8(bytes, cp), n);
    const std::uint32_t* page = cp <= 0xFFFF ? c.target.codec->by_page[cp >> 8] : nullptr;
    const std::uint32_t v = page != nullptr ? page[cp & 0xFF] : 0;
    if (v == 0) return substitute(single, n);
    for (std::size_t i = 0; i < packed_length(v); ++i)
      bytes[i] = static_cast<std::uint8_t>(v >> 8 * i);
    return put(bytes, packed_length(v), n);
  }

  bool character() {
    const read_char r = u.from != utf16_form::none  ? read_utf16(p, left(), u.big_endian_in)
                        : c.legacy.codec != nullptr ? read_legacy(c, p, left())
                                                    : read_utf8(p, left());
    // One-byte characters are substituted as ASCII is from UTF-8: a UTF-16 unit below 0x80.
    const bool single = u.from != utf16_form::none ? r.code_point < 0x80 : r.length == 1;
    switch (r.status) {
    case read_status::cut:
      return stop(CV_EINVAL, r.length);
    case read_status::invalid:
      return stop(CV_EILSEQ, r.length);
    case read_status::unmapped:
      return substitute(single, r.length);
    default:
      return write(r.code_point, r.length, single);
    }
  }
};

// UTF-16 to a code set, the common case in a tight loop: units of the BMP that the target has a
// code for, with room for a whole word. Whatever else comes is left to the character path.
void utf16_to_legacy_run(utf16_pass& s, const unicode_codec& k, bool big) {
  const std::uint8_t* p = s.p;
  std::uint8_t* q = s.q;
  const std::uint8_t* const end = s.end;
  const std::uint8_t* const q_end = s.q_end;
  while (end - p >= 2 && q_end - q >= 4) {
    const std::uint32_t cp =
        big ? std::uint32_t{p[0]} << 8 | p[1] : std::uint32_t{p[1]} << 8 | p[0];
    const std::uint32_t* page = k.by_page[cp >> 8];
    const std::uint32_t v = page != nullptr ? page[cp & 0xFF] : 0;
    if (v == 0) break;      // surrogates have no code: they land here too
    std::memcpy(q, &v, 4);  // the bytes in output order, then junk that the next overwrites
    q += packed_length(v);
    p += 2;
  }
  s.p = p;
  s.q = q;
}

}  // namespace

// A code set's single bytes and two-byte codes as UTF-16 units in one byte order, worked out
// once per reading and order: bit 16 set and the unit as it is stored, or 0 where the
// character path decides.
struct utf16_units {
  std::array<std::uint32_t, 256> single{};
  std::array<const std::uint32_t*, 256> by_lead{};
  std::vector<std::unique_ptr<std::array<std::uint32_t, 256>>> rows;
};

namespace {

std::uint32_t stored_unit(std::uint32_t packed_utf8, bool big) {
  if (packed_utf8 == 0) return 0;
  const std::uint32_t cp = unpack_utf8(packed_utf8);
  std::uint8_t b[4];  // a BMP code point: 2 of them written
  put_units(b, cp, big);
  std::uint16_t u;
  std::memcpy(&u, b, 2);
  return 0x10000u | u;
}

const utf16_units& units_of_codec(const unicode_codec& k, bool big) {
  static std::mutex lock;
  static std::map<std::pair<const unicode_codec*, bool>, std::unique_ptr<utf16_units>> built;
  const std::lock_guard<std::mutex> hold{lock};
  auto& t = built[{&k, big}];
  if (t) return *t;
  t = std::make_unique<utf16_units>();
  for (unsigned b = 0; b < 256; ++b) {
    t->single[b] = stored_unit(k.single[b], big);
    if (k.by_lead[b] == nullptr) continue;
    auto row = std::make_unique<std::array<std::uint32_t, 256>>();
    for (unsigned trail = 0; trail < 256; ++trail)
      (*row)[trail] = stored_unit(k.by_lead[b][trail], big);
    t->by_lead[b] = row->data();
    t->rows.push_back(std::move(row));
  }
  return *t;
}

// UTF-8 to UTF-16: ASCII and the two- and three-byte characters (the BMP), checked as the
// character path checks them; a four-byte one, anything invalid or cut is left to it.
void utf8_to_utf16_run(utf16_pass& s, bool big) {
  const std::uint8_t* p = s.p;
  std::uint8_t* q = s.q;
  const std::uint8_t* const end = s.end;
  const std::uint8_t* const q_end = s.q_end;
  const int hi = big ? 0 : 1;
  while (end - p >= 3 && q_end - q >= 2) {
    const std::uint32_t b = p[0];
    std::uint32_t cp;
    if (b < 0x80) {
      cp = b;
      p += 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if ((p[1] & 0xC0) != 0x80) break;
      cp = (b & 0x1F) << 6 | (p[1] & 0x3Fu);
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      const std::uint8_t low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
      if (p[1] < low || p[1] > high || (p[2] & 0xC0) != 0x80) break;
      cp = (b & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      p += 3;
    } else {
      break;
    }
    q[hi] = static_cast<std::uint8_t>(cp >> 8);
    q[1 - hi] = static_cast<std::uint8_t>(cp);
    q += 2;
  }
  s.p = p;
  s.q = q;
}

// UTF-16 to UTF-8: units of the BMP but surrogates, which the character path pairs or refuses.
void utf16_to_utf8_run(utf16_pass& s, bool big) {
  const std::uint8_t* p = s.p;
  std::uint8_t* q = s.q;
  const std::uint8_t* const end = s.end;
  const std::uint8_t* const q_end = s.q_end;
  while (end - p >= 2 && q_end - q >= 3) {
    const std::uint32_t u = big ? std::uint32_t{p[0]} << 8 | p[1] : std::uint32_t{p[1]} << 8 | p[0];
    if (u < 0x80) {
      *q++ = static_cast<std::uint8_t>(u);
    } else if (u < 0x800) {
      q[0] = static_cast<std::uint8_t>(0xC0 | u >> 6);
      q[1] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
      q += 2;
    } else if (u < 0xD800 || u >= 0xE000) {
      q[0] = static_cast<std::uint8_t>(0xE0 | u >> 12);
      q[1] = static_cast<std::uint8_t>(0x80 | (u >> 6 & 0x3F));
      q[2] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
      q += 3;
    } else {
      break;
    }
    p += 2;
  }
  s.p = p;
  s.q = q;
}

// A code set to UTF-16: single bytes and two-byte codes with a character.
void legacy_to_utf16_run(utf16_pass& s, const utf16_units& t) {
  const std::uint8_t* p = s.p;
  std::uint8_t* q = s.q;
  const std::uint8_t* const end = s.end;
  const std::uint8_t* const q_end = s.q_end;
  while (end - p >= 2 && q_end - q >= 2) {
    const std::uint8_t b = *p;
    const std::uint32_t* cells = t.by_lead[b];
    const std::uint32_t v = cells != nullptr ? cells[p[1]] : t.single[b];
    if (v == 0) break;
    const auto u = static_cast<std::uint16_t>(v);
    std::memcpy(q, &u, 2);
    q += 2;
    p += cells != nullptr ? 2 : 1;
  }
  s.p = p;
  s.q = q;
}

}  // namespace

utf16_form utf16_form_of(std::string_view name) {
  for (const auto& [written, form] :
       {std::pair{"UTF-16", utf16_form::marked}, std::pair{"UTF16", utf16_form::marked},
        std::pair{"UTF-16LE", utf16_form::little}, std::pair{"UTF16LE", utf16_form::little},
        std::pair{"UTF-16BE", utf16_form::big}, std::pair{"UTF16BE", utf16_form::big}})
    if (same_letters(name, written)) return form;
  return utf16_form::none;
}

const char* utf16_canonical(std::string_view name) {
  switch (utf16_form_of(name)) {
  case utf16_form::marked:
    return "UTF-16";
  case utf16_form::little:
    return "UTF-16LE";
  case utf16_form::big:
    return "UTF-16BE";
  default:
    return nullptr;
  }
}

unicode_open_result open_utf16(std::string_view to, std::string_view from,
                               const unicode_policy& policy, bool write_bom) {
  auto sides = std::make_shared<utf16_sides>();
  sides->from = utf16_form_of(from);
  sides->to = utf16_form_of(to);
  sides->big_endian_in = sides->from == utf16_form::big;
  sides->order_read = sides->from != utf16_form::marked;
  const bool legacy_from = sides->from == utf16_form::none && !is_utf8_name(from);
  const bool legacy_to = sides->to == utf16_form::none && !is_utf8_name(to);
  unicode_open_result r;
  if (write_bom && !is_utf8_name(to)) {
    r.code = EINVAL;
    r.error = "a byte order mark is written only to UTF-8 (UTF-16 writes its own)";
    return r;
  }
  // The code set's side as the UTF-8 conversions have it (its reading, its substitutes and
  // their check toward it); between the two Unicode forms, the substitutes toward UTF-8.
  r = open_unicode(legacy_to ? to : "UTF-8", legacy_from ? from : "UTF-8", policy, write_bom);
  if (!r.conversion) return r;
  unicode_conversion& c = *r.conversion;
  if (legacy_to) {
    c.target = c.legacy;
    c.legacy = {};
  }
  if (sides->to != utf16_form::none) {
    const bool big = sides->to == utf16_form::big;
    sides->mark_owed = sides->to == utf16_form::marked;
    const bool writes = c.plan.single == substitute_plan::write;
    if ((writes &&
         !units_of_utf8(c.plan.single_bytes, big, sides->single_units, sides->single_length)) ||
        (c.plan.multi == substitute_plan::write &&
         !units_of_utf8(c.plan.multi_bytes, big, sides->multi_units, sides->multi_length))) {
      r.conversion.reset();
      r.code = EINVAL;
      r.error = "the substitute is not UTF-8 text, which UTF-16 would write";
      return r;
    }
  }
  if (sides->to != utf16_form::none && c.legacy.codec != nullptr)
    sides->legacy_units = &units_of_codec(*c.legacy.codec, sides->to == utf16_form::big);
  c.direction = unicode_direction::utf16;
  c.blocks = nullptr;
  c.utf16 = std::move(sides);
  return r;
}

feed_result convert_utf16(unicode_conversion& c, conv_desc& d, const std::uint8_t*& in,
                          std::size_t& in_left, std::uint8_t*& out, std::size_t& out_left) {
  utf16_sides& u = *c.utf16;
  utf16_pass s{c, u, d, in, in + in_left, out, out + out_left, {}};
  const auto store_back = [&] {
    in_left -= static_cast<std::size_t>(s.p - in);
    in = s.p;
    out_left -= static_cast<std::size_t>(s.q - out);
    out = s.q;
    if (!s.result.failed) d.err_len = 0;
    return s.result;
  };
  if (c.bom_pending) {  // UTF-8 with a byte order mark asked for: written at once, as there
    static constexpr std::uint8_t mark[] = {0xEF, 0xBB, 0xBF};
    if (s.room() < sizeof mark) {
      s.stop(CV_E2BIG, 0);
      return store_back();
    }
    std::memcpy(s.q, mark, sizeof mark);
    s.q += sizeof mark;
    c.bom_pending = false;
  }
  // The mark is looked for once, in the first two bytes of the stream: bytes left out before
  // them (-c) do not make a later FF FE a mark.
  if (!u.order_read && s.left() >= 2) {
    u.order_read = true;
    if (s.p[0] == 0xFE && s.p[1] == 0xFF) u.big_endian_in = true;
    if ((s.p[0] == 0xFE && s.p[1] == 0xFF) || (s.p[0] == 0xFF && s.p[1] == 0xFE)) s.p += 2;
  }
  const bool big_in = u.big_endian_in;
  while (s.left() != 0) {
    if (!u.mark_owed) {
      if (u.from != utf16_form::none && c.target.codec != nullptr)
        utf16_to_legacy_run(s, *c.target.codec, big_in);
      else if (u.legacy_units != nullptr)
        legacy_to_utf16_run(s, *u.legacy_units);
      else if (u.to != utf16_form::none && u.from == utf16_form::none && c.legacy.codec == nullptr)
        utf8_to_utf16_run(s, u.to == utf16_form::big);
      else if (u.from != utf16_form::none && u.to == utf16_form::none && c.target.codec == nullptr)
        utf16_to_utf8_run(s, big_in);
      if (s.left() == 0) break;
    }
    if (!s.character()) break;
  }
  return store_back();
}

}  // namespace vuk::host
