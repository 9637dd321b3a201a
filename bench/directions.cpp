#include "bench/directions.h"

#include <algorithm>

#include "frame/conv_desc.h"

namespace vuk::bench {

const std::vector<direction>& directions() {
  // ICU has no EUC-JP-MS; its EUC-JP stands in for it against CP932 (windows-31j).
  static const std::vector<direction> all = {
      {"sj->uj",
       {"SHIFT_JIS", "sj"},
       {"EUC-JP", "uj"},
       "SHIFT_JIS",
       "EUC-JP",
       "Shift_JIS",
       "EUC-JP",
       "sj",
       false},
      {"uj->sj",
       {"EUC-JP", "uj"},
       {"SHIFT_JIS", "sj"},
       "EUC-JP",
       "SHIFT_JIS",
       "EUC-JP",
       "Shift_JIS",
       "uj",
       true},
      {"ms->uj",
       {"CP932", "ms"},
       {"EUC-JP-MS", "uj"},
       "CP932",
       "EUC-JP-MS",
       "windows-31j",
       "EUC-JP",
       "ms",
       false},
      {"uj->ms",
       {"EUC-JP-MS", "uj"},
       {"CP932", "ms"},
       "EUC-JP-MS",
       "CP932",
       "EUC-JP",
       "windows-31j",
       "ujms",
       true},
      // To UTF-8: the tool's direction that the conversion itself paces (bench/whole_process.sh).
      {"sj->u8", {"SHIFT_JIS"}, {"UTF-8"}, "SHIFT_JIS", "UTF-8", "Shift_JIS", "UTF-8", "sj", false},
  };
  return all;
}

namespace {
std::string module_path;
}  // namespace

void set_module_path(std::string path) { module_path = std::move(path); }

vuk_conv* open_module(const direction& d, bool tool_default, std::string* opened_as) {
  vuk_options options;
  vuk_options_init(&options);
  if (!module_path.empty()) options.module_path = module_path.c_str();
  // vuk_options_init leaves the tool's default: the extended converter with the pair's table
  // and the strict policy. The basic figure is the basic converter on the names' forms.
  options.extended = tool_default ? VUK_NAMED : VUK_BASIC;
  options.subst_policy = VUK_SP_REFUSE;
  for (std::size_t i = 0; i < std::min(d.host_from.size(), d.host_to.size()); ++i) {
    vuk_conv* conv = vuk_open(d.host_to[i], d.host_from[i], &options, nullptr);
    if (conv == nullptr) continue;
    if (opened_as != nullptr) *opened_as = std::string(d.host_from[i]) + "->" + d.host_to[i];
    return conv;
  }
  return nullptr;
}

std::size_t character_length(bool euc_source, const std::uint8_t* p, std::size_t left) {
  std::size_t n = 1;
  if (euc_source)
    n = p[0] == 0x8F ? 3 : (p[0] == 0x8E || p[0] >= 0xA1) ? 2 : 1;
  else
    n = (p[0] >= 0x81 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xFC) ? 2 : 1;
  return std::min(n, left);
}

}  // namespace vuk::bench
