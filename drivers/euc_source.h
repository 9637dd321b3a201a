// The drivers of the converters from the EUC family (so, uh, uj) to the Shift-JIS family.
//
// A converter module supplies its double-byte handler and, where its source converts SS3
// characters, its three-byte handler (given the row and cell), with the record below, which
// carries its word on which leads take only the standard transform (for the block path). SS2
// kana, single bytes, the validity tests, the substitution step and the exits are the driver's.
#pragma once

#include <cstdint>

#include "drivers/block_path.h"
#include "drivers/block_set.h"
#include "frame/conv_desc.h"
#include "frame/loop.h"
#include "usertable/substitute.h"
#include "usertable/user_table.h"

namespace vuk::drivers {

using namespace vuk::frame;

// What a source does with a well-formed SS3 character.
enum class ss3_rule {
  converted,    // uj: the three-byte handler decides
  substituted,  // uh: always unconvertible, never looked up
  rejected,     // so: the SS3 byte is invalid (EILSEQ, err_len 1) whatever follows
};

struct euc_rules {
  ss3_rule ss3;
  plain_leads plain;
  bool reads_ext_table = false;
};

// A source with no three-byte handler passes this.
inline constexpr std::nullptr_t no_three_byte_rule = nullptr;

// The byte after SS2 must be a kana byte of the target.
inline bool target_kana(const call_state& s, std::uint8_t k) { return s.dst_class[k] == BC_KANA; }

// The room always comes before the count here, and char_len stays 2 after a substitute.
inline constexpr basic_subst_rules euc_basic_subst{false, 2};

// Basic: char_len becomes 2 as soon as a double-byte lead or SS3 byte is seen.
template <auto double_byte, euc_rules R, auto three_byte, call_length L>
[[gnu::noinline]] std::uint64_t basic_euc_call(conv_desc* desc, std::uint8_t** inbuf,
                                               std::uint32_t* inbytesleft, std::uint8_t** outbuf,
                                               std::uint32_t* outbytesleft) {
  call_state s(desc, inbuf, inbytesleft, outbuf, outbytesleft, R.reads_ext_table);
  s.assume_length<L>();
  block_path<R.plain, direction::euc_to_sjis> blocks(s, basic_warmup_bytes, euc_unblocked_call);
  const auto carry_out = [](call_state& st, decision d, std::uint32_t n) {
    return d.substituted() ? substitute_basic<euc_basic_subst>(st, n) : st.write(d, n);
  };
  while (s.in_left != 0) {
    if (L == call_length::any && blocks.fits(s)) {
      blocks.run(s, nullptr);
      if (s.in_left == 0) break;
    }
    const std::uint8_t c = s.in[0];
    switch (s.src_class[c]) {
    case BC_SINGLE:
    case BC_SINGLE_X:
      if (!single_byte_basic(s, c)) return s.leave_failed();
      break;
    case BC_KANA: {
      if (L == call_length::at_most_one || s.in_left < 2) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t k = s.in[1];
      if (!target_kana(s, k)) return s.fail(CV_EILSEQ, 2);
      if (!euc_kana(s, k)) return s.leave_failed();
      break;
    }
    case BC_DOUBLE: {
      s.char_len = 2;
      if (L == call_length::at_most_one || s.in_left < 2) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t t = s.in[1];
      if (!valid_euc_byte(t)) return s.fail(CV_EILSEQ, 2);
      const decision d = double_byte(static_cast<const call_state&>(s), c, t);
      if (!carry_out(s, d, 2)) return s.leave_failed();
      break;
    }
    case BC_TRIPLE: {
      if constexpr (R.ss3 == ss3_rule::rejected) return s.fail(CV_EILSEQ, 1);
      s.char_len = 2;
      if (L == call_length::at_most_one || s.in_left < 3) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t row = s.in[1];
      const std::uint8_t cell = s.in[2];
      if (!valid_euc_byte(row) || !valid_euc_byte(cell)) return s.fail(CV_EILSEQ, 3);
      bool ok;
      if constexpr (R.ss3 == ss3_rule::converted)
        ok = carry_out(s, three_byte(static_cast<const call_state&>(s), row, cell), 3);
      else
        ok = substitute_basic<euc_basic_subst>(s, 3);
      if (!ok) return s.leave_failed();
      break;
    }
    default:  // BC_INVALID, and classes an EUC table never holds
      return s.fail(CV_EILSEQ, 1);
    }
  }
  return s.succeed();
}

template <auto double_byte, euc_rules R, auto three_byte = no_three_byte_rule>
std::uint64_t run_basic_euc_source(conv_desc* desc, std::uint8_t** inbuf,
                                   std::uint32_t* inbytesleft, std::uint8_t** outbuf,
                                   std::uint32_t* outbytesleft) {
  return by_call_length<basic_euc_call<double_byte, R, three_byte, call_length::at_most_one>,
                        basic_euc_call<double_byte, R, three_byte, call_length::any>>(
      desc, inbuf, inbytesleft, outbuf, outbytesleft);
}

// Extended: each well-formed character is looked up in the user table first; char_len becomes 2
// only after a double-byte table miss, and for SS3 characters only where a rule says so.
template <auto double_byte, euc_rules R, auto three_byte, call_length L>
[[gnu::noinline]] std::uint64_t extended_euc_call(conv_desc* desc, std::uint8_t** inbuf,
                                                  std::uint32_t* inbytesleft, std::uint8_t** outbuf,
                                                  std::uint32_t* outbytesleft) {
  using namespace vuk::usertable;
  const auto substitute_n = [](extended_state& st, std::uint32_t n) {
    return usertable::substitute<output_family::shift_jis>(st, n);
  };
  const auto decided_by_table = [](extended_state& st, const user_conv_entry& e, std::uint32_t n) {
    // A Shift-JIS target never hands an entry on: UT_TRIPLE is a bad entry here.
    return ut_apply_entry<entry_target::shift_jis>(st, e, n) == entry_outcome::done;
  };
  const auto carry_out = [&](extended_state& st, decision d, std::uint32_t n) {
    return d.substituted() ? substitute_n(st, n) : st.write(d, n);
  };

  extended_state s(desc, inbuf, inbytesleft, outbuf, outbytesleft, R.reads_ext_table);
  s.assume_length<L>();
  block_path<R.plain, direction::euc_to_sjis> blocks(s, extended_warmup_bytes, euc_unblocked_call);
  while (s.in_left != 0) {
    if (L == call_length::any && blocks.fits(s)) {
      blocks.run(s, s.table);
      if (s.in_left == 0) break;
    }
    const std::uint8_t c = s.in[0];
    switch (s.src_class[c]) {
    case BC_SINGLE:
    case BC_SINGLE_X: {
      const user_conv_entry* e = ut_find_single(s.table, c, UT_FLAGS_SINGLE);
      // Only a written substitute byte stores char_len 1; a skipped byte leaves it.
      const auto unmapped = [&](extended_state& st) {
        const std::uint32_t room_before = st.out_left;
        if (!substitute_n(st, 1)) return false;
        if (st.out_left != room_before) st.char_len = 1;
        return true;
      };
      if (!(e != nullptr ? decided_by_table(s, *e, 1) : single_byte_after_table(s, c, unmapped)))
        return s.leave_failed();
      break;
    }
    case BC_KANA: {
      if (L == call_length::at_most_one || s.in_left < 2) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t k = s.in[1];
      if (!target_kana(s, k)) return s.fail(CV_EILSEQ, 2);
      const user_conv_entry* e = ut_find_euc_kana(s.table, k);
      if (!(e != nullptr ? decided_by_table(s, *e, 2) : euc_kana(s, k))) return s.leave_failed();
      break;
    }
    case BC_DOUBLE: {
      if (L == call_length::at_most_one || s.in_left < 2) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t t = s.in[1];
      if (!valid_euc_byte(t)) return s.fail(CV_EILSEQ, 2);
      bool ok;
      if (const user_conv_entry* e = ut_find_double_keeping(s.table, c, t, s.double_slices)) {
        ok = decided_by_table(s, *e, 2);
      } else {
        s.char_len = 2;
        const decision d = double_byte(static_cast<const extended_state&>(s), c, t);
        ok = carry_out(s, d, 2);
      }
      if (!ok) return s.leave_failed();
      break;
    }
    case BC_TRIPLE: {
      if constexpr (R.ss3 == ss3_rule::rejected) return s.fail(CV_EILSEQ, 1);
      if (L == call_length::at_most_one || s.in_left < 3) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t row = s.in[1];
      const std::uint8_t cell = s.in[2];
      if (!valid_euc_byte(row) || !valid_euc_byte(cell)) return s.fail(CV_EILSEQ, 3);
      bool ok;
      if constexpr (R.ss3 == ss3_rule::converted) {
        if (const user_conv_entry* e = ut_find_triple(s.table, row, cell))
          ok = decided_by_table(s, *e, 3);
        else
          ok = carry_out(s, three_byte(static_cast<const extended_state&>(s), row, cell), 3);
      } else {
        ok = substitute_n(s, 3);
      }
      if (!ok) return s.leave_failed();
      break;
    }
    default:
      return s.fail(CV_EILSEQ, 1);
    }
  }
  return s.succeed();
}

template <auto double_byte, euc_rules R, auto three_byte = no_three_byte_rule>
std::uint64_t run_extended_euc_source(conv_desc* desc, std::uint8_t** inbuf,
                                      std::uint32_t* inbytesleft, std::uint8_t** outbuf,
                                      std::uint32_t* outbytesleft) {
  return by_call_length<extended_euc_call<double_byte, R, three_byte, call_length::at_most_one>,
                        extended_euc_call<double_byte, R, three_byte, call_length::any>>(
      desc, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace vuk::drivers
