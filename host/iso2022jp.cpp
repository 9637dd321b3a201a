// ISO-2022-JP, CP50220 and CP50221 on either side of a conversion, through the Unicode readings.
//
// Each character of the source is read to its code point (a stateful source first follows the
// escape sequences before it), then written by the target: its reading's bytes, UTF-8, or a
// stateful target's bytes with the escape sequence that chooses their set where the set changes.
// A character and the escape sequence before it are written together or not at all, so a stop
// (E2BIG included) leaves both states where the stream stands.
#include "host/iso2022jp.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "host/default_tables.h"
#include "host/unicode_common.h"

namespace vuk::host {

namespace {

using namespace unicode_common;

enum class variant : std::uint8_t { jp, cp50220, cp50221 };
// The character sets an escape sequence chooses.
enum class gset : std::uint8_t { ascii, roman, jis0208, kana };

constexpr std::array<iso2022_name, 3> names{{
    {"ISO-2022-JP", "CSISO2022JP,ISO2022JP",
     "ASCII, JIS X 0201 Roman and JIS X 0208 chosen by escape sequences (glibc's), as in mail"},
    {"CP50220", "",
     "CP932's characters as ISO-2022-JP writes them, half-width katakana written full-width "
     "(Windows mail, nkf's)"},
    {"CP50221", "",
     "CP932's characters as ISO-2022-JP writes them, half-width katakana after ESC ( I "
     "(Windows mail, nkf's)"},
}};

const iso2022_name* find_name(std::string_view name) {
  for (const iso2022_name& n : names) {
    if (same_letters(n.name, name)) return &n;
    std::string_view rest = n.aliases;
    while (!rest.empty()) {
      const std::size_t comma = std::min(rest.find(','), rest.size());
      if (same_letters(rest.substr(0, comma), name)) return &n;
      rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
  }
  return nullptr;
}

variant variant_of(const iso2022_name& n) {
  return &n == &names[0] ? variant::jp : &n == &names[1] ? variant::cp50220 : variant::cp50221;
}

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t shift_out = 0x0E;
constexpr std::uint8_t shift_in = 0x0F;

// A Shift-JIS code (lead, trail) as a JIS row and cell, and back; rows past 0x7E continue the
// count, as the user-defined area F0-F9 of CP932 is written in rows 0x7F to 0x92.
constexpr std::uint16_t jis_of_sjis(std::uint8_t lead, std::uint8_t trail) {
  unsigned j1 = (lead <= 0x9F ? lead - 0x71u : lead - 0xB1u) * 2 + 1;
  unsigned j2;
  if (trail >= 0x9F) {
    ++j1;
    j2 = trail - 0x7Eu;
  } else {
    j2 = trail - (trail >= 0x80 ? 0x20u : 0x1Fu);
  }
  return static_cast<std::uint16_t>(j1 << 8 | j2);
}
constexpr std::array<std::uint8_t, 2> sjis_of_jis(std::uint8_t j1, std::uint8_t j2) {
  unsigned lead = ((j1 - 0x21u) >> 1) + 0x81;
  if (lead > 0x9F) lead += 0x40;
  const unsigned trail = (j1 & 1) != 0 ? j2 + (j2 <= 0x5F ? 0x1Fu : 0x20u) : j2 + 0x7Eu;
  return {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
}
static_assert(jis_of_sjis(0x81, 0x40) == 0x2121 && jis_of_sjis(0x88, 0x9F) == 0x3021 &&
              jis_of_sjis(0xEE, 0xEF) == 0x7C71 && jis_of_sjis(0xF0, 0x40) == 0x7F21 &&
              jis_of_sjis(0xF9, 0xFC) == 0x927E);
static_assert(sjis_of_jis(0x21, 0x21)[0] == 0x81 && sjis_of_jis(0x21, 0x21)[1] == 0x40 &&
              sjis_of_jis(0x7C, 0x71)[0] == 0xEE && sjis_of_jis(0x7C, 0x71)[1] == 0xEF &&
              sjis_of_jis(0x92, 0x7E)[0] == 0xF9 && sjis_of_jis(0x92, 0x7E)[1] == 0xFC);

// The full-width katakana of each half-width one, U+FF61 to U+FF9F, as CP50220 writes them.
constexpr std::array<std::uint16_t, 63> full_width_kana = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

// Whether the full-width katakana `k` takes a following voiced mark (and a semi-voiced one).
constexpr bool takes_voiced(std::uint32_t k) {
  return k == 0x30A6 || (k >= 0x30AB && k <= 0x30C8 && k != 0x30C3) || (k >= 0x30CF && k <= 0x30DB);
}
constexpr bool takes_semi_voiced(std::uint32_t k) { return k >= 0x30CF && k <= 0x30DB; }
// The joined character; the ones above step by two (three from U+30CF, where each has both).
constexpr std::uint32_t joined(std::uint32_t k, bool semi) {
  if (k == 0x30A6) return 0x30F4;
  return k + (semi ? 2 : 1);
}

// The JIS X 0208 codes (row << 8 | cell) of the code points a variant writes in two bytes, by
// page of 256 code points; 0: none.
struct jis_encoder {
  std::array<std::unique_ptr<std::array<std::uint16_t, 256>>, 256> pages;
  std::uint16_t at(std::uint32_t cp) const {
    if (cp > 0xFFFF || !pages[cp >> 8]) return 0;
    return (*pages[cp >> 8])[cp & 0xFF];
  }
  void set(std::uint32_t cp, std::uint16_t jis) {
    auto& page = pages[cp >> 8];
    if (!page) page = std::make_unique<std::array<std::uint16_t, 256>>();
    (*page)[cp & 0xFF] = jis;
  }
};

std::uint32_t code_point_at(const unicode_codec& k, std::uint8_t lead, std::uint8_t trail) {
  const std::uint32_t* row = k.by_lead[lead];
  const std::uint32_t v = row != nullptr ? row[trail] : 0;
  return v != 0 ? unpack_utf8(v) : 0xFFFFFFFF;
}

std::unique_ptr<jis_encoder> build_encoder(bool cp932) {
  auto e = std::make_unique<jis_encoder>();
  const unicode_codec& k = *find_unicode_codec(cp932 ? "CP932" : "EUC-JP");
  // Each character as the code set's encoder writes it, where that is a two-byte code with a
  // JIS row.
  for (std::uint32_t page = 0; page < 256; ++page) {
    if (k.by_page[page] == nullptr) continue;
    for (std::uint32_t cell = 0; cell < 256; ++cell) {
      const std::uint32_t v = k.by_page[page][cell];
      if (packed_length(v) != 2) continue;
      const auto lead = static_cast<std::uint8_t>(v);
      const auto trail = static_cast<std::uint8_t>(v >> 8);
      if (cp932 ? lead < 0xFA : lead >= 0xA1) {
        e->set(page << 8 | cell,
               cp932 ? jis_of_sjis(lead, trail)
                     : static_cast<std::uint16_t>((lead & 0x7F) << 8 | (trail & 0x7F)));
      }
    }
  }
  // CP932 writes the IBM characters in rows FA to FC, which have no JIS row: their lowest code
  // that has one (the NEC-selected copies in rows ED and EE, or NEC row 13) stands in.
  if (cp932)
    for (unsigned lead = 0x81; lead < 0xFA; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        const std::uint32_t cp =
            code_point_at(k, static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail));
        if (cp == 0xFFFFFFFF || e->at(cp) != 0) continue;
        const std::uint32_t* page = k.by_page[cp >> 8];
        if (page != nullptr && packed_length(page[cp & 0xFF]) == 2)
          e->set(cp,
                 jis_of_sjis(static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)));
      }
  return e;
}

const jis_encoder& encoder_of(variant v) {
  static std::once_flag once[2];
  static std::unique_ptr<jis_encoder> built[2];
  const int i = v == variant::jp ? 0 : 1;
  std::call_once(once[i], [&] { built[i] = build_encoder(i == 1); });
  return *built[i];
}

}  // namespace

// The state of a conversion with a stateful side, and how each side reads and writes.
struct iso2022_conversion {
  enum class kind : std::uint8_t { utf8, legacy, stateful };
  kind from = kind::utf8;
  kind to = kind::utf8;
  variant from_variant = variant::jp;
  variant to_variant = variant::jp;
  legacy_reading source;  // kind::legacy source; the JIS codes' reading for a stateful one
  const unicode_codec* target = nullptr;  // kind::legacy target
  const jis_encoder* encoder = nullptr;   // stateful target
  // The source's set, and whether SO shifted it to katakana (CP50220, CP50221).
  gset in_set = gset::ascii;
  bool shifted = false;
  gset out_set = gset::ascii;
  // CP50220: a full-width katakana read from a half-width one, held back until the next
  // character tells whether a voiced mark joins it.
  std::uint32_t held = 0;
};

namespace {

using kind = iso2022_conversion::kind;

// One character or escape sequence of the source.
struct decoded {
  enum status_t { ok, shift, unmapped, invalid, cut } status;
  std::size_t length;
  std::uint32_t cp = 0;    // ok
  gset set = gset::ascii;  // shift: the set it chooses (with SO and SI: `shifted`)
  bool so = false;         // shift by SO or SI: `shifted` becomes so_on
  bool so_on = false;
  bool vendor = false;  // ok: a code past JIS X 0208 (NEC, IBM, user-defined)
};

decoded decode_escape(variant v, const std::uint8_t* p, std::size_t n) {
  if (n < 2) return {decoded::cut, n};
  if (p[1] != '(' && p[1] != '$') return {decoded::invalid, 2};
  if (n < 3) return {decoded::cut, n};
  decoded d{decoded::shift, 3};
  if (p[1] == '$' && (p[2] == '@' || p[2] == 'B'))
    d.set = gset::jis0208;
  else if (p[1] == '(' && p[2] == 'B')
    d.set = gset::ascii;
  else if (p[1] == '(' && p[2] == 'J')
    d.set = v == variant::jp ? gset::roman : gset::ascii;
  else if (p[1] == '(' && p[2] == 'I' && v != variant::jp)
    d.set = gset::kana;
  else
    return {decoded::invalid, 3};
  return d;
}

// The source character at p, read in the set `set` of the stateful variant v by the JIS codes'
// reading r.
decoded decode_stateful(variant v, const legacy_reading& r, gset set, bool shifted,
                        const std::uint8_t* p, std::size_t n) {
  const std::uint8_t b = p[0];
  if (b == esc) return decode_escape(v, p, n);
  if (v != variant::jp && (b == shift_out || b == shift_in)) {
    decoded d{decoded::shift, 1};
    d.so = true;
    d.so_on = b == shift_out;
    return d;
  }
  if (shifted) set = gset::kana;
  // CP50220 and CP50221 write the user-defined area from row 0x7F.
  const bool control = b < 0x21 || (b == 0x7F && (v == variant::jp || set != gset::jis0208));
  switch (set) {
  case gset::ascii:
  case gset::roman:
    if (b >= 0x80) return {decoded::invalid, 1};
    if (set == gset::roman && b == 0x5C) return {decoded::ok, 1, 0xA5};
    if (set == gset::roman && b == 0x7E) return {decoded::ok, 1, 0x203E};
    return {decoded::ok, 1, b};
  case gset::kana:
    if (control) return {decoded::ok, 1, b};
    if (b > 0x5F) return {decoded::invalid, 1};
    return {decoded::ok, 1, 0xFF61u + b - 0x21u};
  default:
    break;
  }
  if (control) return {decoded::ok, 1, b};
  if (b > (v == variant::jp ? 0x7E : 0x92)) return {decoded::invalid, 1};
  if (n < 2) return {decoded::cut, 1};
  const std::uint8_t c = p[1];
  if (c < 0x21 || c > 0x7E) return {decoded::invalid, 1};
  std::uint8_t code[2];
  if (v == variant::jp) {
    code[0] = b | 0x80;
    code[1] = c | 0x80;
  } else {
    const auto s = sjis_of_jis(b, c);
    code[0] = s[0];
    code[1] = s[1];
  }
  const legacy_scan s = scan_legacy(r, code, 2);
  if (s.status != legacy_scan::ok || s.length != 2) return {decoded::invalid, 2};
  decoded d{decoded::ok, 2, unpack_utf8(s.utf8)};
  d.vendor = v != variant::jp && (b == 0x2D || b >= 0x79);
  return d;
}

decoded decode_utf8(const std::uint8_t* p, std::size_t n) {
  bool cut = false;
  std::uint32_t cp = 0;
  const std::size_t len = utf8_length(p, n, &cut, &cp);
  if (len != 0) return {decoded::ok, len, cp};
  if (cut) return {decoded::cut, n};
  // Refused up to the byte that breaks it: the longest beginning that is cut where it stops.
  std::size_t valid = 1;
  for (std::size_t k = 2; k < n && k < 4; ++k) {
    bool prefix_cut = false;
    utf8_length(p, k, &prefix_cut);
    if (!prefix_cut) break;
    valid = k;
  }
  return {decoded::invalid, valid};
}

decoded decode_next(const iso2022_conversion& x, const std::uint8_t* p, std::size_t n) {
  switch (x.from) {
  case kind::stateful:
    return decode_stateful(x.from_variant, x.source, x.in_set, x.shifted, p, n);
  case kind::utf8:
    return decode_utf8(p, n);
  default:
    break;
  }
  const legacy_scan s = scan_legacy(x.source, p, n);
  switch (s.status) {
  case legacy_scan::ok:
    return {decoded::ok, s.length, unpack_utf8(s.utf8)};
  case legacy_scan::unmapped:
    return {decoded::unmapped, s.length};
  case legacy_scan::invalid:
    return {decoded::invalid, s.length};
  default:
    return {decoded::cut, s.length};
  }
}

// Bytes of a stateful target, built before they are written.
struct pending_bytes {
  std::uint8_t bytes[24];
  std::size_t n = 0;
  gset set;

