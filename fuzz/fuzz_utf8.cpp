// Fuzzes the host's UTF-8 directions (host/utf8.cpp) through vuk_open with a UTF-8 side: to
// UTF-8 from each code set with a Unicode reading, from UTF-8 to it, and UTF-8 to UTF-8, with
// fuzzed options, reads and output sizes. Whatever the pieces, the output, count, consumption
// and stop equal those of one call over the whole input. With the strict defaults, a glibc name
// converts as glibc iconv converts it, byte for byte and stopping where it stops (the one
// difference: glibc drops the tag characters U+E0000-U+E007F, which the host refuses); and
// whatever a code set converts to UTF-8 comes back from UTF-8 to a code that reads as the same
// character.
// Toward UTF-8 and from it, the block path at every level the machine runs ends as the character
// loops do.
//
// Input layout (reading past the end gives zeros), in order:
//   u8  code set (mod the code sets that have a Unicode reading, in code-set order)
//   u8  flags: bits 0-1 direction (0 and 3 to UTF-8, 1 from UTF-8, 2 UTF-8 to UTF-8), bit 2
//       extended, bit 3 a byte order mark written, bit 4 the fuzzed policy below (else the
//       strict defaults)
//   u8 subst_char, u8 subst_policy, u8 subst_byte, u8 subst_byte_kind, 2 bytes subst_string
//       (read_policy in host_stream.h: a policy byte from 0x80 gives a string of up to three)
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
#include "host/utf8_blocks.h"
#include "host/vukhost.h"

