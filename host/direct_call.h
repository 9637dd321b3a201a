// What an open conversion hands the module: for a fuzzer that calls the converter itself and
// compares, and for the tests that check which tables conversions share. Not part of the C
// interface: the library exports it under its C++ name only, for those.
#pragma once

#include "frame/conv_desc.h"
#include "host/vukhost.h"

namespace vuk::host {

struct unicode_codec;

struct direct_call {
  vuk_converter convert = nullptr;  // null for the host's own UTF-8 conversions
  const conv_desc* desc = nullptr;
  const unicode_codec* codec = nullptr;  // the code set's Unicode tables, for those
};

[[gnu::visibility("default")]] direct_call direct_call_of(const vuk_conv* conv);

}  // namespace vuk::host
