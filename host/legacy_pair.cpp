// A pair of code sets through their Unicode readings: the source's character, then the target's
// code for it, or the same bytes when the two names are one.
//
// The single bytes and two-byte codes are worked out once per pair into a table of the target's
// codes by lead byte, read in a tight loop; the rest (SS3, a stop, a substitute, the end of the
// input or of the room) takes the character path, which reads and writes through the readings.
#include "host/legacy_pair.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "host/default_tables.h"

namespace vuk::host {

// What the pair makes of each single byte and two-byte code that converts as it is: the
// target's bytes, packed as in unicode_codec; 0 where the character path decides.
struct legacy_pair_table {
  std::array<bool, 128> plain{};  // ASCII bytes the pair keeps as they are
  std::array<std::uint32_t, 256> single{};
  std::array<const std::uint32_t*, 256> by_lead{};
  std::vector<std::unique_ptr<std::array<std::uint32_t, 256>>> rows;
};

namespace {

constexpr std::uint32_t packed_length(std::uint32_t v) { return v >> 24; }

// The target's code of a packed UTF-8 character (the readings hold the BMP only); 0 when none.
std::uint32_t target_code(const unicode_codec& k, std::uint32_t utf8) {
  const std::uint32_t cp = unpack_utf8(utf8);
  const std::uint32_t* page = k.by_page[cp >> 8];
  return page != nullptr ? page[cp & 0xFF] : 0;
}

std::uint32_t packed_bytes(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = static_cast<std::uint32_t>(n) << 24;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t{p[i]} << 8 * i;
  return v;
}

// What the pair writes for the n bytes at p when they are one character with a code in the
// target; 0 otherwise.
std::uint32_t pair_code(const legacy_reading& from, const legacy_reading& to, bool copy,
                        const std::uint8_t* p, std::size_t n) {
  const legacy_scan s = scan_legacy(from, p, n);
  if (s.status != legacy_scan::ok || s.length != n) return 0;
  return copy ? packed_bytes(p, n) : target_code(*to.codec, s.utf8);
}

const legacy_pair_table* find_pair_table(const legacy_reading& from, const legacy_reading& to,
                                         bool copy) {
  using key = std::tuple<const unicode_codec*, const std::uint16_t*, ss3_reading,
                         const unicode_codec*, bool>;
  static std::mutex lock;
  static std::map<key, std::unique_ptr<legacy_pair_table>> built;
  const std::lock_guard<std::mutex> hold{lock};
  auto& t = built[key{from.codec, from.byte_class, from.ss3, to.codec, copy}];
  if (t) return t.get();
  t = std::make_unique<legacy_pair_table>();
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint8_t byte = static_cast<std::uint8_t>(b);
    t->single[b] = pair_code(from, to, copy, &byte, 1);
    if (b < 0x80) t->plain[b] = t->single[b] == packed_bytes(&byte, 1);
    if (from.codec->by_lead[b] == nullptr) continue;
    auto row = std::make_unique<std::array<std::uint32_t, 256>>();
    for (unsigned trail = 0; trail < 256; ++trail) {
      const std::uint8_t code[2] = {byte, static_cast<std::uint8_t>(trail)};
      (*row)[trail] = pair_code(from, to, copy, code, 2);
    }
    t->by_lead[b] = row->data();
    t->rows.push_back(std::move(row));
  }
  return t.get();
}

std::string canonical(std::string_view name) {
  const named_code_set* cs = find_named_code_set(name);
  return cs != nullptr ? cs->name : std::string{name};
}

}  // namespace

bool legacy_pair_exists(std::string_view to, std::string_view from) {
  return find_unicode_codec(to) != nullptr && find_unicode_codec(from) != nullptr;
}

unicode_open_result open_legacy_pair(std::string_view to, std::string_view from,
                                     const unicode_policy& policy, bool write_bom) {
  // The target's side as from UTF-8 (its reading and its substitutes), then the source's.
  unicode_open_result r = open_unicode(to, "UTF-8", policy, write_bom);
  if (!r.conversion) return r;
  unicode_conversion& c = *r.conversion;
  c.target = c.legacy;
  c.legacy = find_legacy_reading(from);
  if (c.legacy.codec == nullptr) {
    r.conversion.reset();
    r.code = EINVAL;
    r.unknown_name = std::string{from};
    r.error = "unknown code set '" + r.unknown_name + "'";
    return r;
  }
  c.direction = unicode_direction::legacy_to_legacy;
  c.copy = canonical(to) == canonical(from);
  c.pair = find_pair_table(c.legacy, c.target, c.copy);
  return r;
}