  void add(std::uint8_t b) { bytes[n++] = b; }
  void choose(gset s) {
    if (s == set) return;
    add(esc);
    switch (s) {
    case gset::ascii:
      add('(');
      add('B');
      break;
    case gset::roman:
      add('(');
      add('J');
      break;
    case gset::kana:
      add('(');
      add('I');
      break;
    default:
      add('$');
      add('B');
      break;
    }
    set = s;
  }
};

// Adds the character cp in the stateful target's bytes; false when it has none. (CP50220's
// half-width katakana are handled by the caller.)
bool encode_stateful(variant v, const jis_encoder& e, std::uint32_t cp, pending_bytes& w) {
  // ESC, and SO and SI where they shift, would be read as a change of set: no character of the
  // target.
  if (cp == esc || (v != variant::jp && (cp == shift_out || cp == shift_in))) return false;
  if (cp < 0x80) {
    // ISO-2022-JP stays in JIS X 0201 Roman for what it shares with ASCII, as glibc does.
    // (not the controls and the space, which are written in ASCII).
    const bool roman = v == variant::jp && w.set == gset::roman && cp > 0x20 && cp < 0x7F &&
                       cp != 0x5C && cp != 0x7E;
    w.choose(roman ? gset::roman : gset::ascii);
    w.add(static_cast<std::uint8_t>(cp));
    return true;
  }
  if (v == variant::jp && (cp == 0xA5 || cp == 0x203E)) {
    w.choose(gset::roman);
    w.add(cp == 0xA5 ? 0x5C : 0x7E);
    return true;
  }
  if (v == variant::cp50221 && cp >= 0xFF61 && cp <= 0xFF9F) {
    w.choose(gset::kana);
    w.add(static_cast<std::uint8_t>(cp - 0xFF61 + 0x21));
    return true;
  }
  if (v != variant::jp) {
    // What CP932 writes in one byte below 0x80 (YEN SIGN and OVERLINE as 0x5C and 0x7E).
    static const unicode_codec* const cp932 = find_unicode_codec("CP932");
    const std::uint32_t* page = cp <= 0xFFFF ? cp932->by_page[cp >> 8] : nullptr;
    const std::uint32_t code = page != nullptr ? page[cp & 0xFF] : 0;
    if (packed_length(code) == 1 && (code & 0xFF) < 0x80) {
      w.choose(gset::ascii);
      w.add(static_cast<std::uint8_t>(code));
      return true;
    }
  }
  const std::uint16_t jis = e.at(cp);
  if (jis == 0) return false;
  w.choose(gset::jis0208);
  w.add(static_cast<std::uint8_t>(jis >> 8));
  w.add(static_cast<std::uint8_t>(jis));
  return true;
}

// The character of a substitute planned as UTF-8 (one character); past the BMP, which no stateful
// target holds, as it is.
std::uint32_t code_point_of(const substitute_bytes& bytes) {
  std::uint32_t cp = 0xFFFFFFFF;
  if (utf8_length(bytes.b.data(), bytes.length, nullptr, &cp) != bytes.length) return 0xFFFFFFFF;
  return cp;
}

// Whether the stateful target holds the character: for the substitutes.
bool stateful_holds(variant v, std::uint32_t cp) {
  if (v == variant::cp50220 && cp >= 0xFF61 && cp <= 0xFF9F) return true;
  pending_bytes w;
  w.set = gset::ascii;
  return encode_stateful(v, encoder_of(v), cp, w);
}

struct run {
  unicode_conversion& c;
  iso2022_conversion& x;
  conv_desc& d;
  const std::uint8_t* p;
  const std::uint8_t* end;
  std::uint8_t* q;
  std::uint8_t* q_end;
  feed_result result;

