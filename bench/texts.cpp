/*
 * Builds the benchmark's input texts: dictionary files taken byte for byte, and random text drawn
 * from pools of characters. For each direction, candidate characters are tried on the module's
 * conversion, and those bound for comparison on glibc's too, and the outcome decides the pool. A
 * mix then draws weighted runs from the pools until it has the asked size. load_texts() drives all
 * of this and fills inputs and notes in the order of directions(), so that one index means the
 * same direction in every text. An unreadable corpus or a converter that does not open ends the
 * process with status 2.
 */
#include "bench/texts.h"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "bench/directions.h"
#include "frame/conv_desc.h"

namespace vuk::bench {
namespace {

using bytes = std::vector<std::uint8_t>;

struct corpus {
  const char* name;
  const char* description;
};
constexpr corpus corpora[] = {
    {"skk", "kanji-dense (SKK dictionary)"},
    {"ipadic", "mixed (mecab IPA dictionary)"},
    {"edict", "ASCII-heavy (edict)"},
};

bytes read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "vuk_bench: cannot read %s; run bench/prepare_corpora.py first\n",
                 path.c_str());
    std::exit(2);
  }
  // Stream buffer iterators take the bytes unformatted, so spaces and newlines of the corpus
  // survive.
  return bytes{std::istreambuf_iterator<char>(file), {}};
}

// Characters of one source code set, sorted by what they are and whether they convert.
struct pools {
  std::vector<bytes> ascii, kanji, kana, half_width, user_defined, unconvertible;
};

// The order matters: generate() uses the value as an index into its table of printed names.
enum class pool_id { ascii, kanji, kana, half_width, user_defined, unconvertible };

std::vector<bytes>& pool_of(pools& p, pool_id id) {
  switch (id) {
  case pool_id::ascii:
    return p.ascii;
  case pool_id::kanji:
    return p.kanji;
  case pool_id::kana:
    return p.kana;
  case pool_id::half_width:
    return p.half_width;
  case pool_id::user_defined:
    return p.user_defined;
  case pool_id::unconvertible:
    return p.unconvertible;
  }
  return p.ascii;
}

enum class verdict { converted, refused, invalid };

