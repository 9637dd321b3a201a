// What the tests of the basic converters share: rows of a converted character, blocks made by
// the builder, and a member's rows under its name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>

#include "frame/ext_map_builder.h"
#include "tests/support/vuk_test.h"

namespace vuk::test {

// A character that converts to `out`, with room for exactly that; char_len is left at 2.
inline case_row converts(const char* in, const char* out) {
  return {in, static_cast<std::uint32_t>(hex(out).size()), out, 0, err_no_kept, 0, 2};
}

// A block for `pair` from plain lists; a builder error fails the test.
inline bytes_t block(frame::ext_pair pair, std::initializer_list<frame::ext_list_entries> lists) {
  frame::ext_build_result r = frame::build_ext_block(
      pair, std::span<const frame::ext_list_entries>(lists.begin(), lists.size()));
  EXPECT_EQ(r.error, "");
  return r.block;
}

// `m` has the converter's name and function.
template <class M>
void check_member_rows(const M& m, test_desc& d, std::span<const case_row> rows) {
  SCOPED_TRACE(m.name);
  check_rows(m.f, d, rows);
}

}  // namespace vuk::test
