// What an open conversion hands the module: for a fuzzer that calls the converter itself and
// compares. Not part of the C interface; the library does not export it.
#pragma once

#include "frame/conv_desc.h"
#include "host/vukhost.h"

namespace vuk::host {

struct direct_call {
  vuk_converter convert = nullptr;  // null for the host's own UTF-8 conversions
  const conv_desc* desc = nullptr;
};

direct_call direct_call_of(const vuk_conv* conv);

}  // namespace vuk::host
