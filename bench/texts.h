// The texts the benchmark converts: real dictionary text (prepared by prepare_corpora.py) and
// generated mixes, each held in the source code set of every direction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vuk::bench {

struct text {
  std::string name;                              // "skk"
  std::string description;                       // "kanji-dense (SKK dictionary)"
  bool real = false;                             // a corpus from a dictionary package
  std::vector<std::vector<std::uint8_t>> input;  // by index into directions()
  std::vector<std::string> notes;                // by direction: what the generator made
};

// Reads the corpora from `corpora_dir` (exits with a hint to run the script when one is
// missing) and generates the mixes, `mix_bytes` each, from `seed`.
std::vector<text> load_texts(const std::string& corpora_dir, std::size_t mix_bytes,
                             std::uint64_t seed);

}  // namespace vuk::bench