  std::size_t room() const { return static_cast<std::size_t>(q_end - q); }

  bool stop(std::int64_t err_no, std::size_t len) {
    d.err_no = err_no;
    d.err_len = len;
    result.failed = true;
    return false;
  }

  // Writes the bytes w for the n input bytes at p, all or none.
  bool commit(const pending_bytes& w, std::size_t n, std::uint32_t held) {
    if (w.n > room()) return stop(CV_E2BIG, n);
    std::memcpy(q, w.bytes, w.n);
    q += w.n;
    p += n;
    x.out_set = w.set;
    x.held = held;
    return true;
  }

  // The character cp (of n input bytes) into a stateful target; false when it has none.
  bool to_stateful(std::uint32_t cp, std::size_t n, bool& written) {
    pending_bytes w;
    w.set = x.out_set;
    std::uint32_t held = 0;
    const jis_encoder& e = *x.encoder;
    if (x.to_variant == variant::cp50220 && cp >= 0xFF61 && cp <= 0xFF9F) {
      const std::uint32_t k = full_width_kana[cp - 0xFF61];
      const bool mark = cp == 0xFF9E || cp == 0xFF9F;
      if (mark && x.held != 0 &&
          (cp == 0xFF9E ? takes_voiced(x.held) : takes_semi_voiced(x.held))) {
        encode_stateful(x.to_variant, e, joined(x.held, cp == 0xFF9F), w);
      } else {
        if (x.held != 0) encode_stateful(x.to_variant, e, x.held, w);
        if (takes_voiced(k))
          held = k;
        else
          encode_stateful(x.to_variant, e, k, w);
      }
      written = commit(w, n, held);
      return true;
    }
    if (x.held != 0) encode_stateful(x.to_variant, e, x.held, w);
    if (!encode_stateful(x.to_variant, e, cp, w)) return false;
    written = commit(w, n, 0);
    return true;
  }

