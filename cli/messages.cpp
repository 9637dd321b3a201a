#include "cli/messages.h"

#include "cli/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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

void file_position::pass(const std::uint8_t* from, const std::uint8_t* to) {
  for (const std::uint8_t* p = from; (p = std::find(p, to, std::uint8_t{'\n'})) != to; ++p) {
    ++line;
    line_start = offset + static_cast<std::uint64_t>(p - from) + 1;
  }
  offset += static_cast<std::uint64_t>(to - from);
}

std::string file_position::text() const {
  return "at byte " + std::to_string(offset) + " (line " + std::to_string(line) + ")";
}

namespace {

std::string counted(const first_and_count& c, const char* one, const char* many) {
  return std::to_string(c.count) + " " + (c.count == 1 ? one : many) +
         (c.count == 1 ? " (at byte " : " (the first at byte ") + std::to_string(c.first.offset) +
         ", line " + std::to_string(c.first.line) + ")";
}

}  // namespace

std::string omissions::summary() const {
  std::vector<std::string> parts;
  if (invalid_bytes.count != 0)
    parts.push_back(counted(invalid_bytes, "invalid byte", "invalid bytes"));
  if (refused.count != 0)
    parts.push_back(counted(refused, "refused character", "refused characters"));
  if (dropped.count != 0)
    parts.push_back(counted(dropped, "character by the substitution policy",
                            "characters by the substitution policy"));
  std::string s = "omitted";
  for (std::size_t i = 0; i < parts.size(); ++i)
    s += (i == 0 ? " " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return s;
}

std::string failure_text(const vuk_error& e, int code) {
  if (code == EILSEQ) {
    if (e.module_err_no == VUK_CV_EREFUSED)
      return "character refused by the user table or the substitution policy";
    if (e.module_err_no == VUK_CV_EBADENTRY) return "bad user table entry for the character";
    return "illegal input sequence";
  }
  return std::string("conversion error (") + std::strerror(code) + ")";
}

}  // namespace vuk::cli
