// The block path of the UTF-8 directions, a vector of input bytes at a time. Toward UTF-8: a
// vector of ASCII that reads as itself is copied whole; in any other, the positions where
// characters start are found by vector compares and bit arithmetic (a lead takes the byte after
// it), and each character is one read of a flat table indexed by the two bytes at its start and
// one four-byte store. The table is made from the character path's own reading (scan_legacy), so
// it holds exactly the characters that the character path writes as they are; anything else (a
// stop, a substitute, SS3) has no entry and is left where it stands to the character path, which
// stays the one definition of the rules.
//
// From UTF-8 the same way: a vector of ASCII that the code set holds as itself is copied whole; in
// any other, vector compares find the continuation bytes and the leads of two and three bytes,
// and the bits of the continuations that the leads call for are checked against the bits of
// those there, so that a whole vector is known well-formed in a few operations. Each character of
// two or three bytes is then one read of a flat table indexed by its code point (worked out by
// vector operations for every byte of the vector at once) and one four-byte store, followed by a
// vector copy of the input after it. The table is the character path's own (the code set's
// reading from Unicode, codes of one to three bytes); what it does not hold (a substitute, a
// refusal, a surrogate), a lead that needs a closer
// look (E0: overlong forms; C0, C1, F0 and above), a malformed sequence and an ASCII byte that
// the code set lacks are left where they stand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/block_machine.h"

namespace vuk::host {

struct legacy_reading;

// One reading toward UTF-8, by the two bytes at a position, the first lowest: the character's
// UTF-8 in the low three bytes (output order) and its length in bits 30-31; 0 when the block
// path leaves the position to the character path.
struct to_utf8_blocks {
  std::vector<std::uint32_t> by_pair;  // 65,536 entries
  // The ASCII bytes that do not read as themselves (0x80 where unused: a byte that is not ASCII
  // anyway), and the ranges of the leads, the first bytes of two-byte characters: each its
  // first byte and its width less one (unused ones repeat the first).
  std::array<std::uint8_t, 2> others{0x80, 0x80};
  std::array<std::array<std::uint8_t, 2>, 3> leads{};
  // Whether the vector levels can take the reading: the bytes above fit the arrays, and a first
  // byte's characters all have one length.
  bool vectors = true;
};

// The table of a reading, made once per process and kept; null when the reading has no codec.
const to_utf8_blocks* find_to_utf8_blocks(const legacy_reading& r);

// Converts from p while the block path can and there is room for a whole block, advancing p and
// q to the first position it leaves (the character path's, or the last few bytes). Writes only
// inside [q, q_end).
void run_to_utf8_blocks(const to_utf8_blocks& t, const std::uint8_t*& p, const std::uint8_t* end,
                        std::uint8_t*& q, const std::uint8_t* q_end);

// One reading from UTF-8, by code point: the code's bytes in output order (the first lowest) in
// the low three bytes, its length in bits 24-27, the UTF-8 sequence's in bits 28-31; 0 where the
// block path leaves the character.
struct from_utf8_blocks {
  std::vector<std::uint32_t> by_code_point;  // 65,536 entries
  // The ASCII bytes that the code set does not hold as themselves (0x80 where unused).
  std::array<std::uint8_t, 2> others{0x80, 0x80};
  // Whether the vector levels can take the reading: the bytes above fit the array.
  bool vectors = true;
};

// The table of a reading, made once per process and kept; null when the reading has no codec.
const from_utf8_blocks* find_from_utf8_blocks(const legacy_reading& r);

// As run_to_utf8_blocks, from UTF-8.
void run_from_utf8_blocks(const from_utf8_blocks& t, const std::uint8_t*& p,
                          const std::uint8_t* end, std::uint8_t*& q, const std::uint8_t* q_end);

// The level the block path runs at: the best this CPU runs, unless a test set another.
drivers::block_level utf8_block_level();
// For the tests only: the level to run at from now on (one the CPU runs).
void set_utf8_block_level(drivers::block_level l);

}  // namespace vuk::host
