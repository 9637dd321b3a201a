// The directions the benchmark times and the names each contender knows them by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/vukhost.h"

namespace vuk::bench {

struct direction {
  const char* label;  // "sj->uj"
  // Names opened through the host, tried in turn: the peer's own name first, then the short one.
  std::vector<const char*> host_from, host_to;
  const char* glibc_from;
  const char* glibc_to;
  const char* icu_from;
  const char* icu_to;
  const char* source_suffix;  // the corpus file in the source code set (prepare_corpora.py)
  bool euc_source;
};

const std::vector<direction>& directions();

// The host conversion of a direction: the basic converter, or what vukconv runs by default (the
// extended converter with the pair's default tables and the strict policy, which refuses what
// it cannot convert). Null when the host cannot open it; `opened_as` tells the names used.
vuk_conv* open_module(const direction& d, bool tool_default, std::string* opened_as = nullptr);

// The converter module that open_module loads: an absolute path, or empty for the one beside
// the host library.
void set_module_path(std::string path);

// The length of the character at `p` by the syntax of its family, for skipping one that a peer
// refuses: a peer such as iconv(3) does not say how long it is.
std::size_t character_length(bool euc_source, const std::uint8_t* p, std::size_t left);

}  // namespace vuk::bench
