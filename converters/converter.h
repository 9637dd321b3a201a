// What every converter module includes: the drivers, the transforms, the lists, and the
// declarations of all exports (from exports.def), so that each definition is checked against
// the one signature and carries C linkage and default visibility.
#pragma once

#include <cstdint>

#include "drivers/euc_source.h"
#include "drivers/sjis_source.h"
#include "frame/conv_desc.h"
#include "frame/ext_map.h"
#include "frame/ms_rows.h"

#if defined(_WIN32)
#define VUK_EXPORT __declspec(dllexport)
#else
#define VUK_EXPORT __attribute__((visibility("default")))
#endif

#define VUK_CONVERTER(name, ordinal)                                                               \
  extern "C" VUK_EXPORT std::uint64_t name(conv_desc* desc, std::uint8_t** inbuf,                  \
                                           std::uint32_t* inbytesleft, std::uint8_t** outbuf,      \
                                           std::uint32_t* outbytesleft);
#include "vuk_exports.inc"
#undef VUK_CONVERTER
