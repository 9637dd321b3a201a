#include "cli/messages.h"

#include "cli/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vuk::cli {

// Not owned: run() points it at a meter on its own stack and sets it back to null before that
// meter goes.
progress_meter* active_meter = nullptr;

namespace {
thread_local std::string* kept = nullptr;
}  // namespace

void say(const std::string& message) {
  if (kept != nullptr) {
    *kept += "vukconv: " + message + "\n";
    return;
  }
  if (active_meter != nullptr) active_meter->clear();
  std::fprintf(stderr, "vukconv: %s\n", message.c_str());
}

kept_messages::kept_messages(std::string& into) : previous_(kept) { kept = &into; }

kept_messages::~kept_messages() { kept = previous_; }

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

namespace {

// The newlines in [p, end). Every byte the tool converts passes here, so the count goes in
// fixed blocks that the compiler turns into vector compares; a search for one newline after
// the other would cost as much as the conversion itself.
std::uint64_t newlines_in(const std::uint8_t* p, const std::uint8_t* end) {
  constexpr int block = 64;
  std::uint64_t n = 0;
  for (; end - p >= block; p += block) {
    // A block adds at most 64, so this narrow counter cannot overflow before it joins the 64-bit
    // sum.
    unsigned in_block = 0;
    for (int i = 0; i < block; ++i) in_block += p[i] == '\n' ? 1u : 0u;
    n += in_block;
  }
  for (; p != end; ++p) n += *p == '\n' ? 1u : 0u;
  return n;
}

// The UTF-16 line feeds in the whole units of [p, p + n), the unit 0A 00 (little-endian) or
// 00 0A (big-endian) where `low` is the offset of the 0A in the unit: the last found from the
// end, those before it counted in fixed blocks, as newlines_in counts bytes.
newlines utf16_newlines(const std::uint8_t* p, std::size_t n, std::size_t low) {
  // The unit as the machine loads it, so that a block compares units in vectors.
  std::uint8_t bytes[2] = {0, 0};
  bytes[low] = '\n';
  std::uint16_t lf = 0;
  std::memcpy(&lf, bytes, 2);
  const auto feed = [p, lf](std::size_t unit) {
    std::uint16_t u = 0;
    std::memcpy(&u, p + 2 * unit, 2);
    return u == lf ? 1u : 0u;
  };
  std::size_t end = n / 2;
  while (end != 0 && feed(end - 1) == 0) --end;
  if (end == 0) return {};
  constexpr std::size_t block = 32;
  std::uint64_t count = 0;
  std::size_t u = 0;
  for (; end - u >= block; u += block) {
    unsigned in_block = 0;
    for (std::size_t i = 0; i < block; ++i) in_block += feed(u + i);
    count += in_block;
  }
  for (; u != end; ++u) count += feed(u);
  return {count, 2 * end};
}

}  // namespace

newlines count_newlines(const std::uint8_t* p, std::size_t n, line_feed form) {
  if (form != line_feed::byte) {
    // No 0A byte, no line feed: most stretches are passed at the speed of the search.
    if (std::memchr(p, '\n', n) == nullptr) return {};
    return utf16_newlines(p, n, form == line_feed::utf16le ? 0 : 1);
  }
  const void* last = memrchr(p, '\n', n);
  if (last == nullptr) return {};
  const auto* after_last = static_cast<const std::uint8_t*>(last) + 1;
  return {newlines_in(p, after_last), static_cast<std::size_t>(after_last - p)};
}

void file_position::pass(const std::uint8_t* from, const std::uint8_t* to, line_feed form) {
  const auto n = static_cast<std::size_t>(to - from);
  const newlines passed = count_newlines(from, n, form);
  if (passed.count != 0) {
    line += passed.count;
    line_start = offset + passed.after_last;
  }
  offset += n;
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
  // Three parts read "omitted A, B and C", two "omitted A and B"; with none the text is the bare
  // word, so any() should hold first.
  for (std::size_t i = 0; i < parts.size(); ++i)
    s += (i == 0 ? " " : i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return s;
}

std::string failure_text(const vuk_error& e, int code) {
  // The details in `e` are consulted only for EILSEQ; other codes are described by strerror alone.
  if (code == EILSEQ) {
    if (e.module_err_no == VUK_CV_EREFUSED)
      return "character refused by the user table or the substitution policy";
    if (e.module_err_no == VUK_CV_EBADENTRY) return "bad user table entry for the character";
    return "illegal input sequence";
  }
  return std::string("conversion error (") + std::strerror(code) + ")";
}

}  // namespace vuk::cli