  // The held katakana, written before a substitute.
  void held_into(pending_bytes& w) {
    w.set = x.out_set;
    if (x.held != 0) encode_stateful(x.to_variant, *x.encoder, x.held, w);
  }

  bool substitute(std::size_t n) {
    const substitute_plan::action a = n == 1 ? c.plan.single : c.plan.multi;
    const substitute_bytes& bytes = n == 1 ? c.plan.single_bytes : c.plan.multi_bytes;
    if (a == substitute_plan::refuse) return stop(CV_EREFUSED, n);
    if (a == substitute_plan::skip || bytes.length == 0) {  // (an empty string writes nothing)
      p += n;
    } else if (x.to == kind::stateful) {
      // The substitute was planned as UTF-8: its character in the target's bytes.
      bool written = false;
      if (!to_stateful(code_point_of(bytes), n, written)) return stop(CV_EREFUSED, n);
      if (!written) return false;
    } else {
      if (bytes.length > room()) return stop(CV_E2BIG, n);
      std::memcpy(q, bytes.b.data(), bytes.length);
      q += bytes.length;
      p += n;
    }
    ++result.substitutions;
    return true;
  }

  bool character(std::uint32_t cp, std::size_t n) {
    if (x.to == kind::stateful) {
      bool written = false;
      if (!to_stateful(cp, n, written)) return substitute(n);
      return written;
    }
    std::uint32_t v;
    if (x.to == kind::utf8) {
      v = pack_utf8(cp);
    } else {
      const std::uint32_t* page = cp <= 0xFFFF ? x.target->by_page[cp >> 8] : nullptr;
      v = page != nullptr ? page[cp & 0xFF] : 0;
      if (v == 0) return substitute(n);
    }
    if (packed_length(v) > room()) return stop(CV_E2BIG, n);
    write_packed(q, v);
    q += packed_length(v);
    p += n;
    return true;
  }

