// UTF-16 without a byte order mark is named only on evidence that no byte-wide text gives:
// units of ASCII, whose zero high byte stands at every other offset, in text that reads as
// UTF-16 in that byte order from start to end (surrogates paired, no NUL, no control but the
// white space ones). Japanese alone in UTF-16 has no zero byte and is never named so.
#include "host/guess_utf16.h"

#include "host/guess.h"

#include <cmath>
#include <string>

namespace vuk::host {

namespace {

struct order_reading {
  bool valid = true;
  std::size_t ascii = 0;  // units of printable ASCII or white space
  std::size_t units = 0;
};

bool white_space(std::uint32_t u) { return u == '\t' || u == '\n' || u == '\r' || u == '\f'; }

order_reading read_order(std::span<const std::uint8_t> t, bool big, bool at_end) {
  order_reading r;
  const std::size_t n = t.size() / 2;
  const auto unit = [&](std::size_t i) {
    const std::uint32_t a = t[2 * i], b = t[2 * i + 1];
    return big ? a << 8 | b : b << 8 | a;
  };
  if (at_end && t.size() % 2 != 0) r.valid = false;
  for (std::size_t i = 0; i < n && r.valid; ++i) {
    const std::uint32_t u = unit(i);
    ++r.units;
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 == n) {
        r.valid = !at_end;
        break;
      }
      const std::uint32_t low = unit(i + 1);
      r.valid = low >= 0xDC00 && low < 0xE000;
      ++i;
      continue;
    }
    if ((u >= 0xDC00 && u < 0xE000) || u == 0xFFFE || u == 0xFFFF || (u >= 0x80 && u < 0xA0) ||
        (u < 0x20 && !white_space(u)) || u == 0x7F)
      r.valid = false;
    else if (u < 0x80)
      ++r.ascii;
  }
  return r;
}


}  // namespace

std::optional<guess_result> guess_utf16(std::span<const std::uint8_t> t, bool at_end) {
  guess_result g;
  if (t.size() >= 2 && ((t[0] == 0xFF && t[1] == 0xFE) || (t[0] == 0xFE && t[1] == 0xFF))) {
    const bool big = t[0] == 0xFE;
    g.name = "UTF-16";
    g.decided = g.convertible = true;
    g.confidence = 1;
    g.evidence =
        std::string{"byte order mark "} + (big ? "FE FF (big-endian)" : "FF FE (little-endian)");
    return g;
  }
  const order_reading little = read_order(t, false, at_end);
  const order_reading big = read_order(t, true, at_end);
  // The reading whose ASCII units put the zero bytes where they are; both valid with ASCII in
  // each (units like 0x2020) is no evidence.
  const bool le = little.valid && little.ascii >= 2 && !(big.valid && big.ascii != 0);
  const bool be = big.valid && big.ascii >= 2 && !(little.valid && little.ascii != 0);
  if (!le && !be) return std::nullopt;
  const order_reading& r = le ? little : big;
  g.name = le ? "UTF-16LE" : "UTF-16BE";
  g.decided = g.convertible = true;
  g.confidence = 1 - std::exp2(-static_cast<double>(r.ascii));
  g.evidence = "no byte order mark; " + with_commas(r.ascii) + " of " + with_commas(r.units) +
               " two-byte units are ASCII with the zero byte " +
               (le ? "second (little-endian)" : "first (big-endian)") +
               ", and all of it reads as " + g.name;
  return g;
}

}  // namespace vuk::host
