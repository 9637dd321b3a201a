// Converts one file once with one contender, for counting instructions under callgrind
// (bench/callgrind_ipb.sh): only measured_conversion() is counted.
//
//   vuk_ipb_driver CONTENDER DIRECTION FILE [MAX_BYTES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/contenders.h"
#include "bench/directions.h"

namespace {

// Kept out of line so that callgrind can count exactly this call.
__attribute__((noinline)) vuk::bench::conversion
measured_conversion(vuk::bench::contender& c, const std::vector<std::uint8_t>& in,
                    std::vector<std::uint8_t>& out) {
  return c.convert(in, out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vuk::bench;
  if (argc < 4) {
    std::fprintf(stderr, "usage: vuk_ipb_driver CONTENDER DIRECTION FILE [MAX_BYTES]\n");
    return 2;
  }
  const contender_id ids[] = {contender_id::module_basic, contender_id::module_default,
                              contender_id::glibc,        contender_id::icu,
                              contender_id::table_loop,   contender_id::memcpy};
  const contender_id* id = nullptr;
  for (const contender_id& i : ids)
    if (std::string(contender_name(i)) == argv[1]) id = &i;
  const direction* dir = nullptr;
  for (const direction& d : directions())
    if (std::string(d.label) == argv[2]) dir = &d;
  std::ifstream file(argv[3], std::ios::binary);
  if (id == nullptr || dir == nullptr || !file) {
    std::fprintf(stderr, "vuk_ipb_driver: unknown contender or direction, or unreadable file\n");
    return 2;
  }
  std::vector<std::uint8_t> in{std::istreambuf_iterator<char>(file), {}};
  // A prefix of whole lines: the same bytes each time.
  const std::size_t limit = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : in.size();
  if (in.size() > limit) {
    std::size_t cut = limit;
    while (cut > 0 && in[cut - 1] != '\n') --cut;
    in.resize(cut);
  }
  std::string why;
  auto c = open_contender(*id, *dir, why);
  if (!c) {
    std::fprintf(stderr, "vuk_ipb_driver: %s\n", why.c_str());
    return 2;
  }
  std::vector<std::uint8_t> out(2 * in.size() + 16);
  const conversion r = measured_conversion(*c, in, out);
  std::printf("%zu %zu %llu\n", in.size(), r.written, static_cast<unsigned long long>(r.refused));
  return 0;
}