feed_result convert_legacy_pair(const unicode_conversion& c, conv_desc& d, const std::uint8_t*& in,
                                std::size_t& in_left, std::uint8_t*& out, std::size_t& out_left) {
  const std::uint8_t* p = in;
  const std::uint8_t* const end = in + in_left;
  std::uint8_t* q = out;
  std::uint8_t* const q_end = out + out_left;
  feed_result result;
  const legacy_pair_table& t = *c.pair;
  const auto stop = [&](std::int64_t err_no, std::size_t len) {
    d.err_no = err_no;
    d.err_len = len;
    result.failed = true;
  };
  // Writes the packed bytes v for the n input bytes at p; false on a stop.
  const auto put = [&](std::size_t n, std::uint32_t v) {
    if (packed_length(v) > static_cast<std::size_t>(q_end - q)) {
      stop(CV_E2BIG, n);
      return false;
    }
    for (std::uint32_t i = 0; i < packed_length(v); ++i)
      q[i] = static_cast<std::uint8_t>(v >> 8 * i);
    q += packed_length(v);
    p += n;
    return true;
  };
  const auto substitute = [&](std::size_t n) {
    const substitute_plan::action a = n == 1 ? c.plan.single : c.plan.multi;
    if (a == substitute_plan::refuse) {
      stop(CV_EREFUSED, n);
      return false;
    }
    if (a == substitute_plan::write) {
      const substitute_bytes& bytes = n == 1 ? c.plan.single_bytes : c.plan.multi_bytes;
      if (bytes.length > static_cast<std::size_t>(q_end - q)) {
        stop(CV_E2BIG, n);
        return false;
      }
      std::memcpy(q, bytes.b.data(), bytes.length);
      q += bytes.length;
      p += n;
    }
    if (a == substitute_plan::skip) p += n;
    ++result.substitutions;
    return true;
  };
  // The character at p, through the readings.
  const auto character = [&] {
    const legacy_scan s = scan_legacy(c.legacy, p, static_cast<std::size_t>(end - p));
    switch (s.status) {
    case legacy_scan::cut:
      stop(CV_EINVAL, s.length);
      return false;
    case legacy_scan::invalid:
      stop(CV_EILSEQ, s.length);
      return false;
    case legacy_scan::unmapped:
      // Only the SS3 characters that uh takes are characters without a reading.
      if (c.empty_codes_invalid && !(s.length == 3 && c.legacy.ss3 == ss3_reading::substituted)) {
        stop(CV_EILSEQ, s.length);
        return false;
      }
      return substitute(s.length);
    default:
      if (c.copy) return put(s.length, packed_bytes(p, s.length));
      const std::uint32_t v = target_code(*c.target.codec, s.utf8);
      return v != 0 ? put(s.length, v) : substitute(s.length);
    }
  };
  while (p != end) {
    // The common case with room for a whole word of output: ASCII runs, single bytes and
    // two-byte codes from the table (a packed word is stored whole, its junk overwritten next).
    while (end - p >= 2 && q_end - q >= 4) {
      const std::uint8_t b = *p;
      if (b < 0x80 && t.plain[b]) {
        std::size_t run = 1;
        const std::size_t most = static_cast<std::size_t>(std::min(end - p, q_end - q));
        while (run < most && p[run] < 0x80 && t.plain[p[run]]) ++run;
        std::memcpy(q, p, run);
        p += run;
        q += run;
        continue;
      }
      const std::uint32_t* cells = t.by_lead[b];
      const std::uint32_t v = cells != nullptr ? cells[p[1]] : t.single[b];
      if (v == 0) break;
      std::memcpy(q, &v, 4);
      q += packed_length(v);
      p += cells != nullptr ? 2 : 1;
    }
    if (p == end || !character()) break;
  }
  in_left -= static_cast<std::size_t>(p - in);
  in = p;
  out_left -= static_cast<std::size_t>(q - out);
  out = q;
  if (!result.failed) d.err_len = 0;
  return result;
}

}  // namespace vuk::host
