// The fixed protocol of a conversion call, shared by every converter.
//
// A call takes the four in/out values and every table pointer into locals, converts whole
// characters one per pass, and leaves through one of two exits that store everything back: the
// success exit and the failure exit, which leaves the in/out values at the start of the failing
// character. Steps return false after recording their stop with `stop`; nothing is written to
// the descriptor until an exit. Handlers decide what a character becomes (a `decision`); the
// driver tests the room and writes.
#pragma once

#include <cstdint>

#include "frame/conv_desc.h"
#include "frame/euc_to_sjis.h"
#include "frame/out_bytes.h"
#include "frame/sjis_to_euc.h"

namespace vuk::frame {

// What a converter's rules make of one multi-byte character. Packed in one integer, so that a
// handler's result stays in a register: built in memory byte by byte and copied as words, it
// cost a stalled load per character.
class decision {
public:
  constexpr bool substituted() const { return field(substituted_at) != 0; }
  constexpr out_bytes out() const {
    return {field(len_at), {field(byte0_at), field(byte0_at + 1), field(byte0_at + 2)}};
  }
  // A char_len value that the rule stores as it decides (so also when the room test then fails),
  // or once the bytes are written; 0 for none.
  constexpr std::int8_t char_len_on_decision() const {
    return static_cast<std::int8_t>(field(on_decision_at));
  }
  constexpr std::int8_t char_len_on_write() const {
    return static_cast<std::int8_t>(field(on_write_at));
  }

  constexpr decision storing_char_len(std::int8_t v) const { return with(on_decision_at, v); }
  constexpr decision storing_char_len_on_write(std::int8_t v) const { return with(on_write_at, v); }

  static constexpr decision of(bool substituted, out_bytes o) {
    return decision{static_cast<std::uint64_t>(o.len) << 8 * len_at |
                    static_cast<std::uint64_t>(o.b[0]) << 8 * byte0_at |
                    static_cast<std::uint64_t>(o.b[1]) << 8 * (byte0_at + 1) |
                    static_cast<std::uint64_t>(o.b[2]) << 8 * (byte0_at + 2) |
                    static_cast<std::uint64_t>(substituted) << 8 * substituted_at};
  }

private:
  // Byte positions in bits_.
  static constexpr unsigned len_at = 0, byte0_at = 1, substituted_at = 4, on_decision_at = 5,
                            on_write_at = 6;

  constexpr explicit decision(std::uint64_t bits) : bits_(bits) {}
  constexpr std::uint8_t field(unsigned at) const {
    return u8(static_cast<unsigned>(bits_ >> 8 * at));
  }
  constexpr decision with(unsigned at, std::int8_t v) const {
    const std::uint64_t mask = std::uint64_t{0xFF} << 8 * at;
    return decision{(bits_ & ~mask) | static_cast<std::uint64_t>(static_cast<std::uint8_t>(v))
                                          << 8 * at};
  }

  std::uint64_t bits_;
};

constexpr decision emit(out_bytes out) { return decision::of(false, out); }
constexpr decision substitute() { return decision::of(true, {}); }
static_assert(emit(bytes(0x82, 0xA0)).storing_char_len(2).out() == bytes(0x82, 0xA0));
static_assert(emit(bytes(0x82, 0xA0)).storing_char_len_on_write(-1).char_len_on_write() == -1);
static_assert(substitute().substituted() && substitute().char_len_on_decision() == 0);

// What a driver knows of a call's input before the first character: a call of at most one byte
// holds no multi-byte character whole, so its driver leaves out their rules and the block path,
// and reads nothing of the records that only they use.
enum class call_length { at_most_one, any };

// A converter's entry: its driver for calls of at most one byte, or the one for any call.
template <vuk_converter at_most_one, vuk_converter any>
std::uint64_t by_call_length(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                             std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  if (*inbytesleft <= 1) return at_most_one(desc, inbuf, inbytesleft, outbuf, outbytesleft);
  return any(desc, inbuf, inbytesleft, outbuf, outbytesleft);
}

struct call_state {
  conv_desc* desc;

private:
  std::uint8_t** inbuf_;
  std::uint32_t* inbytesleft_;
  std::uint8_t** outbuf_;
  std::uint32_t* outbytesleft_;

public:
  const std::uint8_t* in;
  std::uint32_t in_left;
  std::uint8_t* out;
  std::uint32_t out_left;
  std::uint64_t subst_count = 0;
  std::int32_t char_len;

