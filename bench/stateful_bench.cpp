// The stateful code sets (ISO-2022-JP, CP50221) to UTF-8 and from it, beside glibc iconv, ICU,
// nkf and memcpy, on the dictionaries Debian ships (edict, SKK-JISYO.L, mecab-ipadic's
// Noun.csv, all EUC-JP), made into ISO-2022-JP by glibc iconv first (CP50221 by nkf from the
// CP932 copy). nkf runs as a process per round reading the corpus from a file, so every
// contender is timed by the wall clock. Prints rates (bytes of input per second); asserts nothing.
// (The other code sets' UTF-8 directions: vuk_utf8_bench.)
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/vukhost.h"

namespace {

using bytes = std::vector<char>;

// Joined in this order by corpus(), and read as EUC-JP there, since every other code set is made
// from these bytes.
const char* const corpus_files[] = {"/usr/share/edict/edict", "/usr/share/skk/SKK-JISYO.L",
                                    "/usr/share/mecab/dic/ipadic/Noun.csv"};

// Each failed iconv call has already moved ip, il, op and ol past what it converted, so the next
// pass resumes where the last one stopped. A call that does not fail ends the loop; empty input
// never enters it.
bytes glibc_convert(const bytes& in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  bytes out(in.size() * 4 + 16);  // room for ISO-2022-JP's escape sequences
  char* ip = const_cast<char*>(in.data());
  std::size_t il = in.size();
  char* op = out.data();
  std::size_t ol = out.size();
  while (il != 0) {
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1)) break;
    ++ip;  // like iconv -c: what the target lacks is left out
    --il;
  }
  iconv_close(cd);
  // ol is the room left over, so the difference is what was written: 1000 input bytes give a
  // buffer of 4016, and with 2516 left the result is 1500 bytes long.
  out.resize(out.size() - ol);
  return out;
}

// A program's output for `in`, written to a file first.
bytes program_output(const bytes& in, const std::string& command) {
  // A writable array, because mkstemp replaces the X's in place with the unique part of the name.
  char path[] = "/tmp/utf8_bench.XXXXXX";
  const int fd = mkstemp(path);
  // A short write aborts too: a truncated corpus would otherwise be benchmarked as if it were
  // whole.
  if (fd < 0 || write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) std::abort();
  close(fd);
  bytes out;
  if (FILE* p = popen((command + " " + path).c_str(), "r")) {
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) != 0;)
      out.insert(out.end(), buf, buf + n);
    // pclose waits for the program to end, so the file it reads is removed only after that.
    pclose(p);
  }
  unlink(path);
  return out;
}

const bytes& corpus(const std::string& code_set);

// The three dictionaries, joined, in `code_set` (glibc's name).
const bytes& corpus(const std::string& code_set) {
  // Each code set is built once and kept for the life of the process. The map's nodes do not move
  // when others are added, so a reference handed to one benchmark stays valid while later ones add
  // their own entries.
  static std::map<std::string, bytes> made;
  auto it = made.find(code_set);
  if (it != made.end()) return it->second;
  bytes euc;
  for (const char* f : corpus_files) {
    std::ifstream in{f, std::ios::binary};
    if (!in) std::fprintf(stderr, "utf8_bench: %s is missing (edict, skkdic, mecab-ipadic)\n", f);
    euc.insert(euc.end(), std::istreambuf_iterator<char>{in}, {});
  }
  // The call for CP932 comes back into this function and leaves its own entry in the map. The path
  // is EUC-JP to CP932 to UTF-8 by glibc, then UTF-8 to CP50221 by nkf.
  if (code_set == "CP50221")
    return made[code_set] = program_output(glibc_convert(corpus("CP932"), "UTF-8", "CP932"),
                                           "nkf --ic=UTF-8 --oc=CP50221");
  return made[code_set] =
             code_set == "EUC-JP" ? euc : glibc_convert(euc, code_set.c_str(), "EUC-JP");
}

// The same text in UTF-8, as glibc reads it from `code_set`.
const bytes& corpus_utf8(const std::string& code_set) {
  static std::map<std::string, bytes> made;
  auto it = made.find(code_set);
  if (it != made.end()) return it->second;
  if (code_set == "CP50221")
    return made[code_set] = program_output(corpus(code_set), "nkf --ic=CP50221 -w");
  return made[code_set] = glibc_convert(corpus(code_set), "UTF-8", code_set.c_str());
}

