// Feeding a converter, whose counts are 32-bit, with buffers of any size.
//
// The host hands the converter pieces of at most `limit` bytes of input and output room. A
// piece that stops only because the host cut it short (a character split at the end of an input
// piece, or output room capped below what the caller gave) is not a failure: the next piece
// starts at the character where it stopped. Kept apart from the C interface so that tests can
// drive it with a small limit.
//
// The module is outside code: every result is checked against the call contract before the host
// acts on it, and a module that breaks it is reported, never followed past the buffers or
// around a loop that makes no progress.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "frame/conv_desc.h"

namespace vuk::host {

// The longest source character: a piece must be able to hold one.
inline constexpr std::size_t longest_character = 3;

struct feed_result {
  bool failed = false;
  std::uint64_t substitutions = 0;  // of the characters consumed, also when it failed
  const char* broken = nullptr;     // failed because the module broke the contract: how
};

// How a call's result breaks the contract, or null. The counts may only go down, each pointer
// must move with its count, success consumes all the input, no more characters are substituted
// than bytes consumed, and a failure names a known error whose length lies within the input left.
inline const char* contract_break(const conv_desc& d, std::uint64_t result, const std::uint8_t* in,
                                  std::uint32_t in_piece, const std::uint8_t* p,
                                  std::uint32_t p_left, const std::uint8_t* out,
                                  std::uint32_t out_piece, const std::uint8_t* q,
                                  std::uint32_t q_left) {
  if (p_left > in_piece || q_left > out_piece) return "a count grew";
  if (p != in + (in_piece - p_left) || q != out + (out_piece - q_left))
    return "a pointer moved apart from its count";
  const std::uint64_t consumed = in_piece - p_left;
  if (result != VUK_CONV_FAILED)
    return p_left != 0         ? "success without consuming the input"
           : result > consumed ? "more substitutions than bytes"
                               : nullptr;
  // Four basic converters also count the failing character.
  if (d.subst_count > consumed + 1) return "more substitutions than bytes";
  switch (d.err_no) {
  case CV_E2BIG:
  case CV_EINVAL:
  case CV_EILSEQ:
  case CV_EREFUSED:
  case CV_EBADENTRY:
    break;
  default:
    return "an unknown error number";
  }
  if (d.err_len == 0 || d.err_len > p_left || d.err_len > longest_character)
    return "an error length outside the input left";
  return nullptr;
}

// Substitutions the converter counted for the character at which it stopped with E2BIG. Some
// basic converters count a double-byte substitute just before the room test, so the character
// is counted again when the caller retries it with more room. Converting that character alone
// with no room tells, with a copy of the descriptor so the caller's record stays as it was.
inline std::uint64_t counted_before_room(vuk_converter convert, const conv_desc& d,
                                         const std::uint8_t* in) {
  conv_desc probe = d;
  std::uint8_t* p = const_cast<std::uint8_t*>(in);  // converters never write their input
  std::uint32_t p_left = static_cast<std::uint32_t>(d.err_len);
  std::uint8_t sink = 0;
  std::uint8_t* q = &sink;
  std::uint32_t q_left = 0;
  convert(&probe, &p, &p_left, &q, &q_left);
  return probe.subst_count;
}

// Calls `convert` on d until the input is used up or it stops for a reason of its own; the
// four values advance exactly as far as the converter got. On failure d's err_no and err_len
// tell why, as the converter left them.
inline feed_result feed_in_pieces(vuk_converter convert, conv_desc& d, const std::uint8_t*& in,
                                  std::size_t& in_left, std::uint8_t*& out, std::size_t& out_left,
                                  std::size_t limit = UINT32_MAX) {
  limit = std::clamp<std::size_t>(limit, longest_character, UINT32_MAX);
  feed_result r;
  while (in_left != 0) {
    const std::size_t in_piece = std::min(in_left, limit);
    const std::size_t out_piece = std::min(out_left, limit);
    std::uint8_t* p = const_cast<std::uint8_t*>(in);
    std::uint32_t p_left = static_cast<std::uint32_t>(in_piece);
    std::uint8_t* q = out;
    std::uint32_t q_left = static_cast<std::uint32_t>(out_piece);
    const std::uint64_t result = convert(&d, &p, &p_left, &q, &q_left);
    if (const char* why =
            contract_break(d, result, in, static_cast<std::uint32_t>(in_piece), p, p_left, out,
                           static_cast<std::uint32_t>(out_piece), q, q_left)) {
      r.failed = true;
      r.broken = why;
      return r;
    }
    const std::size_t consumed = in_piece - p_left;
    in += consumed;
    in_left -= consumed;
    out += out_piece - q_left;
    out_left -= out_piece - q_left;
    if (result != VUK_CONV_FAILED) {
      r.substitutions += result;
      continue;
    }
    std::uint64_t counted = d.subst_count;
    if (d.err_no == CV_E2BIG) counted -= std::min(counted, counted_before_room(convert, d, in));
    r.substitutions += counted;
    const bool cut_input = d.err_no == CV_EINVAL && in_left > in_piece - consumed;
    const bool cut_output = d.err_no == CV_E2BIG && out_left > q_left;
    // A cut piece that got nowhere cannot get further with the same limit.
    if ((cut_input || cut_output) && consumed != 0) continue;
    r.failed = true;
    return r;
  }
  return r;
}

}  // namespace vuk::host