  // Copies ASCII from an ASCII source state to an ASCII target state as it is.
  void ascii_run() {
    if (x.from == kind::stateful ? (x.in_set != gset::ascii || x.shifted) : x.from == kind::legacy)
      return;
    if (x.to == kind::stateful ? (x.out_set != gset::ascii || x.held != 0) : x.to == kind::legacy)
      return;
    const std::uint8_t* const stop_at =
        p + std::min<std::size_t>(static_cast<std::size_t>(end - p), room());
    const std::uint8_t* r = p;
    while (r != stop_at && *r < 0x80 && *r != esc && *r != shift_out && *r != shift_in) ++r;
    const std::size_t k = static_cast<std::size_t>(r - p);
    std::memcpy(q, p, k);
    p += k;
    q += k;
  }

  // JIS X 0208 to UTF-8 in a tight loop, by the lead's row of the reading; what else comes is
  // left to the character path.
  void jis_to_utf8_run() {
    if (x.from != kind::stateful || x.in_set != gset::jis0208 || x.shifted || x.to != kind::utf8)
      return;
    const unicode_codec& k = *x.source.codec;
    const bool jp = x.from_variant == variant::jp;
    while (end - p >= 2 && q_end - q >= 4) {
      const std::uint8_t b = p[0];
      const std::uint8_t t = p[1];
      if (b < 0x21 || b > 0x7E || t < 0x21 || t > 0x7E) break;
      const std::array<std::uint8_t, 2> code =
          jp ? std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(b | 0x80),
                                           static_cast<std::uint8_t>(t | 0x80)}
             : sjis_of_jis(b, t);
      const std::uint32_t* row = k.by_lead[code[0]];
      const std::uint32_t v = row != nullptr ? row[code[1]] : 0;
      if (v == 0) break;
      std::memcpy(q, &v, 4);  // the bytes in output order, then junk that the next overwrites
      q += packed_length(v);
      p += 2;
    }
  }

