#include "cli/messages.h"

#include "cli/progress.h"
#include "frame/conv_desc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vuk::cli {

progress_meter* active_meter = nullptr;

void say(const std::string& message) {
  if (active_meter != nullptr) active_meter->clear();
  std::fprintf(stderr, "vukconv: %s\n", message.c_str());
}

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 0xF];
  }
  return s;
}

std::string failure_text(int code) {
  if (code == EILSEQ) {
    return "illegal input sequence";
  }
  return std::string("conversion error (") + std::strerror(code) + ")";
}

}  // namespace vuk::cli
