// What the host tests share: whole conversions through the C interface, and the sixteen
// directions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/vukhost.h"
#include "host/vukhost.hpp"
#include "tests/support/vuk_test.h"

namespace vuk::test {

struct direction {
  const char* from;
  const char* to;
};

// Every conversion the module has: eight pairs, both ways; none between sh and uh.
inline constexpr std::array<direction, 8> shift_jis_to_euc{{
    {"ms", "so"},
    {"ms", "uh"},
    {"ms", "uj"},
    {"sh", "so"},
    {"sh", "uj"},
    {"sj", "so"},
    {"sj", "uh"},
    {"sj", "uj"},
}};
inline constexpr std::array<direction, 8> euc_to_shift_jis{{
    {"so", "ms"},
    {"uh", "ms"},
    {"uj", "ms"},
    {"so", "sh"},
    {"uj", "sh"},
    {"so", "sj"},
    {"uh", "sj"},
    {"uj", "sj"},
}};
inline constexpr std::array<direction, 16> all_directions = [] {
  std::array<direction, 16> all{};
  for (std::size_t i = 0; i < 8; ++i) {
    all[i] = shift_jis_to_euc[i];
    all[8 + i] = euc_to_shift_jis[i];
  }
  return all;
}();

inline void PrintTo(const direction& d, std::ostream* os) { *os << d.from << "->" << d.to; }

inline bool shift_jis_name(std::string_view name) {
  return name == "ms" || name == "sh" || name == "sj";
}

// Test names of a direction and a variant: basic_sj_uj, extended_uj_ms.
inline std::string
direction_name(const ::testing::TestParamInfo<std::tuple<direction, int>>& info) {
  const direction& d = std::get<0>(info.param);
  return std::string{std::get<1>(info.param) ? "extended_" : "basic_"} + d.from + "_" + d.to;
}

// The module's rules for a direction of the forms: the basic converter, or the extended one
// with the forms' descriptor (no pair table) and, unless a test says otherwise, subst_char.
inline vuk_options rules_options(int extended) {
  vuk_options o;
  vuk_options_init(&o);
  o.extended = extended ? VUK_RULES : VUK_BASIC;
  if (extended) o.subst_policy = SP_SUB_CHAR;  // the basic converter takes no policy
  return o;
}

struct host_result {
  bytes_t out;
  std::uint64_t substitutions = 0;
  int code = 0;  // 0, or the errno-style stop
  std::int64_t module_err_no = 0;
  std::uint64_t offset = 0;
  std::uint64_t err_len = 0;
};

// One open and one conversion of the whole input into room enough for any output.
inline host_result convert_once(vuk::host::conversion& c, const bytes_t& in) {
  host_result r;
  r.out.resize(2 * in.size() + 8);
  const vuk::host::convert_result cr = c.convert(in, std::span{r.out});
  r.out.resize(cr.written);
  r.substitutions = c.substitutions();
  r.code = cr.code;
  if (cr.code != 0) {
    r.module_err_no = c.error().module_err_no;
    r.offset = c.error().offset;
    r.err_len = c.error().err_len;
  }
  return r;
}

// One vuk_convert call of the C interface over the whole input, into `room` bytes: what it
// returned, the errno it left (taken at once), the input it left and what it wrote.
struct c_call {
  std::size_t result = 0;
  int err = 0;
  std::size_t in_left = 0;
  bytes_t out;
};

inline c_call convert_c(vuk_conv* c, const bytes_t& in, std::size_t room = 8) {
  c_call r;
  r.out.resize(room);
  const std::uint8_t* p = in.data();
  r.in_left = in.size();
  std::uint8_t* q = r.out.data();
  std::size_t q_left = room;
  r.result = vuk_convert(c, &p, &r.in_left, &q, &q_left);
  r.err = errno;
  r.out.resize(room - q_left);
  return r;
}

// Every byte sequence that could be one character of the family: single bytes, and every
// lead with every trail (Shift-JIS), SS2, two-byte and SS3 codes (EUC).
inline std::vector<std::vector<std::uint8_t>> candidate_codes(bool euc) {
  std::vector<std::vector<std::uint8_t>> codes;
  const auto u8 = [](unsigned v) { return static_cast<std::uint8_t>(v); };
  for (unsigned b = 0; b < 256; ++b) codes.push_back({u8(b)});
  if (!euc) {
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
        if ((lead < 0xA0 || lead >= 0xE0) && trail != 0x7F) codes.push_back({u8(lead), u8(trail)});
    return codes;
  }
  for (unsigned k = 0xA1; k <= 0xFE; ++k) codes.push_back({0x8E, u8(k)});
  for (unsigned row = 0xA1; row <= 0xFE; ++row)
    for (unsigned cell = 0xA1; cell <= 0xFE; ++cell) {
      codes.push_back({u8(row), u8(cell)});
      codes.push_back({0x8F, u8(row), u8(cell)});
    }
  return codes;
}

// A test's name for a code set's: GoogleTest's names take no '-' ("EUC-JP" becomes "EUC_JP").
struct code_set_test_name {
  template <typename Info> std::string operator()(const Info& param) const {
    std::string n = param.param;
    for (char& ch : n)
      if (ch == '-') ch = '_';
    return n;
  }
};

// What a conversion writes of `text` fed `piece` bytes at a time (a cut character carried into
// the next piece) into `room` bytes of output at a time (at most 8), and how much it consumed;
// every call ends in success, a cut character or a full output.
struct pieces_result {
  bytes_t out;
  std::size_t consumed = 0;
};

inline pieces_result convert_in_pieces(vuk::host::conversion& c,
                                       const std::vector<std::uint8_t>& text, std::size_t piece,
                                       std::size_t room) {
  pieces_result r;
  std::size_t carried = 0;
  for (int guard = 0; r.consumed < text.size() && guard < 1000; ++guard) {
    const std::size_t n = std::min(piece + carried, text.size() - r.consumed);
    std::uint8_t out[8];
    const vuk::host::convert_result step = c.convert(
        std::span{text}.subspan(r.consumed, n), std::span{out, std::min<std::size_t>(room, 8)});
    r.out.insert(r.out.end(), out, out + step.written);
    r.consumed += step.consumed;
    EXPECT_TRUE(step.code == 0 || step.code == EINVAL || step.code == E2BIG) << step.code;
    if (!(step.code == 0 || step.code == EINVAL || step.code == E2BIG)) break;
    carried = step.code == EINVAL ? n - step.consumed : 0;
  }
  return r;
}

}  // namespace vuk::test
