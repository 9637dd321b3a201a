// Converts one file once with one contender, for counting instructions under callgrind
// (bench/callgrind_ipb.sh): only measured_conversion() is counted.
//
//   vuk_ipb_driver CONTENDER DIRECTION FILE [MAX_BYTES [CALL_BYTES]]
//
// A FILE named DIR/gen-NAME is the generated mix gen-NAME, as vuk_bench makes it with its default
// seed (DIR holds the corpora, which the mixes draw their characters from), MAX_BYTES long.
//
// With CALL_BYTES, the input goes in calls of at most that many bytes, each cut after a newline,
// so that the per-call cost shows against one whole call. Prints the input bytes, the output
// bytes, the refused characters and the calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/contenders.h"
#include "bench/directions.h"
#include "bench/texts.h"

namespace {

// Kept out of line so that callgrind can count exactly this call.
__attribute__((noinline)) vuk::bench::conversion
measured_conversion(vuk::bench::contender& c, const std::vector<std::vector<std::uint8_t>>& calls,
                    std::vector<std::uint8_t>& out) {
  vuk::bench::conversion total;
  for (const std::vector<std::uint8_t>& in : calls) {
    const vuk::bench::conversion r = c.convert(in, out);
    total.written += r.written;
    total.refused += r.refused;
  }
  return total;
}

// Pieces of at most call_bytes, each ending after a newline where one lies in reach.
std::vector<std::vector<std::uint8_t>> cut_after_newlines(const std::vector<std::uint8_t>& in,
                                                          std::size_t call_bytes) {
  std::vector<std::vector<std::uint8_t>> calls;
  std::size_t from = 0;
  while (from < in.size()) {
    std::size_t to = std::min(in.size(), from + call_bytes);
    if (to < in.size()) {
      std::size_t cut = to;
      while (cut > from && in[cut - 1] != '\n') --cut;
      if (cut > from) to = cut;
    }
    calls.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(from),
                       in.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  }
  return calls;
}

// The file, or the generated mix it names, in the direction's source code set.
bool read_input(const std::string& path, const vuk::bench::direction& dir, std::size_t limit,
                std::vector<std::uint8_t>& in) {
  const std::size_t slash = path.rfind('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.rfind("gen-", 0) != 0) {
    std::ifstream file(path, std::ios::binary);
    in.assign(std::istreambuf_iterator<char>(file), {});
    return static_cast<bool>(file);
  }
  constexpr std::uint64_t bench_seed = 20261224;  // vuk_bench's default --seed
  const std::size_t mix_bytes = limit == SIZE_MAX ? std::size_t{2} << 20 : limit;
  const std::string corpora = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::vector<vuk::bench::direction>& all = vuk::bench::directions();
  const auto index = static_cast<std::size_t>(&dir - all.data());
  for (vuk::bench::text& t : vuk::bench::load_texts(corpora, mix_bytes, bench_seed))
    if (t.name == name) {
      in = std::move(t.input[index]);
      return true;
    }
  return false;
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
  const std::size_t limit = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : SIZE_MAX;
  std::vector<std::uint8_t> in;
  if (dir != nullptr && !read_input(argv[3], *dir, limit, in)) dir = nullptr;
  if (id == nullptr || dir == nullptr) {
    std::fprintf(stderr, "vuk_ipb_driver: unknown contender or direction, or unreadable file\n");
    return 2;
  }
  // A prefix of whole lines: the same bytes each time.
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
  const std::size_t call_bytes = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : in.size();
  const std::vector<std::vector<std::uint8_t>> calls =
      cut_after_newlines(in, call_bytes == 0 ? in.size() : call_bytes);
  std::vector<std::uint8_t> out(2 * in.size() + 16);
  const conversion r = measured_conversion(*c, calls, out);
  std::printf("%zu %zu %llu %zu\n", in.size(), r.written,
              static_cast<unsigned long long>(r.refused), calls.size());
  return 0;
}
