// What a call costs by its size, and what stops cost, beside glibc iconv and ICU in the same
// rounds: the tool's default path (vuk_convert on the pair of names, strict policy) on the SKK
// dictionary cut into calls of one character, 16 B, 64 B, 256 B, 4 KiB, 64 KiB (each call whole
// characters) and one call of the whole text; the generated mix where a tenth of the characters
// cannot be converted, with each such character left out (vuk_options.omit; iconv called again
// past it; ICU's skip callbacks) and with '?' written for it (the byte policy; iconv called again
// after the caller writes '?'; ICU's substitute set to '?'); and 2 MiB of 0xFF with -c's omission.
// Each round times every contender once; prints medians of ns per call and MB/s of input, and the
// median of the ratios paired in each round. The outputs are compared first (a difference is
// printed, and makes the exit status 1 where the outputs should be equal). Asserts nothing else.
//
//   vuk_call_size_bench [--rounds N] [--min-time SECONDS] [--corpora DIR] [--only SUBSTRING]
//                       [--contenders vic]   (v vukconv, i iconv, c ICU: those to run)
//   vuk_call_size_bench --write-mix DIR   the mix in each source's code set, for
//                                         bench/omit_process.py
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/directions.h"
#include "bench/texts.h"
#include "host/vukhost.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using vuk::bench::direction;

// What a row's conversions do with a character they cannot convert or an invalid byte.
enum class stops { none, omit, question_mark };

// One contender on one row: converts every call of the row's input, returns the output.
using converter = std::function<std::size_t(const std::vector<bytes>& calls, bytes& out)>;

std::size_t room_for(const std::vector<bytes>& calls) {
  std::size_t n = 0;
  for (const bytes& c : calls) n += c.size();
  return 4 * n + 64;
}

converter vukconv_of(const direction& d, stops s) {
  vuk_options o;
  vuk_options_init(&o);
  if (s == stops::omit) o.omit = 1;
  if (s == stops::question_mark) o.subst_policy = VUK_SP_SUB_BYTE;
  vuk_conv* conv = nullptr;
  for (const char* from : d.host_from)
    for (const char* to : d.host_to)
      if (conv == nullptr) conv = vuk_open(to, from, &o, nullptr);
  if (conv == nullptr) return nullptr;
  std::shared_ptr<vuk_conv> owner(conv, vuk_close);
  return [owner](const std::vector<bytes>& calls, bytes& out) {
    std::uint8_t* q = out.data();
    std::size_t room = out.size();
    for (const bytes& c : calls) {
      const std::uint8_t* p = c.data();
      std::size_t left = c.size();
      if (vuk_convert(owner.get(), &p, &left, &q, &room) == static_cast<std::size_t>(-1)) {
        if (errno == EINVAL && left < 4) continue;  // a cut character at the text's end
        std::fprintf(stderr, "vukconv stopped: %s\n", vuk_last_error(owner.get())->message);
        break;
      }
    }
    return static_cast<std::size_t>(q - out.data());
  };
}

