#include "cli/report.h"

#include <cerrno>
#include <cstring>

namespace vuk::cli {
namespace {

const char* fate_name(char_fate f) {
  switch (f) {
  case char_fate::substituted:
    return "substituted";
  case char_fate::omitted:
    return "omitted";
  case char_fate::refused:
    return "refused";
  case char_fate::bad_entry:
    return "bad-entry";
  case char_fate::invalid:
    return "invalid";
  case char_fate::incomplete:
    return "incomplete";
  }
  return "?";
}

std::string hex_of(const std::string& bytes) {
  return hex_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Below this many bytes a stretch is searched character by character.
constexpr std::size_t VC_FIND_ONE_BY_ONE = 64;

}  // namespace

report_writer::~report_writer() {
  if (file_ != nullptr) std::fclose(file_);
}

bool report_writer::open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    say("cannot open the report file " + printable(path) + ": " + std::strerror(errno));
    return false;
  }
  std::fputs("file\toffset\tline\tcolumn\tsource\twritten\tfate\n", file_);
  return true;
}

void report_writer::write(const std::string& input_name, const char_record& r) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "%s\t%llu\t%llu\t%llu\t%s\t%s\t%s\n", printable(input_name).c_str(),
               static_cast<unsigned long long>(r.at.offset),
               static_cast<unsigned long long>(r.at.line),
               static_cast<unsigned long long>(r.at.column()), hex_of(r.source).c_str(),
               hex_of(r.written).c_str(), fate_name(r.fate));
}

bool report_writer::close() {
  if (file_ == nullptr) return true;
  const bool failed = std::ferror(file_) != 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (failed || closed != 0) {
    say("write error on the report file " + printable(path_) + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

substitution_finder::substitution_finder(vuk_conv* probe) : probe_(probe), scratch_(64 * 1024) {}

substitution_finder::~substitution_finder() { vuk_close(probe_); }

std::pair<std::size_t, std::uint64_t> substitution_finder::convert_prefix(const std::uint8_t* p,
                                                                          std::size_t n) {
  const std::uint64_t before = vuk_substitutions(probe_);
  const std::uint8_t* in = p;
  std::size_t left = n;
  while (left != 0) {
    std::uint8_t* out = scratch_.data();
    std::size_t room = scratch_.size();
    if (vuk_convert(probe_, &in, &left, &out, &room) != static_cast<std::size_t>(-1) ||
        errno != E2BIG)
      break;
  }
  return {static_cast<std::size_t>(in - p), vuk_substitutions(probe_) - before};
}

void substitution_finder::find_one_by_one(const std::uint8_t* base, std::size_t from, std::size_t n,
                                          std::uint64_t count, std::vector<found>& out) {
  for (std::size_t at = from; at < from + n && count != 0;) {
    // The character is as long as the shortest piece that converts.
    std::size_t length = 1;
    for (; length <= from + n - at; ++length) {
      const std::uint8_t* in = base + at;
      std::size_t left = length;
      std::uint8_t written[16];
      std::uint8_t* o = written;
      std::size_t room = sizeof written;
      const std::uint64_t before = vuk_substitutions(probe_);
      const std::size_t r = vuk_convert(probe_, &in, &left, &o, &room);
      if (r == static_cast<std::size_t>(-1) && errno == EINVAL) continue;
      if (vuk_substitutions(probe_) != before) {
        out.push_back({at, length, std::string(written, o)});
        --count;
      }
      break;
    }
    at += std::min(length, from + n - at);
  }
}

void substitution_finder::find_in(const std::uint8_t* base, std::size_t from, std::size_t n,
                                  std::uint64_t count, std::vector<found>& out) {
  if (count == 0 || n == 0) return;
  if (n <= VC_FIND_ONE_BY_ONE) return find_one_by_one(base, from, n, count, out);
  const auto [head, in_head] = convert_prefix(base + from, n / 2);
  if (head == 0) return find_one_by_one(base, from, n, count, out);
  find_in(base, from, head, in_head, out);
  find_in(base, from + head, n - head, count - std::min(count, in_head), out);
}

std::vector<substitution_finder::found>
substitution_finder::find(const std::uint8_t* p, std::size_t n, std::uint64_t count) {
  std::vector<found> out;
  find_in(p, 0, n, count, out);
  return out;
}

}  // namespace vuk::cli
