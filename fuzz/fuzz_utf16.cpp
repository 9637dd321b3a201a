// Fuzzes the host's UTF-16 directions (host/utf16.cpp) through vuk_open: UTF-16, UTF-16LE or
// UTF-16BE to and from each code set with a Unicode reading, UTF-8 and UTF-16 itself, with fuzzed
// options, reads and output sizes. Whatever the pieces (a unit, a pair or the byte order mark
// cut between calls), the output, count, consumption and stop equal those of one call. With the
// strict defaults, between UTF-16 and a glibc name or UTF-8 the host converts as glibc iconv
// does, byte for byte and stopping where it stops (glibc drops the tag characters
// U+E0000-U+E007F toward the code sets, which the host refuses); toward a name's exact code set
// the output is text of the name; and what a code set converts to UTF-16 comes back to codes
// that read as the same characters.
//
// Input layout (reading past the end gives zeros), in order:
//   u8  the other side (mod the code sets with a Unicode reading, then UTF-8 and the 3 forms)
//   u8  flags: bit 0 from UTF-16 (else to it), bits 1-2 the form (mod 3: UTF-16, UTF-16LE,
//       UTF-16BE), bit 3 extended, bit 4 the fuzzed policy below (else the strict defaults)
//   u8 subst_char, u8 subst_policy, u8 subst_byte, u8 subst_byte_kind, 2 bytes subst_string
//   u8 k, then k read sizes (each + 1); u8 m, then m output buffer sizes (each + 4)
//   the rest: the input bytes
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/glibc_reading.h"
#include "fuzz/host_stream.h"
#include "host/vukhost.h"

