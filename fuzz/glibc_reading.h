// Whether bytes are valid text under a code set's name, as glibc iconv(3) reads them: the
// fuzzers' oracle that what the host writes under a name (substitutes and user-table targets
// included) is what the name allows. The module's own names are read by the glibc charset that
// holds them: sh (SHIFT_JIS and CP932's user-defined area) by CP932, so and uh (EUC-JP's
// two-byte codes and EUC-JP-MS's two-byte user-defined rows) by EUC-JP-MS.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace vuk::fuzz {

// The glibc charset that reads a code set's name, or "" for none.
inline const char* glibc_reader_of(const std::string& name) {
  if (name == "SHIFT_JIS" || name == "CP932" || name == "EUC-JP" || name == "EUC-JP-MS")
    return name.c_str();
  if (name == "sh") return "CP932";
  if (name == "so" || name == "uh") return "EUC-JP-MS";
  return "";
}

// The number of characters glibc reads in all of `text` under the name, or -1 when it refuses
// any of it or finds it cut; -2 for a name it has no reading for.
inline long glibc_characters(const std::string& name, std::span<const std::uint8_t> text) {
  const std::string charset = glibc_reader_of(name);
  if (charset.empty()) return -2;
  static struct opened_t : std::map<std::string, iconv_t> {
    ~opened_t() {
      for (auto& [n, cd] : *this) iconv_close(cd);
    }
  } opened;
  iconv_t& cd = opened[charset];
  if (cd == iconv_t{}) cd = iconv_open("UTF-32LE", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;  // no such charset here: no oracle
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::vector<char> in(text.begin(), text.end());
  std::vector<char> out(4 * text.size() + 4);
  char* p = in.data();
  std::size_t p_left = in.size();
  char* q = out.data();
  std::size_t q_left = out.size();
  if (iconv(cd, &p, &p_left, &q, &q_left) == static_cast<std::size_t>(-1) || p_left != 0) return -1;
  return static_cast<long>((out.size() - q_left) / 4);
}

// True when glibc reads all of `text` as characters of the name (nothing refused, nothing cut),
// and for a name it has no reading for.
inline bool glibc_reads_whole(const std::string& name, std::span<const std::uint8_t> text) {
  return glibc_characters(name, text) != -1;
}

}  // namespace vuk::fuzz
