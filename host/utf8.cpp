// UTF-8 as a source and a target, through the code sets' Unicode readings.
//
// Each direction is one loop over flat tables: a run of ASCII that reads as itself is copied
// whole, any other character is one lookup (by lead byte toward UTF-8, by page of code points
// from it) that gives its bytes ready to write. The rules of a stop are the converters': the
// stream stands at the start of the failing character and err_len is its length.
#include "host/utf8.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "frame/sjis_to_euc.h"
#include "host/default_tables.h"
#include "host/iso2022jp.h"
#include "host/legacy_pair.h"
#include "host/target_code.h"
#include "host/unicode_common.h"
#include "host/unicode_tables.h"
#include "host/utf16.h"
#include "host/utf8_blocks.h"
#include "usertable/subst_policy.h"

namespace vuk::host {

namespace {

using namespace unicode_common;

// Packed words are stored whole (memcpy of 4 bytes) where the room allows.
static_assert(std::endian::native == std::endian::little);

// 0x8FA2B7 (three bytes, first highest) is packed 0x03B7A28F.
constexpr std::uint32_t pack_code(std::uint32_t code) {
  if (code > 0xFFFF) return 3u << 24 | (code & 0xFF) << 16 | (code & 0xFF00) | code >> 16;
  if (code > 0xFF) return 2u << 24 | (code & 0xFF) << 8 | code >> 8;
  return 1u << 24 | code;
}
static_assert(pack_code(0x8FA2B7) == 0x03B7A28F);

// What a UTF-8 lead byte needs: the sequence's length and the range of its second byte, which
// rules out overlong forms, surrogates and code points past U+10FFFF.
struct lead_rule {
  std::uint8_t length;  // 0: not a lead
  std::uint8_t low;
  std::uint8_t high;
};

constexpr std::array<lead_rule, 256> make_lead_rules() {
  std::array<lead_rule, 256> r{};
  for (unsigned b = 0; b < 0x80; ++b) r[b] = {1, 0, 0};
  for (unsigned b = 0xC2; b <= 0xDF; ++b) r[b] = {2, 0x80, 0xBF};
  for (unsigned b = 0xE0; b <= 0xEF; ++b) r[b] = {3, 0x80, 0xBF};
  r[0xE0].low = 0xA0;   // below: overlong
  r[0xED].high = 0x9F;  // above: surrogates
  for (unsigned b = 0xF0; b <= 0xF4; ++b) r[b] = {4, 0x80, 0xBF};
  r[0xF0].low = 0x90;   // below: overlong
  r[0xF4].high = 0x8F;  // above: past U+10FFFF
  return r;
}
constexpr std::array<lead_rule, 256> lead_rules = make_lead_rules();

enum class scan_status { ok, cut, invalid };

struct scanned {
  scan_status status;
  std::size_t length;  // ok: the character's; cut: what is there; invalid: the bytes to refuse
  std::uint32_t code_point;
};

// An invalid sequence is refused up to the byte that breaks it (its maximal subpart), so the
// next character starts at that byte.
scanned scan_utf8(const std::uint8_t* p, std::size_t n) {
  const lead_rule r = lead_rules[p[0]];
  if (r.length == 0) return {scan_status::invalid, 1, 0};
  if (r.length == 1) return {scan_status::ok, 1, p[0]};
  std::uint32_t cp = p[0] & (0x7Fu >> r.length);
  for (std::size_t i = 1; i < r.length; ++i) {
    if (i == n) return {scan_status::cut, n, 0};
    const std::uint8_t low = i == 1 ? r.low : 0x80;
    const std::uint8_t high = i == 1 ? r.high : 0xBF;
    if (p[i] < low || p[i] > high) return {scan_status::invalid, i, 0};
    cp = cp << 6 | (p[i] & 0x3Fu);
  }
  return {scan_status::ok, r.length, cp};
}

const repertoire_data* find_repertoire(std::string_view name) {
  const named_code_set* cs = find_named_code_set(name);
  if (cs == nullptr) return nullptr;
  for (const repertoire_data& r : repertoires())
    if (std::string_view{r.name} == cs->name) return &r;
  return nullptr;
}

using row = std::array<std::uint32_t, 256>;

const std::uint32_t* row_of(unicode_codec& c, std::array<const std::uint32_t*, 256>& index,
                            std::size_t at) {
  if (index[at] == nullptr) {
    c.rows.push_back(std::make_unique<row>());
    index[at] = c.rows.back()->data();
  }
  return index[at];
}

std::uint32_t& entry(const std::uint32_t* r, std::size_t at) {
  return const_cast<std::uint32_t*>(r)[at];  // rows are built here, then only read
}

void mark_plain(ascii_plain& plain, std::uint32_t b, bool is_plain) {
  plain.byte[b] = is_plain;
  if (is_plain) return;
  if (plain.other_count < plain.others.size())
    plain.others[plain.other_count] = b * 0x0101010101010101u;
  ++plain.other_count;
}

std::unique_ptr<unicode_codec> build_codec(const repertoire_data& r, bool form_area) {
  auto c = std::make_unique<unicode_codec>();
  c->name = r.name;
  c->euc = r.euc;
  std::array<const std::uint32_t*, 256> pages{};
  const auto encode = [&](std::uint32_t cp, std::uint32_t packed) {
    if (cp > 0xFFFF) return;  // the readings hold the BMP only
    entry(row_of(*c, pages, cp >> 8), cp & 0xFF) = packed;
  };
  const auto decode = [&](const code_pair& p) {
    const std::uint32_t utf8 = pack_utf8(p.code_point);
    if (p.code <= 0xFF)
      c->single[p.code] = utf8;
    else if (p.code <= 0xFFFF)
      entry(row_of(*c, c->by_lead, p.code >> 8), p.code & 0xFF) = utf8;
    else
      entry(row_of(*c, c->by_ss3_row, (p.code >> 8) & 0xFF), p.code & 0xFF) = utf8;
  };
  for (const code_pair& p : r.decode) decode(p);
  // The lowest code of a character, then the encoder's own choices over it.
  for (auto it = r.decode.rbegin(); it != r.decode.rend(); ++it)
    encode(it->code_point, pack_code(it->code));
  for (const code_pair& p : r.encode)
    encode(p.code_point, p.code == no_code ? 0 : pack_code(p.code));
  // The form's area: characters that the name neither decodes nor encodes, both ways.
  if (form_area)
    for (const code_pair& p : r.form_area) {
      decode(p);
      encode(p.code_point, pack_code(p.code));
    }
  std::copy(pages.begin(), pages.end(), c->by_page.begin());
  for (std::uint32_t b = 0; b < 0x80; ++b) {
    mark_plain(c->ascii_to_utf8, b, c->single[b] == pack_utf8(b));
    mark_plain(c->ascii_from_utf8, b, c->by_page[0] != nullptr && c->by_page[0][b] == pack_code(b));
  }
  return c;
}

constexpr std::uint64_t every_byte = 0x0101010101010101u;

// The length of the run at p of ASCII bytes that read as themselves, at most n.
[[gnu::always_inline]] inline std::size_t plain_run(const std::uint8_t* p, std::size_t n,
                                                    const ascii_plain& plain) {
  std::size_t i = 0;
  if (plain.other_count <= plain.others.size())
    for (std::uint64_t w; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      std::uint64_t hit = w;  // a high bit: not ASCII
      for (std::size_t k = 0; k < plain.other_count; ++k) {
        const std::uint64_t x = w ^ plain.others[k];  // a zero byte where the byte is there
        hit |= (x - every_byte) & ~x;
      }
      if ((hit & 0x80 * every_byte) != 0) break;
    }
  while (i < n && p[i] < 0x80 && plain.byte[p[i]]) ++i;
  return i;
}

constexpr bool euc_byte(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }
constexpr bool kana_byte(std::uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// One pass over the input: where it stands, and the writes and stops that every character
// path shares.
struct pass {
  pass(unicode_conversion& c, conv_desc& d, const std::uint8_t* in, std::size_t in_left,
       std::uint8_t* out, std::size_t out_left)
      : c_(c), d_(d), p_(in), end_(in + in_left), q_(out), q_end_(out + out_left) {}

  const unicode_conversion& c_;
  conv_desc& d_;
  const std::uint8_t* p_;
  const std::uint8_t* const end_;
  std::uint8_t* q_;
  std::uint8_t* const q_end_;
  feed_result result;

  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t room() const { return static_cast<std::size_t>(q_end_ - q_); }

  bool stop(std::int64_t err_no, std::size_t len) {
    d_.err_no = err_no;
    d_.err_len = len;
    result.failed = true;
    return false;
  }

  bool copy_plain(const ascii_plain& plain) {
    const std::size_t run = plain_run(p_, left(), plain);
    const std::size_t n = std::min(run, room());
    std::memcpy(q_, p_, n);
    p_ += n;
    q_ += n;
    return n == run || stop(CV_E2BIG, 1);
  }

  // Writes the character of n input bytes: its bytes, or its substitute when packed is 0.
  bool put(std::size_t n, std::uint32_t packed) {
    if (packed == 0) return substitute(n);
    if (packed_length(packed) > room()) return stop(CV_E2BIG, n);
    write_packed(q_, packed);
    q_ += packed_length(packed);
    p_ += n;
    return true;
  }

  bool put_bytes(std::size_t n) {
    if (n > room()) return stop(CV_E2BIG, n);
    std::memcpy(q_, p_, n);
    q_ += n;
    p_ += n;
    return true;
  }

  bool substitute(std::size_t n) {
    const substitute_plan::action a = n == 1 ? c_.plan.single : c_.plan.multi;
    const substitute_bytes& bytes = n == 1 ? c_.plan.single_bytes : c_.plan.multi_bytes;
    if (a == substitute_plan::refuse) return stop(CV_EREFUSED, n);
    if (a == substitute_plan::write) {
      if (bytes.length > room()) return stop(CV_E2BIG, n);
      std::memcpy(q_, bytes.b.data(), bytes.length);
      q_ += bytes.length;
    }
    ++result.substitutions;
    p_ += n;
    return true;
  }
};

// A character of the code set at the pass's position.
bool legacy_character(pass& s, const legacy_reading& r) {
  const legacy_scan c = scan_legacy(r, s.p_, s.left());
  switch (c.status) {
  case legacy_scan::cut:
    return s.stop(CV_EINVAL, c.length);
  case legacy_scan::invalid:
    return s.stop(CV_EILSEQ, c.length);
  case legacy_scan::unmapped:
    // Only the SS3 characters that uh takes are characters without a reading.
    if (s.c_.empty_codes_invalid && !(c.length == 3 && r.ss3 == ss3_reading::substituted))
      return s.stop(CV_EILSEQ, c.length);
    return s.put(c.length, 0);
  default:
    return s.put(c.length, c.utf8);
  }
}

// A UTF-8 character at the pass's position, to the code set or copied.
bool utf8_character(pass& s, const unicode_conversion& c) {
  const scanned u = scan_utf8(s.p_, s.left());
  if (u.status == scan_status::cut) return s.stop(CV_EINVAL, u.length);
  if (u.status == scan_status::invalid) return s.stop(CV_EILSEQ, u.length);
  const unicode_codec* k = c.legacy.codec;
  if (k == nullptr) return s.put_bytes(u.length);
  const std::uint32_t* page = u.code_point <= 0xFFFF ? k->by_page[u.code_point >> 8] : nullptr;
  return s.put(u.length, page != nullptr ? page[u.code_point & 0xFF] : 0);
}

// The common case in a tight loop: ASCII, two-byte and SS3 characters that have a character,
// with room for a whole word of output. Whatever else comes (a stop, a substitute, the end of
// the input or of the room) is left at s.p_ to the character path.
void to_utf8_run(pass& s, const unicode_codec& k) {
  const std::uint8_t* p = s.p_;
  std::uint8_t* q = s.q_;
  // Locals, since a byte store may alias anything the loop would otherwise read again.
  const std::uint8_t* const end = s.end_;
  const std::uint8_t* const q_end = s.q_end_;
  const to_utf8_blocks* const blocks = s.c_.blocks;
  const legacy_reading& r = s.c_.legacy;
  while (end - p >= 2 && q_end - q >= 4) {
    // The block path up to a character that it leaves; past it, when this loop takes it, the
    // block path again.
    if (blocks != nullptr) {
      run_to_utf8_blocks(*blocks, p, end, q, q_end);
      if (end - p < 2 || q_end - q < 4) break;
    }
    const std::uint8_t b = *p;
    if (b < 0x80) {
      const std::size_t n =
          plain_run(p, static_cast<std::size_t>(std::min(end - p, q_end - q)), k.ascii_to_utf8);
      if (n == 0) break;
      std::memcpy(q, p, n);
      p += n;
      q += n;
      continue;
    }
    const std::uint32_t* cells = k.by_lead[b];
    if (cells == nullptr) {  // a single byte (kana, C1), SS3, or one the character path refuses
      std::uint32_t v = k.single[b];
      std::ptrdiff_t n = 1;
      if (v == 0 && r.byte_class[b] == BC_TRIPLE && r.ss3 == ss3_reading::converted &&
          end - p >= 3) {
        // A row and a cell hold a character only where both bytes are EUC bytes.
        const std::uint32_t* cells3 = k.by_ss3_row[p[1]];
        v = cells3 != nullptr ? cells3[p[2]] : 0;
        n = 3;
      }
      if (v == 0) break;
      std::memcpy(q, &v, 4);
      q += packed_length(v);
      p += n;
      continue;
    }
    const std::uint32_t v = cells[p[1]];
    if (v == 0) break;      // a trail no character has lands here too
    std::memcpy(q, &v, 4);  // the bytes in output order, then junk that the next overwrites
    q += packed_length(v);
    p += 2;
  }
  s.p_ = p;
  s.q_ = q;
}

void from_utf8_run(pass& s, const unicode_codec& k) {
  const std::uint8_t* p = s.p_;
  std::uint8_t* q = s.q_;
  // Locals, since a byte store may alias anything the loop would otherwise read again.
  const std::uint8_t* const end = s.end_;
  const std::uint8_t* const q_end = s.q_end_;
  const from_utf8_blocks* const blocks = s.c_.from_blocks;
  while (end - p >= 3 && q_end - q >= 4) {
    // The block path up to a character that it leaves; past it, when this loop takes it, the
    // block path again.
    if (blocks != nullptr) {
      run_from_utf8_blocks(*blocks, p, end, q, q_end);
      if (end - p < 3 || q_end - q < 4) break;
    }
    const std::uint8_t b = *p;
    std::uint32_t cp;
    std::size_t n;
    if (b < 0x80) {
      const std::size_t run =
          plain_run(p, static_cast<std::size_t>(std::min(end - p, q_end - q)), k.ascii_from_utf8);
      if (run == 0) break;
      std::memcpy(q, p, run);
      p += run;
      q += run;
      continue;
    }
    const lead_rule r = lead_rules[b];
    if (r.length == 3) {
      if (p[1] < r.low || p[1] > r.high || (p[2] & 0xC0) != 0x80) break;
      cp = (b & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      n = 3;
    } else if (r.length == 2) {
      if ((p[1] & 0xC0) != 0x80) break;
      cp = (b & 0x1Fu) << 6 | (p[1] & 0x3Fu);
      n = 2;
    } else {
      break;
    }
    const std::uint32_t* page = k.by_page[cp >> 8];
    const std::uint32_t v = page != nullptr ? page[cp & 0xFF] : 0;
    if (v == 0) break;
    std::memcpy(q, &v, 4);
    q += packed_length(v);
    p += n;
  }
  s.p_ = p;
  s.q_ = q;
}

enum class target_family { utf8, euc, shift_jis };

// A substitute byte as the target writes it (a kana byte after SS2 in EUC, as its character in
// UTF-8); length 0 when it is no character of UTF-8.
substitute_bytes substitute_byte(std::uint8_t c, bool kana, target_family t) {
  std::uint32_t packed = 0;
  switch (t) {
  case target_family::utf8:
    if (kana)
      packed = kana_byte(c) ? pack_utf8(0xFF61u + c - 0xA1u) : 0;
    else
      packed = c < 0x80 ? pack_utf8(c) : 0;
    break;
  case target_family::euc:
    packed = pack_code(kana ? 0x8E00u | c : c);
    break;
  default:
    packed = pack_code(c);
  }
  substitute_bytes out;
  out.length = static_cast<std::uint8_t>(packed_length(packed));
  for (std::size_t i = 0; i < out.length; ++i)
    out.b[i] = static_cast<std::uint8_t>(packed >> 8 * i);
  return out;
}

// The policy's substitutes for this target. Empty when a UTF-8 target cannot hold one; the
// string is checked first.
std::string plan_substitutes(const unicode_policy& p, target_family t, substitute_plan& plan) {
  std::string bad;
  for (const bool multi_byte : {true, false}) {
    const usertable::subst_decision d =
        usertable::decide_substitute(p.extended, p.policy, p.subst_byte_kind, multi_byte);
    substitute_plan::action& action = multi_byte ? plan.multi : plan.single;
    substitute_bytes& bytes = multi_byte ? plan.multi_bytes : plan.single_bytes;
    action = d.action == usertable::subst_decision::skip     ? substitute_plan::skip
             : d.action == usertable::subst_decision::refuse ? substitute_plan::refuse
                                                             : substitute_plan::write;
    if (action != substitute_plan::write) continue;
    if (d.source == usertable::subst_source::subst_string) {
      // An empty string writes nothing.
      const auto* str = reinterpret_cast<const std::uint8_t*>(p.subst_string);
      const std::size_t n = p.subst_string_length();
      if (t == target_family::utf8 && n != 0 && utf8_length(str, n) != n) {
        std::size_t i = 0;
        while (i < n && utf8_length(str + i, n - i) != 0) i += utf8_length(str + i, n - i);
        return i == n ? "the substitute string is more than one character of UTF-8"
                      : "the substitute string is not UTF-8";
      }
      bytes.length = static_cast<std::uint8_t>(std::min(n, bytes.b.size()));
      std::copy_n(str, bytes.length, bytes.b.begin());
    } else {
      bytes = substitute_byte(
          d.source == usertable::subst_source::subst_byte ? p.subst_byte : p.subst_char, d.kana, t);
      if (bytes.length == 0) bad = "the substitute byte is not UTF-8";
    }
  }
  return bad;
}

}  // namespace

legacy_scan scan_legacy(const legacy_reading& r, const std::uint8_t* p, std::size_t n) {
  const unicode_codec& k = *r.codec;
  const std::uint8_t b = p[0];
  const auto found = [](const std::uint32_t* row, std::uint8_t at, std::size_t length) {
    const std::uint32_t v = row != nullptr ? row[at] : 0;
    return legacy_scan{v != 0 ? legacy_scan::ok : legacy_scan::unmapped, length, v};
  };
  const auto single = [&k, b] {
    return legacy_scan{k.single[b] != 0 ? legacy_scan::ok : legacy_scan::unmapped, 1, k.single[b]};
  };
  switch (r.byte_class[b]) {
  case BC_SINGLE:
  case BC_SINGLE_X:
    return single();
  case BC_KANA:
    if (!k.euc) return single();
    if (n < 2) return {legacy_scan::cut, n, 0};
    if (!kana_byte(p[1])) return {legacy_scan::invalid, 2, 0};
    return found(k.by_lead[b], p[1], 2);
  case BC_DOUBLE:
    if (n < 2) return {legacy_scan::cut, n, 0};
    if (!(k.euc ? euc_byte(p[1]) : frame::valid_sjis_trail(p[1])))
      return {legacy_scan::invalid, 2, 0};
    return found(k.by_lead[b], p[1], 2);
  case BC_TRIPLE:
    if (r.ss3 == ss3_reading::rejected) return {legacy_scan::invalid, 1, 0};
    if (n < 3) return {legacy_scan::cut, n, 0};
    if (!euc_byte(p[1]) || !euc_byte(p[2])) return {legacy_scan::invalid, 3, 0};
    if (r.ss3 == ss3_reading::substituted) return {legacy_scan::unmapped, 3, 0};
    return found(k.by_ss3_row[p[1]], p[2], 3);
  default:
    return {legacy_scan::invalid, 1, 0};
  }
}

bool cannot_complete(const std::uint16_t* byte_class, const legacy_reading* reading,
                     const std::uint8_t* p, std::size_t n) {
  if (n < 2 || byte_class[p[0]] != BC_TRIPLE) return false;
  if (!euc_byte(p[1])) return true;
  return reading != nullptr && reading->codec != nullptr &&
         reading->ss3 == ss3_reading::converted && reading->codec->by_ss3_row[p[1]] == nullptr;
}

std::uint32_t unpack_utf8(std::uint32_t v) {
  switch (packed_length(v)) {
  case 1:
    return v & 0x7F;
  case 2:
    return (v & 0x1F) << 6 | (v >> 8 & 0x3F);
  default:
    return (v & 0x0F) << 12 | (v >> 8 & 0x3F) << 6 | (v >> 16 & 0x3F);
  }
}

legacy_reading find_legacy_reading(std::string_view name, bool form_area) {
  legacy_reading r;
  r.codec = find_unicode_codec(name, form_area);
  if (r.codec == nullptr) return r;
  const std::string_view code_set = code_set_of_repertoire(name);
  r.byte_class = find_code_set(code_set)->byte_class;
  r.ss3 = code_set == "so"   ? ss3_reading::rejected
          : code_set == "uh" ? ss3_reading::substituted
                             : ss3_reading::converted;
  return r;
}

bool is_utf8_name(std::string_view name) {
  return same_letters(name, "UTF-8") || same_letters(name, "UTF8");
}

const unicode_codec* find_unicode_codec(std::string_view name, bool form_area) {
  const repertoire_data* r = find_repertoire(name);
  if (r == nullptr) return nullptr;
  form_area = form_area && !r->form_area.empty();
  static std::mutex lock;
  static std::vector<std::unique_ptr<unicode_codec>> built;
  const std::lock_guard<std::mutex> hold{lock};
  for (const auto& c : built)
    if (c->name == r->name && c->form_area == form_area) return c.get();
  built.push_back(build_codec(*r, form_area));
  built.back()->form_area = form_area;
  return built.back().get();
}

bool has_unicode_reading(std::string_view name) { return find_repertoire(name) != nullptr; }

unicode_open_result open_unicode(std::string_view to, std::string_view from,
                                 const unicode_policy& policy, bool write_bom) {
  unicode_open_result r;
  const auto failed = [&r](std::string text) {
    r.code = EINVAL;
    r.error = std::move(text);
    return std::move(r);
  };
  const bool from_utf8 = is_utf8_name(from);
  const bool to_utf8 = is_utf8_name(to);
  auto c = std::make_unique<unicode_conversion>();
  target_family family = target_family::utf8;
  if (from_utf8 && to_utf8) {
    c->direction = unicode_direction::utf8_to_utf8;
  } else {
    const std::string_view name = from_utf8 ? to : from;
    c->direction = from_utf8 ? unicode_direction::from_utf8 : unicode_direction::to_utf8;
    c->legacy = find_legacy_reading(name, policy.form_area);
    if (c->legacy.codec == nullptr) {
      r.unknown_name = std::string{name};
      return failed("unknown code set '" + r.unknown_name + "'");
    }
    if (!from_utf8) c->blocks = find_to_utf8_blocks(c->legacy);
    if (from_utf8) c->from_blocks = find_from_utf8_blocks(c->legacy);
    if (from_utf8) family = c->legacy.codec->euc ? target_family::euc : target_family::shift_jis;
  }
  if (write_bom && !to_utf8) return failed("a byte order mark is written only to UTF-8");
  c->bom_pending = write_bom;
  c->empty_codes_invalid = policy.empty_codes_invalid;
  std::string bad = plan_substitutes(policy, family, c->plan);
  // Toward a code set the substitutes are written as they are: each must be a character of it.
  if (bad.empty() && from_utf8 && !to_utf8)
    bad = check_substitutes(policy,
                            find_target_code_set(to, policy.empty_codes_invalid, policy.form_area));
  if (!bad.empty()) return failed(std::move(bad));
  r.conversion = std::move(c);
  return r;
}

const char* code_set_of_repertoire(std::string_view name) {
  const named_code_set* cs = find_named_code_set(name);
  return cs != nullptr ? cs->form->name : nullptr;
}

std::size_t utf8_length(const std::uint8_t* p, std::size_t n, bool* cut,
                        std::uint32_t* code_point) {
  const scanned u = scan_utf8(p, n);
  if (cut != nullptr) *cut = u.status == scan_status::cut;
  if (code_point != nullptr) *code_point = u.code_point;
  return u.status == scan_status::ok ? u.length : 0;
}

feed_result convert_unicode(unicode_conversion& c, conv_desc& d, bool at_start,
                            const std::uint8_t*& in, std::size_t& in_left, std::uint8_t*& out,
                            std::size_t& out_left) {
  if (c.iso2022) return convert_iso2022(c, d, at_start, in, in_left, out, out_left);
  if (c.direction == unicode_direction::legacy_to_legacy)
    return convert_legacy_pair(c, d, in, in_left, out, out_left);
  if (c.direction == unicode_direction::utf16)
    return convert_utf16(c, d, in, in_left, out, out_left);
  pass s{c, d, in, in_left, out, out_left};
  const auto store_back = [&] {
    in_left -= static_cast<std::size_t>(s.p_ - in);
    in = s.p_;
    out_left -= static_cast<std::size_t>(s.q_ - out);
    out = s.q_;
    if (!s.result.failed) d.err_len = 0;
    return s.result;
  };
  if (c.bom_pending) {
    if (!put_byte_order_mark(s.q_, s.q_end_)) {
      s.stop(CV_E2BIG, 0);
      return store_back();
    }
    c.bom_pending = false;
  }
  const bool from_utf8 = c.direction != unicode_direction::to_utf8;
  if (from_utf8 && at_start && starts_with_byte_order_mark(s.p_, s.end_)) s.p_ += 3;
  static const ascii_plain all_ascii = [] {
    ascii_plain a;
    a.byte.fill(true);
    return a;
  }();
  const unicode_codec* k = c.legacy.codec;
  const ascii_plain& plain =
      k == nullptr ? all_ascii : (from_utf8 ? k->ascii_from_utf8 : k->ascii_to_utf8);
  while (s.left() != 0) {
    if (!s.copy_plain(plain)) break;
    if (k != nullptr) (from_utf8 ? from_utf8_run : to_utf8_run)(s, *k);
    if (s.left() == 0) break;
    if (!(from_utf8 ? utf8_character(s, c) : legacy_character(s, c.legacy))) break;
  }
  return store_back();
}

}  // namespace vuk::host