  // Everything below is read once: output stores may alias any record, so nothing in the loop
  // goes back to the descriptor.
  const std::uint16_t* src_class;
  const std::uint16_t* dst_class;
  const std::uint8_t* sb_table;
  const std::uint8_t* ext_block;
  std::uint8_t subst_char;
  std::uint8_t udc_first_lead;
  std::uint8_t udc_last_lead;
  std::uint32_t udc_mode;
  std::int32_t udc_euc_base;
  std::int32_t udc_sjis_base;
  std::uint8_t udc_shift_to_euc;
  std::uint8_t udc_shift_to_sjis;

  std::int64_t stop_err_no = 0;
  std::uint32_t stop_err_len = 0;

  call_state(conv_desc* d, std::uint8_t** inbuf, std::uint32_t* inbytesleft, std::uint8_t** outbuf,
             std::uint32_t* outbytesleft, bool reads_ext_table)
      : desc(d), inbuf_(inbuf), inbytesleft_(inbytesleft), outbuf_(outbuf),
        outbytesleft_(outbytesleft), in(*inbuf), in_left(*inbytesleft), out(*outbuf),
        out_left(*outbytesleft), char_len(d->char_len), src_class(d->src_class),
        dst_class(d->dst_class), sb_table(d->sb_table),
        ext_block(reads_ext_table ? d->ext_table : nullptr), subst_char(d->subst_char),
        udc_first_lead(d->cs->cs_attr->udc_first_lead),
        udc_last_lead(d->cs->cs_attr->udc_last_lead), udc_mode(d->udc->udc_mode),
        udc_euc_base(d->udc->udc_euc_base), udc_sjis_base(d->udc->udc_sjis_base),
        udc_shift_to_euc(frame::udc_shift_to_euc(udc_euc_base, udc_sjis_base)),
        udc_shift_to_sjis(frame::udc_shift_to_sjis(udc_euc_base, udc_sjis_base)) {}

  // Lets the compiler drop what the call's length rules out: the loop of a call of at most one
  // byte runs at most once.
  template <call_length L> void assume_length() const {
    if constexpr (L == call_length::at_most_one)
      if (in_left > 1) __builtin_unreachable();
  }

  // The range test of the user-defined area; an empty range (first above last) holds nothing.
  bool in_udc_area(std::uint8_t key) const { return udc_first_lead <= key && key <= udc_last_lead; }

  bool edge_excluded(std::uint8_t lead, std::uint8_t trail, edge_row row) const {
    return udc_edge_excluded(lead, trail, udc_sjis_base, udc_euc_base, udc_first_lead,
                             udc_last_lead, row);
  }

  // The user-defined-area transforms with this call's row shift.
  out_bytes udc_to_euc(std::uint8_t lead, std::uint8_t trail, euc_code_set target) const {
    return sjis_udc_to_euc(lead, trail, udc_shift_to_euc, target);
  }
  out_bytes udc_to_sjis(std::uint8_t key, std::uint8_t cell, euc_code_set source) const {
    return euc_udc_to_sjis(key, cell, udc_shift_to_sjis, source);
  }

  [[nodiscard]] bool stop(std::int64_t err_no, std::uint32_t err_len) {
    stop_err_no = err_no;
    stop_err_len = err_len;
    return false;
  }

  void consume(std::uint32_t n) {
    in += n;
    in_left -= n;
  }

