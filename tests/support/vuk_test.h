// The shared fixture of the converter tests.
//
//   hex("82 A0 41"), to_hex(bytes)   byte strings written as hex pairs separated by spaces
//   test_desc                        a descriptor that owns every table and record it points to;
//                                    test_desc{source::shift_jis} or test_desc{source::euc},
//                                    or desc_for("vukbsjuj") by a converter's source code set
//   run(f, d, input, out_room)       one call on heap buffers of exactly input.size() and
//                                    out_room bytes (so AddressSanitizer sees any overrun), with
//                                    the bookkeeping of the call contract checked
//   run_split(f, d, input, n, room)  a host's two calls: the first n bytes, then whatever the
//                                    first call left unconsumed together with the rest
//   case_row, check_rows             one table row of a converter test, and a table of them
//
// A fresh test_desc has: identity sb_table; subst_char '?'; no user-defined area (first lead
// 0xFF above last lead 0x00), both bases 0, udc_mode 0; an all-zero extension block, in which
// every lookup of every layout misses; an option record with SP_SUB_CHAR and no user table; no
// default table (table_mode 0, udc_flag 0). Tests change the public members directly.
//
// The class tables of the two sources:
//   Shift-JIS: 0x00-0x7F single, 0xA1-0xDF kana, 0x81-0x9F and 0xE0-0xFC double, rest invalid;
//              dst_class holds the EUC classes.
//   EUC:       0x00-0x7F single, 0x8E kana (SS2), 0x8F triple (SS3), 0xA1-0xFE double, rest
//              invalid; dst_class holds the Shift-JIS classes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/conv_desc.h"

// Every export, declared from the one list; a test may call only those that are built.
#define VUK_CONVERTER(name, ordinal)                                                               \
  extern "C" std::uint64_t name(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft, \
                                std::uint8_t** outbuf, std::uint32_t* outbytesleft);
#include "vuk_exports.inc"
#undef VUK_CONVERTER

namespace vuk::test {

using bytes_t = std::vector<std::uint8_t>;

// The order of bytes_t's own <, byte by byte: keys of maps of codes. Comparing the vectors
// themselves makes GCC 12 at -O3 warn falsely (-Wstringop-overread) inside the memcmp that the
// standard library compares them with.
struct bytes_less {
  bool operator()(const bytes_t& a, const bytes_t& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](std::uint8_t x, std::uint8_t y) { return x < y; });
  }
};

// "82 A0 41" -> {0x82, 0xA0, 0x41}; throws std::invalid_argument on anything else.
bytes_t hex(std::string_view text);
std::string to_hex(std::span<const std::uint8_t> bytes);

enum class source { shift_jis, euc };

// The Shift-JIS family as a source: sj, ms, sh. Else the EUC family: so, uh, uj.
source source_of(std::string_view converter_name);

// Large enough for every layout of an extension block.
inline constexpr std::size_t ext_block_default_size = 0xD5A;

struct test_desc {
  std::array<std::uint16_t, 256> src_class{};
  std::array<std::uint16_t, 256> dst_class{};
  std::array<std::uint8_t, 256> sb_table{};
  bytes_t ext_block;
  cs_attr attr{};
  cs_info cs{};
  udc_map udc{};
  conv_option option{};
  conv_desc desc{};

  explicit test_desc(source s);
  test_desc(const test_desc&) = delete;
  test_desc& operator=(const test_desc&) = delete;

  void set_udc_area(std::uint8_t first_lead, std::uint8_t last_lead);
  void set_bases(std::int32_t euc_base, std::int32_t sjis_base);
  void set_ext_table(bytes_t block);
};

// The descriptor for a converter, by the source code set in its name.
inline test_desc desc_for(std::string_view converter_name) {
  return test_desc{source_of(converter_name)};
}

struct call_result {
  std::uint64_t result;
  bytes_t out;  // the bytes written
  std::uint32_t consumed;
  std::uint32_t in_left;
  std::uint32_t written;
  std::uint32_t out_left;
  std::int64_t err_no;
  std::uint64_t err_len;
  std::int32_t char_len;
  std::uint64_t subst_count;

  bool failed() const { return result == VUK_CONV_FAILED; }
};

// Calls f once. Besides returning what the call left, it adds a test failure when the in/out
// values disagree with each other, when a byte is written past the reported output or into the
// input, when a descriptor field other than the four result fields or any record or table
// changes, or when the result breaks the contract (success with input left, err_len not 0 after
// success, a stop whose err_len is not within the unconsumed input, an unknown err_no).
call_result run(vuk_converter f, test_desc& d, std::span<const std::uint8_t> input,
                std::uint32_t out_room);

struct split_result {
  call_result first;
  call_result second;
  bytes_t out;  // both calls' output
};

split_result run_split(vuk_converter f, test_desc& d, std::span<const std::uint8_t> input,
                       std::size_t first_len, std::uint32_t out_room);

// Values a row uses for "the call leaves this alone": check_row stores them before the call.
inline constexpr std::int32_t char_len_kept = 77;
inline constexpr std::int64_t err_no_kept = -77;
inline constexpr std::uint64_t failed = VUK_CONV_FAILED;

// One call and what it must leave. `in` may hold one '|' where the call stops (everything
// before it consumed); without one, a success consumes everything and a stop nothing.
struct case_row {
  const char* in;
  std::uint32_t room;
  const char* out;
  std::uint64_t result;  // subst_count on success, or `failed`
  std::int64_t err_no;   // err_no_kept on success
  std::uint64_t err_len;
  std::int32_t char_len;
  std::uint64_t subst_count = 0;  // checked on a stop; on success it is `result`
};

void check_row(vuk_converter f, test_desc& d, const case_row& row);
// Each row with the row's number and input in the failure message.
void check_rows(vuk_converter f, test_desc& d, std::span<const case_row> rows);

}  // namespace vuk::test