// What the tool's default conversion makes of one character, and its output.
verdict probe(vuk_conv* conv, const bytes& c, bytes& out) {
  out.assign(8, 0);
  const std::uint8_t* ip = c.data();
  std::size_t il = c.size();
  std::uint8_t* op = out.data();
  std::size_t ol = out.size();
  // Success alone is not enough: the whole character must be consumed too, or a candidate of which
  // only the first byte converts would pass.
  if (vuk_convert(conv, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0) {
    // Cut to the bytes written, since make_pools() reads the EUC row from the front of this
    // output.
    out.resize(static_cast<std::size_t>(op - out.data()));
    return verdict::converted;
  }
  return vuk_last_error(conv)->module_err_no == CV_EREFUSED ? verdict::refused : verdict::invalid;
}

bool glibc_converts(iconv_t cd, const bytes& c) {
  char out[16];
  char* ip = reinterpret_cast<char*>(const_cast<std::uint8_t*>(c.data()));
  std::size_t il = c.size();
  char* op = out;
  std::size_t ol = sizeof out;
  // Null arguments put the descriptor back into its initial state, so a candidate that failed
  // before cannot affect this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
}

// Every character the source syntax allows, sorted into pools. The ASCII, kanji, kana and
// half-width pools hold only characters that the module and glibc both convert, so that the
// outputs of the two can be compared.
pools make_pools(const direction& d) {
  pools p;
  vuk_conv* conv = open_module(d, true);
  iconv_t cd = iconv_open(d.glibc_to, d.glibc_from);
  if (conv == nullptr || cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "vuk_bench: cannot open %s for the mixes\n", d.label);
    std::exit(2);
  }
  // Printable ASCII goes in directly, without the probes the candidates below pass through.
  // Newline is not in the pool; generate() adds line ends itself.
  for (unsigned b = 0x20; b < 0x7F; ++b) p.ascii.push_back({static_cast<std::uint8_t>(b)});
  std::vector<bytes> candidates;
  // The 63 half-width codes 0xA1 to 0xDF: single bytes in Shift_JIS, but behind the prefix 0x8E
  // (SS2) in EUC.
  for (unsigned k = 0xA1; k <= 0xDF; ++k)
    candidates.push_back(d.euc_source ? bytes{0x8E, static_cast<std::uint8_t>(k)}
                                      : bytes{static_cast<std::uint8_t>(k)});
  if (d.euc_source) {
    // 94 x 94 = 8836 two-byte codes, and as many again behind 0x8F (SS3). Unassigned ones are
    // included here and fall out at the probe.
    for (unsigned lead = 0xA1; lead <= 0xFE; ++lead)
      for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
        candidates.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
        candidates.push_back(
            {0x8F, static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
      }
  } else {
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      // From 0x9F the lead jumps to 0xE0, because the bytes between do not start a two-byte
      // character. That leaves 60 leads with 188 trails each, or 11280 candidates.
      if (lead == 0xA0) lead = 0xE0;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
        if (trail != 0x7F)
          candidates.push_back({static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)});
    }
  }
  bytes out;
  for (const bytes& c : candidates) {
    const verdict v = probe(conv, c, out);
    if (v == verdict::refused) p.unconvertible.push_back(c);
    if (v != verdict::converted) continue;
    // The EUC form tells the row: 0xB0 to 0xF4 kanji, 0xA1 to 0xA5 symbols and kana, 0xF5 on
    // (or SS3 rows 0xF5 on) the user-defined area, which glibc's SHIFT_JIS and EUC-JP lack.
    const bytes& euc = d.euc_source ? c : out;
    // Behind SS3 the row is the second byte: 8F F5 A1 gives 0xF5, just as F5 A1 does.
    const std::uint8_t row = euc[0] == 0x8F ? euc[1] : euc[0];
    // This comes before the glibc check, so these characters enter on the module's result alone.
    if (c.size() > 1 && c[0] != 0x8E && row >= 0xF5) {
      p.user_defined.push_back(c);
      continue;
    }
    // From here on both converters must accept the character. One in a row that no branch below
    // names, such as 0xAD, enters no pool.
    if (!glibc_converts(cd, c)) continue;
    if (c.size() == 1 || c[0] == 0x8E)
      p.half_width.push_back(c);
    else if (euc[0] != 0x8F && row >= 0xB0 && row <= 0xF4)
      p.kanji.push_back(c);
    else if (euc[0] != 0x8F && row >= 0xA1 && row <= 0xA5)
      p.kana.push_back(c);
  }
  iconv_close(cd);
  vuk_close(conv);
  return p;
}

struct run_kind {
  pool_id pool;
  // Relative odds of a run, not of a character, so the share in the text also depends on run
  // length. In gen-ascii, ASCII weighs 8 x 21.5 = 172 against 2.5 for kanji and 3.5 for kana,
  // about 97% of the characters.
  double weight;
  unsigned shortest, longest;  // characters in one run
};

struct mix {
  const char* name;
  const char* description;
  std::vector<run_kind> runs;
};

// Runs of a kind with random lengths, every character drawn at random from its pool, lines of
// random length: nothing repeats, so a branch predictor cannot learn the text.
const std::vector<mix>& mixes() {
  using enum pool_id;
  static const std::vector<mix> all = {
      {"gen-ascii",
       "ASCII-dominant (generated)",
       {{ascii, 8, 3, 40}, {kanji, 1, 1, 4}, {kana, 1, 1, 6}}},
      {"gen-kanji",
       "kanji-dense (generated)",
       {{kanji, 6, 1, 10}, {kana, 3, 1, 5}, {ascii, 1, 1, 2}}},
      {"gen-halfkana",
       "half-width kana (generated)",
       {{half_width, 5, 1, 12}, {kanji, 2, 1, 4}, {ascii, 2, 1, 8}}},
      {"gen-udc",
       "user-defined area (generated)",
       {{user_defined, 4, 1, 6}, {kanji, 4, 1, 6}, {kana, 1, 1, 4}, {ascii, 1, 1, 6}}},
      // 3.8 runs of one against 34.5 characters in the other runs: a tenth of the characters.
      {"gen-unconvertible",
       "a tenth unconvertible (generated)",
       {{unconvertible, 3.8, 1, 1}, {kanji, 5, 1, 8}, {kana, 2, 1, 4}, {ascii, 2, 1, 6}}},
  };
  return all;
}