  void put(std::uint8_t b) {
    *out++ = b;
    --out_left;
  }

  // Written byte by byte rather than in a loop over len, so that the bytes of a decision stay in
  // registers instead of going through memory.
  void put(out_bytes o) {
    if (o.len > 0) out[0] = o.b[0];
    if (o.len > 1) out[1] = o.b[1];
    if (o.len > 2) out[2] = o.b[2];
    out += o.len;
    out_left -= o.len;
  }

  // The whole output of a character fits, or nothing of it is written.
  [[nodiscard]] bool write(out_bytes o, std::uint32_t in_len) {
    if (out_left < o.len) return stop(CV_E2BIG, in_len);
    put(o);
    consume(in_len);
    return true;
  }

  // A rule's output for a multi-byte character of in_len bytes, with the char_len it stores.
  [[nodiscard]] bool write(decision d, std::uint32_t in_len) {
    if (d.char_len_on_decision() != 0) char_len = d.char_len_on_decision();
    if (!write(d.out(), in_len)) return false;
    if (d.char_len_on_write() != 0) char_len = d.char_len_on_write();
    return true;
  }

  std::uint64_t succeed() {
    desc->err_len = 0;
    write_back();
    return subst_count;
  }

  std::uint64_t leave_failed() {
    desc->err_no = stop_err_no;
    desc->err_len = stop_err_len;
    write_back();
    return VUK_CONV_FAILED;
  }

  std::uint64_t fail(std::int64_t err_no, std::uint32_t err_len) {
    (void)stop(err_no, err_len);
    return leave_failed();
  }

private:
  // The only stores of a call besides the output bytes.
  void write_back() const {
    desc->subst_count = subst_count;
    desc->char_len = char_len;
    *inbuf_ = const_cast<std::uint8_t*>(in);
    *inbytesleft_ = in_left;
    *outbuf_ = out;
    *outbytesleft_ = out_left;
  }
};

// How a basic converter writes subst_char for a multi-byte character.
struct basic_subst_rules {
  // The count goes up before the room test, so it stays raised when the substitute does not fit.
  bool counted_before_room;
  // The char_len left once the substitute is written.
  std::int32_t char_len_after;
};

template <basic_subst_rules R>
[[nodiscard]] bool substitute_basic(call_state& s, std::uint32_t in_len) {
  if constexpr (R.counted_before_room) ++s.subst_count;
  if (s.out_left < 1) return s.stop(CV_E2BIG, in_len);
  if constexpr (!R.counted_before_room) ++s.subst_count;
  s.put(s.subst_char);
  s.consume(in_len);
  s.char_len = R.char_len_after;
  return true;
}

// A single byte (class 1 or 7) in a basic converter: room first, then sb_table or subst_char.
[[nodiscard]] inline bool single_byte_basic(call_state& s, std::uint8_t c) {
  if (s.out_left < 1) return s.stop(CV_E2BIG, 1);
  const std::uint8_t v = s.sb_table[c];
  if (v == 0xFF) {
    s.put(s.subst_char);
    ++s.subst_count;
  } else {
    s.put(v);
  }
  s.consume(1);
  s.char_len = 1;
  return true;
}

// A Shift-JIS kana byte: SS2 and its sb_table value, which is never substituted.
[[nodiscard]] inline bool sjis_kana(call_state& s, std::uint8_t c) {
  if (s.out_left < 2) return s.stop(CV_E2BIG, 1);
  s.put(bytes(0x8E, s.sb_table[c]));
  s.consume(1);
  s.char_len = 1;
  return true;
}

// An EUC SS2 character whose second byte k has been accepted by the target's classes.
[[nodiscard]] inline bool euc_kana(call_state& s, std::uint8_t k) {
  if (s.out_left < 1) return s.stop(CV_E2BIG, 2);
  s.put(s.sb_table[k]);
  s.consume(2);
  s.char_len = 1;
  return true;
}

}  // namespace vuk::frame
