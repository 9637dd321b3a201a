// One character through glibc iconv(3), for the tests that hold the host to glibc.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <optional>

#include "tests/support/vuk_test.h"

namespace vuk::test {

// The whole of `in` as one conversion of cd from its initial state, or nothing when iconv
// rejects any of it.
inline std::optional<bytes_t> glibc_convert(iconv_t cd, const bytes_t& in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  bytes_t src = in;
  char out[16];
  char* ip = reinterpret_cast<char*>(src.data());
  char* op = out;
  std::size_t in_left = src.size();
  std::size_t out_left = sizeof out;
  if (iconv(cd, &ip, &in_left, &op, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
    return std::nullopt;
  return bytes_t(out, op);
}

}  // namespace vuk::test