namespace {

using namespace vuk::fuzz;

constexpr const char* forms[] = {"UTF-16", "UTF-16LE", "UTF-16BE"};

std::vector<std::string> other_sides() {
  std::vector<std::string> all;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    if (vuk_pair_exists("UTF-16", vuk_code_set_name(i)) &&
        vuk_pair_exists(vuk_code_set_name(i), "UTF-16"))
      all.emplace_back(vuk_code_set_name(i));
  all.emplace_back("UTF-8");
  for (const char* f : forms) all.emplace_back(f);
  return all;
}

const std::vector<std::string> all_sides = other_sides();

bool glibc_name(std::string_view name) {
  return name == "SHIFT_JIS" || name == "CP932" || name == "EUC-JP" || name == "EUC-JP-MS" ||
         name == "UTF-8";
}

struct peer_end {
  bytes_t out;
  std::size_t consumed = 0;
  int code = 0;
};

peer_end glibc_convert(const std::string& to, const std::string& from,
                       std::span<const std::uint8_t> input) {
  // Opened afresh each time: glibc's UTF-16 keeps the byte order it read across a reset.
  const iconv_t cd = iconv_open(to.c_str(), from.c_str());
  REQUIRE(cd != reinterpret_cast<iconv_t>(-1), "glibc iconv cannot open a glibc name");
  peer_end e;
  e.out.resize(4 * input.size() + 4);
  bytes_t in(input.begin(), input.end());
  char* p = reinterpret_cast<char*>(in.data());
  std::size_t p_left = in.size();
  char* q = reinterpret_cast<char*>(e.out.data());
  std::size_t q_left = e.out.size();
  if (iconv(cd, &p, &p_left, &q, &q_left) == static_cast<std::size_t>(-1)) e.code = errno;
  iconv_close(cd);
  e.consumed = in.size() - p_left;
  e.out.resize(e.out.size() - q_left);
  return e;
}

// Whether the UTF-16 at `at` starts a tag character (DB40 DC00 to DB40 DC7F), in either order.
bool tag_character(std::span<const std::uint8_t> at, bool big) {
  if (at.size() < 4) return false;
  const auto unit = [&](std::size_t i) {
    return big ? at[i] << 8 | at[i + 1] : at[i + 1] << 8 | at[i];
  };
  return unit(0) == 0xDB40 && unit(2) >= 0xDC00 && unit(2) <= 0xDC7F;
}

void expect_glibc_conversion(const std::string& to, const std::string& from,
                             std::span<const std::uint8_t> input, const stream_end& host) {
  const bool from_utf16 = from.starts_with("UTF-16");
  // The byte order the source's units are read in: UTF-16's mark, else little-endian.
  const bool big = from == "UTF-16BE" ||
                   (from == "UTF-16" && input.size() >= 2 && input[0] == 0xFE && input[1] == 0xFF);
  if (from_utf16 && to != "UTF-8" && !to.starts_with("UTF-16") && host.code == EILSEQ &&
      tag_character(input.subspan(host.consumed), big)) {
    // glibc drops it; up to it the two agree (a mark read at the start goes with the rest).
    const peer_end before = glibc_convert(to, from, input.subspan(0, host.consumed));
    REQUIRE(before.code == 0 && before.out == host.out,
            "the host writes other bytes than glibc iconv before a tag character");
    return;
  }
  const peer_end peer = glibc_convert(to, from, input);
  // Toward UTF-16 glibc writes the byte order mark at the first call that has input, also when
  // that call stops at its first character; the host writes it before the first character only.
  const bool mark_alone = to == "UTF-16" && host.code != 0 && host.consumed == 0 &&
                          host.out.empty() && peer.out == bytes_t{0xFF, 0xFE};
  REQUIRE(peer.out == host.out || mark_alone, "the host writes other bytes than glibc iconv");
  REQUIRE(peer.consumed == host.consumed, "the host stops elsewhere than glibc iconv");
  // Bytes of a code set cut by the end of the input are judged by their first byte alone, where
  // glibc classes the first two (as in fuzz_utf8).
  const bool cut_at_the_end = peer.code == EINVAL || host.code == EINVAL;
  REQUIRE(peer.code == host.code ||
              (!from_utf16 && peer.code != 0 && host.code != 0 && cut_at_the_end),
          "the host stops for another reason than glibc iconv");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader r({data, size});
  const std::string& other = all_sides[r.u8() % all_sides.size()];
  const std::uint8_t flags = r.u8();
  const std::string form = forms[((flags >> 1) & 3) % 3];
  const bool from_utf16 = (flags & 1) != 0;
  const std::string from = from_utf16 ? form : other;
  const std::string to = from_utf16 ? other : form;
  vuk_options o;
  vuk_options_init(&o);
  o.extended = (flags & 8) ? VUK_NAMED : VUK_BASIC;
  const bool fuzzed_policy = (flags & 16) != 0;
  const std::uint8_t subst_char = r.u8();
  if (fuzzed_policy) o.subst_char = subst_char;
  read_policy(r, o, fuzzed_policy);
  const piece_sizes pieces = read_piece_sizes(r);
  const std::span<const std::uint8_t> input = r.rest();

  stream_end a;
  if (!converts_alike_in_pieces(to.c_str(), from.c_str(), o, input, pieces, a)) return 0;
  const bool legacy_target = !to.starts_with("UTF-");
  if (legacy_target && o.extended == VUK_NAMED)
    REQUIRE(glibc_reads_whole(to, a.out), "the host writes what the target's name does not hold");
  if (!legacy_target) {
    const stream_end back = strict("UTF-8", to, a.out);
    REQUIRE(back.code == 0, "the host writes UTF-16 or UTF-8 that does not read back");
  }

  if (fuzzed_policy || !o.extended) return 0;
  if (glibc_name(other) || other.starts_with("UTF-16")) expect_glibc_conversion(to, from, input, a);
  // What came to UTF-16 from a code set goes back to codes that read as the same characters.
  if (!from_utf16 && other != "UTF-8" && a.code == 0) {
    const stream_end there = strict(other, to, a.out);
    REQUIRE(there.code == 0, "UTF-16 from a code set does not go back to it");
    const stream_end again = strict(to, other, there.out);
    REQUIRE(again.code == 0 && again.out == a.out,
            "a round trip through UTF-16 changes a character");
  }
  return 0;
}