  // Three-byte UTF-8 characters that the target writes in JIS X 0208, while it is in that set.
  void utf8_to_jis_run() {
    if (x.from != kind::utf8 || x.to != kind::stateful || x.out_set != gset::jis0208 || x.held != 0)
      return;
    const jis_encoder& e = *x.encoder;
    while (end - p >= 3 && q_end - q >= 2) {
      const std::uint8_t b = p[0];
      if ((b & 0xF0) != 0xE0 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) break;
      const std::uint32_t cp = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
      // (The encoder holds only what the target writes in JIS X 0208.)
      const std::uint16_t jis = e.at(cp);
      if (jis == 0) break;
      q[0] = static_cast<std::uint8_t>(jis >> 8);
      q[1] = static_cast<std::uint8_t>(jis);
      q += 2;
      p += 3;
    }
  }

  void go(bool at_start) {
    if (x.from == kind::utf8 && at_start && starts_with_byte_order_mark(p, end)) p += 3;
    while (p != end) {
      ascii_run();
      jis_to_utf8_run();
      utf8_to_jis_run();
      if (p == end) break;
      const decoded ch = decode_next(x, p, static_cast<std::size_t>(end - p));
      switch (ch.status) {
      case decoded::shift:
        if (ch.so) {
          x.shifted = ch.so_on;
        } else {
          x.in_set = ch.set;
          x.shifted = false;
        }
        p += ch.length;
        continue;
      case decoded::cut:
        stop(CV_EINVAL, ch.length);
        return;
      case decoded::invalid:
        stop(CV_EILSEQ, ch.length);
        return;
      case decoded::unmapped:
        // Only the SS3 characters that uh takes are characters without a reading.
        if (c.empty_codes_invalid &&
            !(ch.length == 3 && x.source.ss3 == ss3_reading::substituted)) {
          stop(CV_EILSEQ, ch.length);
          return;
        }
        if (!substitute(ch.length)) return;
        continue;
      default:
        if (!character(ch.cp, ch.length)) return;
      }
    }
  }
};

}  // namespace

