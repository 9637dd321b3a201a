// Fuzzes the stateful code sets (host/iso2022jp.cpp) through vuk_open: ISO-2022-JP, CP50220 or
// CP50221 to UTF-8 and from it. Whatever the reads, the output and the stop equal those of one
// call over the whole input (a cut character carried into the next read, as the tool carries
// it), and the flush ends the output in ASCII. What ISO-2022-JP reads, glibc iconv reads alike;
// what a stateful target writes reads back as what it was written from.
//
// Input layout (reading past the end gives zeros): u8 code set (mod 3), u8 direction (bit 0:
// from UTF-8), u8 k, then k read sizes (each + 1); the rest: the input bytes.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/vukhost.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct result {
  bytes out;
  bool stopped = false;
  std::uint64_t offset = 0;  // of the stop
};

// The input in reads of the given sizes, cut characters carried, then the flush.
result convert(const char* to, const char* from, const bytes& in,
               const std::vector<std::size_t>& reads) {
  vuk_conv* c = vuk_open(to, from, nullptr, nullptr);
  if (c == nullptr) std::abort();
  result r;
  std::uint8_t buf[1 << 12];
  bytes pending;
  std::size_t at = 0;
  for (std::size_t i = 0; !r.stopped; ++i) {
    const std::size_t n =
        reads.empty() ? in.size() : std::min(reads[i % reads.size()], in.size() - at);
    pending.insert(pending.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                   in.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    const bool last = at == in.size();
    const std::uint8_t* p = pending.data();
    std::size_t left = pending.size();
    while (left != 0) {
      std::uint8_t* q = buf;
      std::size_t room = sizeof buf;
      const std::size_t got = vuk_convert(c, &p, &left, &q, &room);
      r.out.insert(r.out.end(), buf, q);
      if (got != static_cast<std::size_t>(-1)) break;
      if (errno == E2BIG) continue;
      if (errno == EINVAL && !last) break;
      r.stopped = true;
      r.offset = vuk_last_stop(c)->offset;
      break;
    }
    pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(left));
    if (last) {
      if (!pending.empty() && !r.stopped) std::abort();  // a cut character at the end stops
      break;
    }
  }
  std::uint8_t* q = buf;
  std::size_t room = sizeof buf;
  if (vuk_convert(c, nullptr, nullptr, &q, &room) != 0) std::abort();
  r.out.insert(r.out.end(), buf, q);
  vuk_close(c);
  return r;
}

bool glibc_reads(const bytes& in, bytes& out) {
  iconv_t cd = iconv_open("UTF-8", "ISO-2022-JP");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  bytes src = in;
  out.assign(in.size() * 3 + 16, 0);
  char* ip = reinterpret_cast<char*>(src.data());
  char* op = reinterpret_cast<char*>(out.data());
  std::size_t il = src.size(), ol = out.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
  out.resize(out.size() - ol);
  iconv_close(cd);
  return ok;
}

bool ends_in_ascii(const bytes& b) {
  for (std::size_t i = b.size(); i-- > 0;)
    if (b[i] == 0x1B) return i + 2 < b.size() && b[i + 1] == '(' && b[i + 2] == 'B';
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const auto next = [&] { return at < size ? data[at++] : std::uint8_t{0}; };
  static const char* const names[] = {"ISO-2022-JP", "CP50220", "CP50221"};
  const char* name = names[next() % 3];
  const bool from_utf8 = (next() & 1) != 0;
  std::vector<std::size_t> reads(next() % 8);
  for (auto& r : reads) r = next() + 1u;
  const bytes in(data + std::min(at, size), data + size);
  const char* to = from_utf8 ? name : "UTF-8";
  const char* from = from_utf8 ? "UTF-8" : name;

  const result whole = convert(to, from, in, {});
  const result pieces = convert(to, from, in, reads);
  if (whole.out != pieces.out || whole.stopped != pieces.stopped || whole.offset != pieces.offset)
    std::abort();
  if (from_utf8) {
    if (!ends_in_ascii(whole.out)) std::abort();
    // What it wrote reads back; under ISO-2022-JP as the UTF-8 it came from (up to the stop).
    // (CP932, whose codes CP50220 and CP50221 write, maps some characters one way, and CP50220
    // writes half-width katakana full-width.)
    const result back = convert("UTF-8", name, whole.out, {});
    if (back.stopped) std::abort();
    const bytes prefix(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(
                                                    whole.stopped ? whole.offset : in.size()));
    const bool bom =
        prefix.size() >= 3 && prefix[0] == 0xEF && prefix[1] == 0xBB && prefix[2] == 0xBF;
    const bytes expected(prefix.begin() + (bom ? 3 : 0), prefix.end());
    if (name == names[0] && back.out != expected) std::abort();
  } else if (name == names[0] && !whole.stopped) {
    bytes g;
    if (!glibc_reads(in, g) || g != whole.out) std::abort();
  }
  return 0;
}