converter iconv_of(const direction& d, stops s) {
  // -c is //IGNORE, as iconv -c has it; '?' comes from //TRANSLIT, which writes it for what it
  // cannot transliterate. (Called again past each stop without them, glibc converts the rest of
  // the buffer again at each stop to find where it stopped: quadratic.)
  const std::string to = std::string{d.glibc_to} + (s == stops::omit            ? "//IGNORE"
                                                    : s == stops::question_mark ? "//TRANSLIT"
                                                                                : "");
  iconv_t cd = iconv_open(to.c_str(), d.glibc_from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  std::shared_ptr<void> owner(cd, [](void* c) { iconv_close(static_cast<iconv_t>(c)); });
  const bool euc = d.euc_source;
  return [owner, s, euc](const std::vector<bytes>& calls, bytes& out) {
    const auto held = static_cast<iconv_t>(owner.get());
    char* q = reinterpret_cast<char*>(out.data());
    std::size_t room = out.size();
    for (const bytes& c : calls) {
      char* p = reinterpret_cast<char*>(const_cast<std::uint8_t*>(c.data()));
      std::size_t left = c.size();
      while (left != 0) {
        char* const before = p;
        if (iconv(held, &p, &left, &q, &room) != static_cast<std::size_t>(-1)) break;
        if (errno != EILSEQ || s == stops::none) break;
        // //IGNORE may stop after leaving something out, where nothing is wrong: called again.
        if (p != before) continue;
        // As -c: a character the target lacks is left out whole, invalid input a byte (which
        // character_length gives for a byte that starts no character).
        const std::size_t n =
            vuk::bench::character_length(euc, reinterpret_cast<const std::uint8_t*>(p), left);
        p += n;
        left -= n;
        if (s == stops::question_mark) {
          *q++ = '?';
          --room;
        }
      }
    }
    return static_cast<std::size_t>(q - reinterpret_cast<char*>(out.data()));
  };
}

converter icu_of(const direction& d, stops s) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* from = ucnv_open(d.icu_from, &status);
  UConverter* to = ucnv_open(d.icu_to, &status);
  if (U_FAILURE(status)) {
    if (from != nullptr) ucnv_close(from);
    if (to != nullptr) ucnv_close(to);
    return nullptr;
  }
  if (s == stops::omit) {
    ucnv_setToUCallBack(from, UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(to, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &status);
  }
  if (s == stops::question_mark) ucnv_setSubstChars(to, "?", 1, &status);
  std::shared_ptr<UConverter> source(from, ucnv_close), target(to, ucnv_close);
  auto pivot = std::make_shared<std::array<UChar, 4096>>();
  return [source, target, pivot](const std::vector<bytes>& calls, bytes& out) {
    char* q = reinterpret_cast<char*>(out.data());
    char* const end = q + out.size();
    for (const bytes& c : calls) {
      const char* p = reinterpret_cast<const char*>(c.data());
      UChar* ps = pivot->data();
      UChar* pt = pivot->data();
      UErrorCode e = U_ZERO_ERROR;
      ucnv_convertEx(target.get(), source.get(), &q, end, &p, p + c.size(), pivot->data(), &ps, &pt,
                     pivot->data() + pivot->size(), true, true, &e);
    }
    return static_cast<std::size_t>(q - reinterpret_cast<char*>(out.data()));
  };
}

// The text in calls of at most `size` bytes of whole characters (0: one character each).
std::vector<bytes> cut(const bytes& text, bool euc, std::size_t size) {
  std::vector<bytes> calls;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = from;
    do {
      to += vuk::bench::character_length(euc, text.data() + to, text.size() - to);
    } while (size != 0 && to < text.size() &&
             to + vuk::bench::character_length(euc, text.data() + to, text.size() - to) <=
                 from + size);
    calls.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  }
  return calls;
}