const char* iso2022_canonical(std::string_view name) {
  const iso2022_name* n = find_name(name);
  return n != nullptr ? n->name : nullptr;
}

std::span<const iso2022_name> iso2022_names() { return names; }

unicode_open_result open_iso2022(std::string_view to, std::string_view from,
                                 const unicode_policy& policy, bool write_bom) {
  const iso2022_name* from_name = find_name(from);
  const iso2022_name* to_name = find_name(to);
  unicode_open_result r;
  if (to_name != nullptr && write_bom) {
    r.code = EINVAL;
    r.error = "a byte order mark is written only to UTF-8";
    return r;
  }
  // The conversion of the other side to or from UTF-8 gives its reading and the substitutes
  // (planned as UTF-8 toward a stateful target).
  r = to_name != nullptr
          ? open_unicode("UTF-8", from_name != nullptr ? "UTF-8" : from, policy, false)
          : open_unicode(to, "UTF-8", policy, write_bom);
  if (!r.conversion) return r;
  unicode_conversion& c = *r.conversion;
  auto x = std::make_shared<iso2022_conversion>();
  if (from_name != nullptr) {
    x->from = kind::stateful;
    x->from_variant = variant_of(*from_name);
    x->source = find_legacy_reading(x->from_variant == variant::jp ? "EUC-JP" : "CP932");
  } else if (to_name != nullptr && !is_utf8_name(from)) {
    x->from = kind::legacy;
    x->source = c.legacy;
  }
  if (to_name != nullptr) {
    x->to = kind::stateful;
    x->to_variant = variant_of(*to_name);
    x->encoder = &encoder_of(x->to_variant);
    for (int multi = 0; multi < 2; ++multi) {
      const substitute_plan::action a = multi != 0 ? c.plan.multi : c.plan.single;
      const substitute_bytes& bytes = multi != 0 ? c.plan.multi_bytes : c.plan.single_bytes;
      if (a == substitute_plan::write && bytes.length != 0 &&
          !stateful_holds(x->to_variant, code_point_of(bytes))) {
        r.conversion.reset();
        r.code = EINVAL;
        r.error = std::string{"the substitute is not a character of "} + to_name->name;
        return r;
      }
    }
  } else if (c.legacy.codec != nullptr) {
    x->to = kind::legacy;
    x->target = c.legacy.codec;
  }
  c.iso2022 = std::move(x);
  return r;
}