bytes generate(const mix& m, pools& p, std::size_t size, std::uint64_t seed, std::string& note) {
  // The engine's sequence is fixed by the C++ standard but the distributions' results are not, so
  // one seed can give different text under another standard library.
  std::mt19937_64 random(seed);
  std::vector<double> weights;
  // An empty pool gets weight 0 and is not picked, which keeps pool.size() - 1 below from
  // wrapping. Each mix includes ASCII, whose pool is always filled, so the weights are not all
  // zero.
  for (const run_kind& r : m.runs) weights.push_back(pool_of(p, r.pool).empty() ? 0 : r.weight);
  std::discrete_distribution<std::size_t> pick_kind(weights.begin(), weights.end());
  std::uniform_int_distribution<unsigned> line_length(8, 80);
  std::vector<std::uint64_t> characters(m.runs.size());
  bytes t;
  t.reserve(size + 128);
  unsigned line_left = line_length(random);
  // The size is tested between runs only, so the text ends somewhat past it but never inside a
  // character.
  while (t.size() < size) {
    const std::size_t k = pick_kind(random);
    const std::vector<bytes>& pool = pool_of(p, m.runs[k].pool);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<unsigned> length(m.runs[k].shortest, m.runs[k].longest);
    for (unsigned n = length(random); n > 0; --n) {
      const bytes& c = pool[pick(random)];
      t.insert(t.end(), c.begin(), c.end());
      ++characters[k];
      // Lines are measured in characters, not bytes, and the count carries over from one run to
      // the next.
      if (--line_left == 0) {
        t.push_back('\n');
        line_left = line_length(random);
      }
    }
  }
  t.push_back('\n');
  std::uint64_t total = 0;
  for (std::uint64_t n : characters) total += n;
  // The note gives the shares actually drawn, counted in characters without the newlines.
  for (std::size_t k = 0; k < m.runs.size(); ++k) {
    static const char* const names[] = {"ASCII",           "kanji",        "kana and symbols",
                                        "half-width kana", "user-defined", "unconvertible"};
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.1f%%", note.empty() ? "" : ", ",
                  names[static_cast<int>(m.runs[k].pool)],
                  100.0 * static_cast<double>(characters[k]) / static_cast<double>(total));
    note += part;
    if (weights[k] == 0) note += " (none in the pool)";
  }
  return t;
}

}  // namespace

std::vector<text> load_texts(const std::string& corpora_dir, std::size_t mix_bytes,
                             std::uint64_t seed) {
  std::vector<text> texts;
  for (const corpus& c : corpora) {
    text t{c.name, c.description, true, {}, {}};
    for (const direction& d : directions()) {
      t.input.push_back(read_file(corpora_dir + "/" + c.name + "." + d.source_suffix));
      // An empty note keeps notes as long as input, so both can be indexed by direction.
      t.notes.emplace_back();
    }
    texts.push_back(std::move(t));
  }
  // The pools are made once per direction and shared by the mixes, as an EUC source alone means
  // probing 63 + 2 x 8836 = 17735 candidates.
  std::vector<pools> by_direction;
  for (const direction& d : directions()) by_direction.push_back(make_pools(d));
  for (const mix& m : mixes()) {
    text t{m.name, m.description, false, {}, {}};
    for (std::size_t i = 0; i < directions().size(); ++i) {
      std::string note;
      t.input.push_back(generate(m, by_direction[i], mix_bytes, seed, note));
      t.notes.push_back(note);
    }
    texts.push_back(std::move(t));
  }
  return texts;
}

}  // namespace vuk::bench