struct row {
  std::string name;
  const direction* dir;
  stops what;
  std::vector<bytes> calls;
  bool same_expected;  // the outputs of vukconv and iconv must be equal
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double min_time = 0.05;
  std::string corpora = VUK_CORPORA_DIR, only;
  std::string contenders_wanted = "vic";  // v: vukconv, i: iconv, c: ICU
  std::string write_mix;  // a directory: the mix in each source code set, then nothing timed
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--min-time") min_time = std::atof(argv[i + 1]);
    if (a == "--corpora") corpora = argv[i + 1];
    if (a == "--only") only = argv[i + 1];
    if (a == "--contenders") contenders_wanted = argv[i + 1];
    if (a == "--write-mix") write_mix = argv[i + 1];
  }
  const std::vector<vuk::bench::text> texts =
      vuk::bench::load_texts(corpora, std::size_t{2} << 20, 20261224);
  const std::vector<direction>& dirs = vuk::bench::directions();
  const auto text_of = [&](const char* name, std::size_t d) -> const bytes& {
    for (const auto& t : texts)
      if (t.name == name) return t.input[d];
    std::fprintf(stderr, "no text %s\n", name);
    std::exit(2);
  };
  if (!write_mix.empty()) {
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      const std::string path = write_mix + "/unconvertible." + dirs[d].source_suffix;
      const bytes& mix = text_of("gen-unconvertible", d);
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr || std::fwrite(mix.data(), 1, mix.size(), f) != mix.size() ||
          std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 2;
      }
    }
    return 0;
  }
  std::vector<row> rows;
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    const direction& dir = dirs[d];
    const bool stops_rows =
        std::string{dir.label} == "uj->sj" || std::string{dir.label} == "uj->ms";
    const bytes& skk = text_of("skk", d);
    const bytes first_mib(
        skk.begin(), skk.begin() + static_cast<std::ptrdiff_t>(
                                       std::min<std::size_t>(skk.size(), std::size_t{1} << 20)));
    for (const std::size_t size : std::array<std::size_t, 6>{0, 16, 64, 256, 4096, 65536}) {
      const std::string label = size == 0 ? "one character" : std::to_string(size) + " B";
      rows.push_back(
          {"skk, calls of " + label, &dir, stops::none,
           cut(size <= 256 ? bytes(first_mib.begin(), first_mib.begin() + (256 << 10)) : first_mib,
               dir.euc_source, size),
           true});
    }
    rows.push_back({"skk, one call of the whole text", &dir, stops::none, {skk}, true});
    if (!stops_rows) continue;
    const bytes& mix = text_of("gen-unconvertible", d);
    rows.push_back({"a tenth unconvertible, -c", &dir, stops::omit, {mix}, true});
    rows.push_back({"a tenth unconvertible, ? for each", &dir, stops::question_mark, {mix}, false});
    rows.push_back(
        {"2 MiB of 0xFF, -c", &dir, stops::omit, {bytes(std::size_t{2} << 20, 0xFF)}, true});
  }

  int status = 0;
  std::printf("| direction | calls | bytes a call | vukconv ns/call | iconv ns/call | ICU ns/call "
              "| vukconv MB/s | iconv MB/s | ICU MB/s | ÷ iconv | ÷ fastest peer | output |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
  for (const row& r : rows) {
    const std::string full = std::string{r.dir->label} + " " + r.name;
    if (!only.empty() && full.find(only) == std::string::npos) continue;
    const auto wanted = [&](char c) { return contenders_wanted.find(c) != std::string::npos; };
    const converter contenders[3] = {wanted('v') ? vukconv_of(*r.dir, r.what) : nullptr,
                                     wanted('i') ? iconv_of(*r.dir, r.what) : nullptr,
                                     wanted('c') ? icu_of(*r.dir, r.what) : nullptr};
    const std::size_t room = room_for(r.calls);
    std::size_t in_bytes = 0;
    for (const bytes& c : r.calls) in_bytes += c.size();
    // The outputs first.
    std::array<bytes, 3> outs;
    for (std::size_t k = 0; k < 3; ++k)
      if (contenders[k]) {
        outs[k].resize(room);
        outs[k].resize(contenders[k](r.calls, outs[k]));
      }
    std::string verdict = outs[0] == outs[1] ? "= iconv" : "differs from iconv";
    if (outs[0] != outs[1] && r.same_expected && contenders[1]) {
      std::fprintf(stderr, "OUTPUT DIFFERS: %s: vukconv %zu bytes, iconv %zu bytes\n", full.c_str(),
                   outs[0].size(), outs[1].size());
      status = 1;
    }
    std::array<std::vector<double>, 3> ns;
    std::vector<double> by_iconv, by_fastest;
    bytes out(room);
    for (int round = 0; round < rounds; ++round) {
      std::array<double, 3> t{0, 0, 0};
      for (std::size_t k = 0; k < 3; ++k) {
        if (!contenders[k]) continue;
        long reps = 0;
        const auto start = std::chrono::steady_clock::now();
        double took = 0;
        do {
          contenders[k](r.calls, out);
          ++reps;
          took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (took < min_time);
        t[k] = took * 1e9 / static_cast<double>(reps) / static_cast<double>(r.calls.size());
        ns[k].push_back(t[k]);
      }
      if (t[1] > 0) by_iconv.push_back(t[1] / t[0]);
      const double fastest = t[2] > 0 && (t[1] == 0 || t[2] < t[1]) ? t[2] : t[1];
      if (fastest > 0) by_fastest.push_back(fastest / t[0]);
    }
    const double per_call = static_cast<double>(in_bytes) / static_cast<double>(r.calls.size());
    const auto rate = [&](std::size_t k) {
      return ns[k].empty() ? std::string{"-"}
                           : std::to_string(static_cast<long>(per_call / median(ns[k]) * 1e3));
    };
    const auto ns_text = [&](std::size_t k) {
      char b[32];
      std::snprintf(b, sizeof b, "%.0f", median(ns[k]));
      return ns[k].empty() ? std::string{"-"} : std::string{b};
    };
    std::printf("| %s | %s | %.1f | %s | %s | %s | %s | %s | %s | %.2f× | %.2f× | %s |\n",
                r.dir->label, r.name.c_str(), per_call, ns_text(0).c_str(), ns_text(1).c_str(),
                ns_text(2).c_str(), rate(0).c_str(), rate(1).c_str(), rate(2).c_str(),
                median(by_iconv), median(by_fastest), verdict.c_str());
    std::fflush(stdout);
  }
  return status;
}
