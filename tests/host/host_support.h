// What the host tests share: whole conversions through the C interface, and the sixteen
// directions.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ostream>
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

}  // namespace vuk::test
