/*
 * Puts the module, glibc iconv, ICU and two floors behind one convert() call, so that the
 * benchmark can run them alike. open_contender chooses the adapter, opens the handles it needs and
 * passes them on; the adapter then owns them and closes them when destroyed. The module and iconv
 * adapters convert until the converter stops, step over the offending character, write '?' and
 * resume from the same pointers. Output buffers are sized by the caller and never grown here.
 */
#include "bench/contenders.h"

#include <iconv.h>
#include <unicode/ucnv.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vuk::bench {
namespace {

class module_contender final : public contender {
public:
  module_contender(vuk_conv* conv, bool euc_source) : conv_(conv), euc_source_(euc_source) {}
  ~module_contender() override { vuk_close(conv_); }

  conversion convert(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) override {
    conversion r;
    const std::uint8_t* ip = in.data();
    std::size_t il = in.size();
    std::uint8_t* op = out.data();
    std::size_t ol = out.size();
    // vuk_convert moves ip, il, op and ol itself, so the next turn resumes exactly where the last
    // one stopped. The test of il ends the loop when the skipped character was the last one.
    while (il != 0 && vuk_convert(conv_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
      // Skipping helps only with an illegal sequence. Another error ends the run with what has
      // been written so far, and so does a full buffer, which has no room for the '?'.
      if (errno != EILSEQ || ol == 0) break;
      const std::size_t n = vuk_last_error(conv_)->err_len;
      // A reported length of 0 falls back on the syntax of the source family. Both branches are
      // capped at il, since a larger skip would wrap the unsigned count: a length of 3 with 2
      // bytes left skips 2.
      const std::size_t skip = n != 0 ? std::min(n, il) : character_length(euc_source_, ip, il);
      ip += skip;
      il -= skip;
      *op++ = '?';
      --ol;
      ++r.refused;
    }
    r.written = static_cast<std::size_t>(op - out.data());
    return r;
  }

private:
  vuk_conv* conv_;
  bool euc_source_;
};

class glibc_contender final : public contender {
public:
  glibc_contender(iconv_t cd, bool euc_source) : cd_(cd), euc_source_(euc_source) {}
  ~glibc_contender() override { iconv_close(cd_); }

  conversion convert(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) override {
    conversion r;
    char* ip = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in.data()));
    std::size_t il = in.size();
    char* op = reinterpret_cast<char*>(out.data());
    std::size_t ol = out.size();
    // Null buffers put the descriptor back in its initial state. It is reused for every run, so
    // nothing may carry over from the previous one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (il != 0 && iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
      if (errno != EILSEQ || ol == 0) break;
      const std::size_t skip =
          character_length(euc_source_, reinterpret_cast<const std::uint8_t*>(ip), il);
      // iconv leaves ip at the start of the sequence it refused, so the skip counts from there.
      ip += skip;
      il -= skip;
      *op++ = '?';
      --ol;
      ++r.refused;
    }
    r.written = static_cast<std::size_t>(op - reinterpret_cast<char*>(out.data()));
    return r;
  }

private:
  iconv_t cd_;
  bool euc_source_;
};

// ucnv_convertEx between the two converters through ICU's UTF-16 pivot. ICU substitutes what
// the target lacks by itself; nothing is counted.
class icu_contender final : public contender {
public:
  icu_contender(UConverter* source, UConverter* target) : source_(source), target_(target) {}
  ~icu_contender() override {
    ucnv_close(source_);
    ucnv_close(target_);
  }

  conversion convert(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) override {
    const char* ip = reinterpret_cast<const char*>(in.data());
    char* op = reinterpret_cast<char*>(out.data());
    UChar* pivot_source = pivot_.data();
    UChar* pivot_target = pivot_.data();
    UErrorCode status = U_ZERO_ERROR;
    // Both pivot pointers start at the head of the buffer, which means it is empty. The two true
    // arguments reset the converters and flush them, so each call stands alone and takes its input
    // as complete. Input longer than the pivot passes through it in pieces.
    ucnv_convertEx(target_, source_, &op, op + out.size(), &ip, ip + in.size(), pivot_.data(),
                   &pivot_source, &pivot_target, pivot_.data() + pivot_.size(), true, true,
                   &status);
    return {static_cast<std::size_t>(op - reinterpret_cast<char*>(out.data())), 0};
  }

private:
  UConverter* source_;
  UConverter* target_;
  std::array<UChar, 4096> pivot_{};
};

class memcpy_contender final : public contender {
public:
  conversion convert(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) override {
    std::memcpy(out.data(), in.data(), in.size());
    return {in.size(), 0};
  }
};

// The floor of any table-driven converter: one table read and one store per byte.
class table_loop_contender final : public contender {
public:
  table_loop_contender() {
    // 167 is odd, so the 256 entries are all different: byte 2 gives 2 * 167 + 13 = 347, stored as
    // 91.
    for (std::size_t b = 0; b < table_.size(); ++b)
      table_[b] = static_cast<std::uint8_t>(b * 167 + 13);
  }

  conversion convert(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) override {
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0, n = in.size(); i < n; ++i) dst[i] = table_[src[i]];
    return {in.size(), 0};
  }

private:
  std::array<std::uint8_t, 256> table_{};
};

}  // namespace

const char* contender_name(contender_id id) {
  switch (id) {
  case contender_id::module_basic:
    return "module basic";
  case contender_id::module_default:
    return "module default";
  case contender_id::glibc:
    return "glibc iconv";
  case contender_id::icu:
    return "ICU";
  case contender_id::table_loop:
    return "table loop";
  case contender_id::memcpy:
    return "memcpy";
  }
  return "?";
}

bool is_peer(contender_id id) { return id == contender_id::glibc || id == contender_id::icu; }

std::unique_ptr<contender> open_contender(contender_id id, const direction& d, std::string& why) {
  switch (id) {
  case contender_id::module_basic:
  case contender_id::module_default: {
    vuk_conv* conv = open_module(d, id == contender_id::module_default);
    if (conv == nullptr) {
      why = "the host cannot open it";
      return nullptr;
    }
    return std::make_unique<module_contender>(conv, d.euc_source);
  }
  case contender_id::glibc: {
    iconv_t cd = iconv_open(d.glibc_to, d.glibc_from);
    // iconv_open signals failure with -1 cast to its handle type, not with null.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      why = std::string("iconv lacks ") + d.glibc_from + " to " + d.glibc_to;
      return nullptr;
    }
    return std::make_unique<glibc_contender>(cd, d.euc_source);
  }
  case contender_id::icu: {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* source = ucnv_open(d.icu_from, &status);
    // ICU calls return at once when status already holds a failure, so one check after both opens
    // is enough. ucnv_close accepts the null left by a failed open.
    UConverter* target = ucnv_open(d.icu_to, &status);
    if (U_FAILURE(status)) {
      ucnv_close(source);
      ucnv_close(target);
      why = std::string("ICU lacks ") + d.icu_from + " or " + d.icu_to;
      return nullptr;
    }
    return std::make_unique<icu_contender>(source, target);
  }
  case contender_id::table_loop:
    return std::make_unique<table_loop_contender>();
  case contender_id::memcpy:
    return std::make_unique<memcpy_contender>();
  }
  return nullptr;
}

}  // namespace vuk::bench
