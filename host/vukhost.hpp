// A thin C++ wrapper of the C interface in vukhost.h: a conversion that closes itself, and
// conversions from spans into spans or growing vectors.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "host/vukhost.h"

namespace vuk::host {

struct convert_result {
  std::size_t consumed = 0;       // input bytes converted
  std::size_t written = 0;        // output bytes written
  std::size_t substitutions = 0;  // of the characters consumed
  int code = 0;                   // 0, or where it stopped: EILSEQ, EINVAL (input ends inside
                                  // a character), E2BIG (span output full), or EBUSY (in use
                                  // on another thread)
};

class conversion {
public:
  conversion() = default;
  conversion(const conversion&) = delete;
  conversion& operator=(const conversion&) = delete;
  conversion(conversion&& other) noexcept
      : conv_(std::exchange(other.conv_, nullptr)), error_(other.error_) {}
  conversion& operator=(conversion&& other) noexcept {
    std::swap(conv_, other.conv_);
    std::swap(error_, other.error_);
    return *this;
  }
  ~conversion() { close(); }

  // Names in the order of vuk_open (and iconv_open): target first. Options null: defaults.
  bool open(const char* to, const char* from, const vuk_options* options = nullptr) {
    close();
    conv_ = vuk_open(to, from, options, &error_);
    return conv_ != nullptr;
  }
  void close() {
    if (conv_ != nullptr) vuk_close(std::exchange(conv_, nullptr));
  }
  bool is_open() const { return conv_ != nullptr; }

  // One vuk_convert into the room of `out`.
  convert_result convert(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    convert_result r;
    const std::uint8_t* p = in.data();
    std::size_t p_left = in.size();
    std::uint8_t* q = out.data();
    std::size_t q_left = out.size();
    const std::uint64_t before = vuk_substitutions(conv_);
    if (vuk_convert(conv_, &p, &p_left, &q, &q_left) == static_cast<std::size_t>(-1))
      r.code = conv_ != nullptr ? errno : EBADF;
    r.consumed = in.size() - p_left;
    r.written = out.size() - q_left;
    // EBUSY: the count is another thread's to change, and this call substituted nothing.
    if (r.code != EBUSY)
      r.substitutions = static_cast<std::size_t>(vuk_substitutions(conv_) - before);
    return r;
  }

  // Converts into the end of `out`, growing it as needed: stops only at invalid input or at
  // a character that the end of `in` cuts (EINVAL; pass those bytes again with the rest).
  convert_result convert(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
    convert_result total;
    std::size_t used = out.size();
    do {
      out.resize(used + 2 * (in.size() - total.consumed) +
                 16);  // a kana byte gains SS2: 2 out per 1 in at most
      const convert_result r = convert(in.subspan(total.consumed), std::span{out}.subspan(used));
      total.consumed += r.consumed;
      total.written += r.written;
      total.substitutions += r.substitutions;
      total.code = r.code;
      used += r.written;
    } while (total.code == E2BIG);
    out.resize(used);
    return total;
  }

  // Why open failed, or where the last conversion stopped.
  const vuk_error& error() const { return conv_ != nullptr ? *vuk_last_error(conv_) : error_; }

  std::uint64_t substitutions() const { return vuk_substitutions(conv_); }
  std::uint64_t bytes_consumed() const { return vuk_bytes_consumed(conv_); }
  vuk_conv* get() const { return conv_; }

private:
  vuk_conv* conv_ = nullptr;
  vuk_error error_{};
};

}  // namespace vuk::host