feed_result convert_iso2022(unicode_conversion& c, conv_desc& d, bool at_start,
                            const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
                            std::size_t& out_left) {
  run s{c, *c.iso2022, d, in, in + in_left, out, out + out_left, {}};
  if (c.bom_pending) {
    if (put_byte_order_mark(s.q, s.q_end))
      c.bom_pending = false;
    else
      s.stop(CV_E2BIG, 0);
  }
  if (!s.result.failed) s.go(at_start);
  in_left -= static_cast<std::size_t>(s.p - in);
  in = s.p;
  out_left -= static_cast<std::size_t>(s.q - out);
  out = s.q;
  if (!s.result.failed) d.err_len = 0;
  return s.result;
}

bool iso2022_flush_owed(const unicode_conversion& c) {
  if (c.bom_pending) return true;
  const iso2022_conversion* x = c.iso2022.get();
  return x != nullptr &&
         (x->held != 0 || x->out_set != gset::ascii || x->in_set != gset::ascii || x->shifted);
}

feed_result flush_iso2022(unicode_conversion& c, conv_desc& d, std::uint8_t** out,
                          std::size_t* out_left) {
  feed_result result;
  iso2022_conversion& x = *c.iso2022;
  if (out != nullptr && out_left != nullptr) {
    pending_bytes w;
    if (c.bom_pending)
      for (const std::uint8_t b : byte_order_mark) w.add(b);
    w.set = x.out_set;
    if (x.to == kind::stateful) {
      if (x.held != 0) encode_stateful(x.to_variant, *x.encoder, x.held, w);
      w.choose(gset::ascii);
    }
    if (w.n > *out_left) {
      d.err_no = CV_E2BIG;
      d.err_len = 0;
      result.failed = true;
      return result;
    }
    if (w.n != 0) std::memcpy(*out, w.bytes, w.n);
    *out += w.n;
    *out_left -= w.n;
    c.bom_pending = false;
  }
  x.out_set = gset::ascii;
  x.held = 0;
  x.in_set = gset::ascii;
  x.shifted = false;
  d.err_len = 0;
  return result;
}

bool copy_source_state(unicode_conversion& to, const unicode_conversion& from) {
  if (!to.iso2022 || !from.iso2022 || to.iso2022->from != kind::stateful ||
      from.iso2022->from != kind::stateful)
    return false;
  to.iso2022->in_set = from.iso2022->in_set;
  to.iso2022->shifted = from.iso2022->shifted;
  return true;
}

iso2022_reading read_iso2022(std::string_view name, const std::uint8_t* p, std::size_t n,
                             bool at_end) {
  iso2022_reading r;
  const iso2022_name* found = find_name(name);
  if (found == nullptr) {
    r.valid = false;
    return r;
  }
  const variant v = variant_of(*found);
  const legacy_reading reading = find_legacy_reading(v == variant::jp ? "EUC-JP" : "CP932");
  gset set = gset::ascii;
  bool shifted = false;
  for (std::size_t i = 0; i < n;) {
    const decoded ch = decode_stateful(v, reading, set, shifted, p + i, n - i);
    if (ch.status == decoded::cut && !at_end) break;
    if (ch.status != decoded::ok && ch.status != decoded::shift) {
      r.valid = false;
      r.invalid_at = i;
      return r;
    }
    if (ch.status == decoded::shift) {
      ++r.escapes;
      if (ch.so) {
        shifted = ch.so_on;
      } else {
        set = ch.set;
        shifted = false;
      }
    } else {
      r.double_bytes += ch.length == 2;
      r.kana += ch.cp >= 0xFF61 && ch.cp <= 0xFF9F;
      r.vendor += ch.vendor;
    }
    i += ch.length;
  }
  return r;
}

}  // namespace vuk::host