// The conversion is opened once, before the timed loop, so the rate holds converting only and not
// the cost of opening.
void run_vukhost(benchmark::State& state, const char* to, const char* from, const bytes& in) {
  vuk_options o;
  vuk_options_init(&o);
  vuk_conv* c = vuk_open(to, from, &o, nullptr);
  if (c == nullptr) {
    state.SkipWithError("vuk_open failed");
    return;
  }
  bytes out(in.size() * 2 + 16);
  for (auto _ : state) {
    // Pointers and counts are set anew in every iteration, because vuk_convert advances them;
    // without this the second iteration would have no input left.
    const auto* p = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t p_left = in.size();
    auto* q = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t q_left = out.size();
    vuk_convert(c, &p, &p_left, &q, &q_left);
    vuk_convert(c, nullptr, nullptr, &q, &q_left);  // a stateful target's way back to ASCII
    benchmark::DoNotOptimize(q);
  }
  vuk_close(c);
  // Input bytes, not output bytes: 50 iterations over 1,000,000 bytes count as 50,000,000,
  // whatever the target's size. The other runners count the same way, which makes their rates
  // comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void run_glibc(benchmark::State& state, const char* to, const char* from, const bytes& in) {
  iconv_t cd = iconv_open(to, from);
  // A name glibc does not know ends here, which marks this one benchmark as failed and lets the
  // others run.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  bytes out(in.size() * 4 + 16);
  for (auto _ : state) {
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char* op = out.data();
    std::size_t ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    // A null input with an output buffer writes the sequence back to the initial state and resets
    // the descriptor, so each iteration starts from the same state.
    iconv(cd, nullptr, nullptr, &op, &ol);
    benchmark::DoNotOptimize(op);
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void run_icu(benchmark::State& state, const char* to, const char* from, const bytes& in) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* target = ucnv_open(to, &status);
  UConverter* source = ucnv_open(from, &status);
  // One check covers both opens, because ICU functions return at once when status already holds a
  // failure.
  if (U_FAILURE(status)) {
    state.SkipWithError("ucnv_open failed");
    return;
  }
  bytes out(in.size() * 2 + 16);
  std::vector<UChar> pivot(64 * 1024);
  for (auto _ : state) {
    const char* ip = in.data();
    char* op = out.data();
    // Equal source and target pointers mean an empty pivot buffer, through which ICU passes the
    // text as UTF-16.
    UChar* ps = pivot.data();
    UChar* pt = pivot.data();
    status = U_ZERO_ERROR;
    // The first true resets both converters before converting, the second says that the input ends
    // here, so that closing sequences are written too.
    ucnv_convertEx(target, source, &op, op + out.size(), &ip, ip + in.size(), pivot.data(), &ps,
                   &pt, pivot.data() + pivot.size(), true, true, &status);
    benchmark::DoNotOptimize(op);
  }
  ucnv_close(source);
  ucnv_close(target);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// nkf, a process per round (`to` and `from` are nkf's options), its output to /dev/null.
void run_nkf(benchmark::State& state, const char* to, const char* from, const bytes& in) {
  char path[] = "/tmp/utf8_bench.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, in.data(), in.size()) != static_cast<ssize_t>(in.size())) {
    state.SkipWithError("cannot write the corpus");
    return;
  }
  // The file is written once, outside the timed loop; each round measures starting nkf, its
  // reading and converting, and its exit.
  close(fd);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char nkf[] = "nkf";
  // Writable copies, because argv takes char* and not const char*. They must live until the last
  // spawn.
  std::string ic = from, oc = to;
  char* argv[] = {nkf, ic.data(), oc.data(), path, nullptr};
  for (auto _ : state) {
    pid_t pid;
    int status = 0;
    // The wait belongs to the round. A status other than 0 covers both a failing exit code and
    // death by a signal.
    if (posix_spawnp(&pid, "nkf", &actions, nullptr, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || status != 0) {
      state.SkipWithError("nkf failed");
      // Leaves the loop rather than the function, so that the file actions and the temporary file
      // are still cleaned up.
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  unlink(path);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// The floor: the input copied as it is, in the same rounds.
void run_memcpy(benchmark::State& state, const char*, const char*, const bytes& in) {
  bytes out(in.size() * 4 + 16);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler treat the copied bytes as read, so it cannot drop the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

// One code set under the name each library knows it by; nkf is given `ours`.
struct code_set {
  const char* ours;
  const char* glibc;
  const char* icu;
};

const code_set code_sets[] = {
    {"ISO-2022-JP", "ISO-2022-JP", "ISO-2022-JP"},
    {"CP50221", "CP50221", "x-windows-50221"},  // (glibc has no CP50221; ICU: ISO-2022-JP-1)
};

// The lambdas run after this function has returned, so they capture their strings and the tool
// entry by value. The entry's pointers refer to string literals and stay valid.
void register_all() {
  for (const code_set& cs : code_sets) {
    const std::string name = cs.ours;
    using runner = void (*)(benchmark::State&, const char*, const char*, const bytes&);
    const struct {
      const char* tool;
      runner run;
      const char* cs_name;
      const char* utf8_name;
    } tools[] = {{"vukhost", run_vukhost, cs.ours, "UTF-8"},
                 {"glibc_iconv", run_glibc, cs.glibc, "UTF-8"},
                 {"icu", run_icu, cs.icu, "UTF-8"},
                 {"memcpy", run_memcpy, cs.ours, "UTF-8"}};
    const bool stateful = vuk_code_set_stateful(cs.ours) != 0;
    const std::string ic = std::string{"--ic="} + cs.ours, oc = std::string{"--oc="} + cs.ours;
    if (stateful) {
      // Wall-clock time is needed because nkf's work happens in a child process, whose CPU time is
      // not in this thread's figure.
      benchmark::RegisterBenchmark(
          (name + "_to_utf8/nkf").c_str(),
          [ic, name](benchmark::State& s) { run_nkf(s, "-w", ic.c_str(), corpus(name)); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((name + "_from_utf8/nkf").c_str(),
                                   [oc, name](benchmark::State& s) {
                                     run_nkf(s, oc.c_str(), "--ic=UTF-8", corpus_utf8(name));
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    for (const auto& t : tools) {
      auto* to_utf8 = benchmark::RegisterBenchmark(
          (name + "_to_utf8/" + t.tool).c_str(),
          [t, name](benchmark::State& s) { t.run(s, t.utf8_name, t.cs_name, corpus(name)); });
      auto* from_utf8 = benchmark::RegisterBenchmark(
          (name + "_from_utf8/" + t.tool).c_str(),
          [t, name](benchmark::State& s) { t.run(s, t.cs_name, t.utf8_name, corpus_utf8(name)); });
      for (auto* b : {to_utf8, from_utf8}) {
        b->Unit(benchmark::kMillisecond);
        if (stateful) b->UseRealTime();  // as nkf's beside them
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Registering converts nothing: a corpus is made when a benchmark that needs it first runs, so
  // one filtered out on the command line costs no preparation.
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
