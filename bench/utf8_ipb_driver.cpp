// Converts one file once through the host's UTF-8 directions, for counting instructions under
// callgrind (bench/callgrind_utf8_ipb.sh): only measured_conversion() is counted.
//
//   vuk_utf8_ipb_driver TO FROM FILE [MAX_BYTES]
//
// Takes the first MAX_BYTES (default all) of whole lines of FILE; prints the input bytes and the
// output bytes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/vukhost.h"

namespace {

// Kept out of line so that callgrind can count exactly this call.
__attribute__((noinline)) std::size_t measured_conversion(vuk_conv* c,
                                                          const std::vector<std::uint8_t>& in,
                                                          std::vector<std::uint8_t>& out) {
  const std::uint8_t* p = in.data();
  std::size_t p_left = in.size();
  std::uint8_t* q = out.data();
  std::size_t q_left = out.size();
  vuk_convert(c, &p, &p_left, &q, &q_left);
  return out.size() - q_left;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vuk_utf8_ipb_driver TO FROM FILE [MAX_BYTES]\n");
    return 2;
  }
  std::ifstream file(argv[3], std::ios::binary);
  std::vector<std::uint8_t> in(std::istreambuf_iterator<char>(file), {});
  if (!file) {
    std::fprintf(stderr, "vuk_utf8_ipb_driver: cannot read %s\n", argv[3]);
    return 2;
  }
  if (argc > 4) {
    std::size_t limit = std::strtoull(argv[4], nullptr, 10);
    if (limit < in.size()) {
      while (limit > 0 && in[limit - 1] != '\n') --limit;
      in.resize(limit);
    }
  }
  vuk_options o;
  vuk_options_init(&o);
  vuk_conv* c = vuk_open(argv[1], argv[2], &o, nullptr);
  if (c == nullptr) {
    std::fprintf(stderr, "vuk_utf8_ipb_driver: cannot open %s from %s\n", argv[1], argv[2]);
    return 2;
  }
  std::vector<std::uint8_t> out(4 * in.size() + 64);
  const std::size_t written = measured_conversion(c, in, out);
  vuk_close(c);
  std::printf("%zu %zu\n", in.size(), written);
  return 0;
}