namespace {

using namespace vuk::fuzz;

constexpr std::string_view utf8 = "UTF-8";
constexpr std::uint8_t byte_order_mark[] = {0xEF, 0xBB, 0xBF};

// The code sets that convert to and from UTF-8, found through the host's own interface.
std::vector<std::string> code_sets() {
  std::vector<std::string> all;
  for (std::size_t i = 0; vuk_code_set_name(i) != nullptr; ++i)
    if (vuk_pair_exists("UTF-8", vuk_code_set_name(i)) &&
        vuk_pair_exists(vuk_code_set_name(i), "UTF-8"))
      all.emplace_back(vuk_code_set_name(i));
  return all;
}

const std::vector<std::string> all_code_sets = code_sets();

bool glibc_name(std::string_view name) {
  return name == "SHIFT_JIS" || name == "CP932" || name == "EUC-JP" || name == "EUC-JP-MS";
}

// glibc iconv over the whole input: what it writes, how far it gets, and the errno of a stop.
struct peer_end {
  bytes_t out;
  std::size_t consumed = 0;
  int code = 0;
};

peer_end glibc_convert(const std::string& to, const std::string& from,
                       std::span<const std::uint8_t> input) {
  // Opened once per direction, closed at exit.
  static struct opened_t : std::map<std::pair<std::string, std::string>, iconv_t> {
    ~opened_t() {
      for (auto& [names, cd] : *this) iconv_close(cd);
    }
  } opened;
  iconv_t& cd = opened[{to, from}];
  if (cd == iconv_t{}) cd = iconv_open(to.c_str(), from.c_str());
  REQUIRE(cd != reinterpret_cast<iconv_t>(-1), "glibc iconv cannot open a glibc name");
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  peer_end e;
  e.out.resize(4 * input.size() + 4);
  bytes_t in(input.begin(), input.end());
  char* p = reinterpret_cast<char*>(in.data());
  std::size_t p_left = in.size();
  char* q = reinterpret_cast<char*>(e.out.data());
  std::size_t q_left = e.out.size();
  if (iconv(cd, &p, &p_left, &q, &q_left) == static_cast<std::size_t>(-1)) e.code = errno;
  e.consumed = in.size() - p_left;
  e.out.resize(e.out.size() - q_left);
  return e;
}

// Whether `at` starts a tag character, U+E0000-U+E007F (F3 A0 80 80 to F3 A0 81 BF), which
// glibc drops without a word and the host refuses as a character the target cannot hold.
bool tag_character(std::span<const std::uint8_t> at) {
  return at.size() >= 4 && at[0] == 0xF3 && at[1] == 0xA0 && (at[2] == 0x80 || at[2] == 0x81) &&
         at[3] >= 0x80 && at[3] <= 0xBF;
}

// glibc reads a byte order mark at the start of UTF-8 as U+FEFF; the host drops it. Where the
// host stops at a tag character that glibc drops, the two agree up to there.
void expect_glibc_conversion(const std::string& to, const std::string& from,
                             std::span<const std::uint8_t> input, const stream_end& host) {
  std::size_t mark = 0;
  if (from == utf8 && input.size() >= sizeof byte_order_mark &&
      std::equal(byte_order_mark, byte_order_mark + sizeof byte_order_mark, input.begin()))
    mark = sizeof byte_order_mark;
  if (host.consumed < mark) return;  // stopped inside the mark itself
  if (from == utf8 && host.code == EILSEQ && tag_character(input.subspan(host.consumed))) {
    const peer_end before = glibc_convert(to, from, input.subspan(mark, host.consumed - mark));
    REQUIRE(before.code == 0 && before.out == host.out,
            "the host writes other bytes than glibc iconv before a tag character");
    return;
  }
  const peer_end peer = glibc_convert(to, from, input.subspan(mark));
  REQUIRE(peer.out == host.out, "the host writes other bytes than glibc iconv");
  REQUIRE(peer.consumed + mark == host.consumed, "the host stops elsewhere than glibc iconv");
  // Bytes cut by the end of the input are judged on their first byte alone, where the two class
  // bytes otherwise: glibc's EUC-JP asks for more after 0xA0, which starts no character of the
  // host's, and refuses 0xED, a lead byte of the Shift-JIS form that its SHIFT_JIS lacks.
  const bool cut_at_the_end = peer.code == EINVAL || host.code == EINVAL;
  REQUIRE(peer.code == host.code || (peer.code != 0 && host.code != 0 && cut_at_the_end),
          "the host stops for another reason than glibc iconv");
}

// What came to UTF-8 goes back to codes that read as the same characters: encoding picks one of
// the codes of a character that has several, so the codes may differ, their reading may not.
void expect_round_trip(const std::string& code_set, const stream_end& to_utf8) {
  const stream_end back = strict(code_set, std::string{utf8}, to_utf8.out);
  REQUIRE(back.code == 0, "UTF-8 from a code set does not go back to it");
  const stream_end again = strict(std::string{utf8}, code_set, back.out);
  REQUIRE(again.code == 0 && again.out == to_utf8.out,
          "a round trip through UTF-8 changes a character");
}

void expect_same_stop(const stream_end& a, const stream_end& b) {
  REQUIRE(a.code == b.code && a.out == b.out && a.substitutions == b.substitutions &&
              a.consumed == b.consumed,
          "the block path ends otherwise than the character loops");
  if (a.code != 0)
    REQUIRE(a.error.module_err_no == b.error.module_err_no && a.error.err_len == b.error.err_len &&
                a.error.offset == b.error.offset &&
                std::string_view{a.error.message} == b.error.message,
            "the block path stops otherwise than the character loops");
}

// The block path at every level this machine runs gives what the character loops alone give
// (level none), in one call and in the same pieces.
void expect_levels_agree(const std::string& to, const std::string& from, const vuk_options& o,
                         std::span<const std::uint8_t> input, const std::vector<std::size_t>& reads,
                         const std::vector<std::size_t>& rooms) {
  using vuk::drivers::block_level;
  const block_level was = vuk::host::utf8_block_level();
  std::vector<std::pair<stream_end, stream_end>> ends;
  for (const block_level l :
       {block_level::none, block_level::sse2, block_level::avx2, block_level::avx512}) {
    if (!vuk::drivers::machine_runs(l)) continue;
    vuk::host::set_utf8_block_level(l);
    vuk_conv* one = vuk_open(to.c_str(), from.c_str(), &o, nullptr);
    vuk_conv* many = vuk_open(to.c_str(), from.c_str(), &o, nullptr);
    REQUIRE(one != nullptr && many != nullptr, "a level does not open what another opens");
    ends.emplace_back(at_once(one, input), in_pieces(many, input, reads, rooms));
    vuk_close(one);
    vuk_close(many);
  }
  vuk::host::set_utf8_block_level(was);
  for (const auto& [whole, pieces] : ends) {
    expect_same_stop(ends.front().first, whole);
    expect_same_stop(ends.front().second, pieces);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader r({data, size});
  const std::string& code_set = all_code_sets[r.u8() % all_code_sets.size()];
  const std::uint8_t flags = r.u8();
  const unsigned direction = flags & 3;
  const std::string from = direction == 1 || direction == 2 ? std::string{utf8} : code_set;
  const std::string to =
      direction == 0 || direction == 3 || direction == 2 ? std::string{utf8} : code_set;
  vuk_options o;
  vuk_options_init(&o);
  o.extended = (flags & 4) ? VUK_NAMED : VUK_BASIC;
  o.utf8_bom = (flags >> 3) & 1;
  const bool fuzzed_policy = (flags & 16) != 0;
  const std::uint8_t subst_char = r.u8();
  if (fuzzed_policy) o.subst_char = subst_char;
  read_policy(r, o, fuzzed_policy);
  const piece_sizes pieces = read_piece_sizes(r);
  const std::span<const std::uint8_t> input = r.rest();

  stream_end a;
  if (!converts_alike_in_pieces(to.c_str(), from.c_str(), o, input, pieces, a)) return 0;
  if (from != to) expect_levels_agree(to, from, o, input, pieces.reads, pieces.rooms);
  // Toward a name's exact code set the output is its text, whatever the substitutes.
  if (to != utf8 && o.extended == VUK_NAMED)
    REQUIRE(glibc_reads_whole(to, a.out), "the host writes what the target's name does not hold");

  const bool strict_defaults = !fuzzed_policy && o.extended && !o.utf8_bom;
  if (!strict_defaults) return 0;
  // glibc's UTF-8 to UTF-8 copies code points past U+10FFFF; the host refuses them.
  if (glibc_name(code_set) && to != from) expect_glibc_conversion(to, from, input, a);
  if (to == utf8 && from != utf8 && a.code == 0) expect_round_trip(code_set, a);
  return 0;
}
