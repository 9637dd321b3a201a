// A user-table entry written as hex: entry("82 A0", UT_DOUBLE, "A4 A2").
#pragma once

#include <cstdint>

#include "tests/support/vuk_test.h"
#include "usertable/table_builder.h"

namespace vuk::test {

inline usertable::table_entry entry(const char* src, std::uint8_t kind, const char* dst) {
  return {hex(src), kind, hex(dst)};
}

}  // namespace vuk::test
