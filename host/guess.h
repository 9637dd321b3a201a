// Guessing the code set of a text from a prefix of it.
//
// Every candidate reads the bytes: one that meets an invalid sequence drops out, the others are
// scored by what the characters they give are (hiragana, katakana and kanji count for a reading,
// half-width kana, C1 controls and codes with no character against it). The best family wins
// when it leads the next by a margin. The Shift-JIS family is read as CP932, as Windows writes it
// (0x5C and 0x7E are \ and ~), unless the text holds a code that only SHIFT_JIS has; in the EUC
// family EUC-JP-MS is named only when codes that EUC-JP lacks are present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vuk::host {

struct guess_result {
  std::string name;          // "ASCII", "UTF-8", "UTF-16", "SHIFT_JIS", …; empty: no guess
  bool decided = false;      // false: a tie or too little evidence (name: the leader, if any)
  bool convertible = false;  // a name vuk_open takes
  double confidence = 0;     // 0 to 1
  std::string evidence;      // what the guess rests on, for people
};

struct guess_settings {
  bool at_end = true;        // the bytes are the whole input: a character cut at the end counts
  bool short_names = false;  // also name sh, so and uh where they hold the text
};

guess_result guess_code_set(std::span<const std::uint8_t> text, const guess_settings& settings);

// 1,234,567: a count in the evidence.
std::string with_commas(std::uint64_t n);

}  // namespace vuk::host
