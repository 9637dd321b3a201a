// The drivers of the converters from the Shift-JIS family (ms, sh, sj) to the EUC family.
//
// A converter module supplies its double-byte handler, which sees a lead and a valid trail and
// returns the character's `decision`, and a record of the quirks it shares with some siblings,
// with its word on which leads take only the standard transform (for the block path). Single
// bytes, kana, the validity tests, the substitution step and the exits are the driver's.
//
// A lead of class BC_DOUBLE above 0xFC, which no Shift-JIS code set has but a host's class table
// could still mark, is substituted wherever it lies outside the user-defined area: every
// converter's lead-range rule runs up to 0xFF, so no such lead reaches the standard transform,
// whose result for it would be no EUC character at all.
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

struct sjis_basic_rules {
  basic_subst_rules subst;
  plain_leads plain;
  bool reads_ext_table = false;
};

// Basic: char_len becomes 2 as soon as a lead is seen, before its length is tested.
template <auto double_byte, sjis_basic_rules R, call_length L>
[[gnu::noinline]] std::uint64_t basic_sjis_call(conv_desc* desc, std::uint8_t** inbuf,
                                                std::uint32_t* inbytesleft, std::uint8_t** outbuf,
                                                std::uint32_t* outbytesleft) {
  call_state s(desc, inbuf, inbytesleft, outbuf, outbytesleft, R.reads_ext_table);
  s.assume_length<L>();
  block_path<R.plain, direction::sjis_to_euc> blocks(s, basic_warmup_bytes,
                                                     sjis_basic_unblocked_call);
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
    case BC_KANA:
      if (!sjis_kana(s, c)) return s.leave_failed();
      break;
    case BC_DOUBLE: {
      s.char_len = 2;
      if (L == call_length::at_most_one || s.in_left < 2) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t t = s.in[1];
      if (!valid_sjis_trail(t)) return s.fail(CV_EILSEQ, 2);
      const decision d = double_byte(static_cast<const call_state&>(s), c, t);
      if (!(d.substituted() ? substitute_basic<R.subst>(s, 2) : s.write(d, 2)))
        return s.leave_failed();
      break;
    }
    default:  // BC_INVALID, and classes a Shift-JIS table never holds
      return s.fail(CV_EILSEQ, 1);
    }
  }
  return s.succeed();
}

template <auto double_byte, sjis_basic_rules R>
std::uint64_t run_basic_sjis_source(conv_desc* desc, std::uint8_t** inbuf,
                                    std::uint32_t* inbytesleft, std::uint8_t** outbuf,
                                    std::uint32_t* outbytesleft) {
  return by_call_length<basic_sjis_call<double_byte, R, call_length::at_most_one>,
                        basic_sjis_call<double_byte, R, call_length::any>>(desc, inbuf, inbytesleft,
                                                                           outbuf, outbytesleft);
}

struct sjis_extended_rules {
  // Whether UT_TRIPLE entries write three bytes (uj and uh targets of some sources) or make the
  // character unconvertible.
  bool takes_triple_entries;
  plain_leads plain;
  bool reads_ext_table = false;
};

// Extended: the user table first, then the rules; char_len becomes 2 only after a table miss,
// and the policy substitutes with n = char_len.
template <auto double_byte, sjis_extended_rules R, call_length L>
[[gnu::noinline]] std::uint64_t
extended_sjis_call(conv_desc* desc, std::uint8_t** inbuf, std::uint32_t* inbytesleft,
                   std::uint8_t** outbuf, std::uint32_t* outbytesleft) {
  using namespace vuk::usertable;
  constexpr entry_target target =
      R.takes_triple_entries ? entry_target::euc_with_triple : entry_target::euc_without_triple;
  const auto substitute_n = [](extended_state& st, std::uint32_t n) {
    st.char_len = static_cast<std::int32_t>(n);
    return usertable::substitute<output_family::euc>(st, n);
  };
  // A found entry decides the character, or hands it to the policy.
  const auto decided_by_table = [&](extended_state& st, const user_conv_entry& e, std::uint32_t n) {
    switch (ut_apply_entry<target>(st, e, n)) {
    case entry_outcome::done:
      return true;
    case entry_outcome::unconvertible:
      return substitute_n(st, n);
    case entry_outcome::stopped:
      break;
    }
    return false;
  };

  extended_state s(desc, inbuf, inbytesleft, outbuf, outbytesleft, R.reads_ext_table);
  s.assume_length<L>();
  block_path<R.plain, direction::sjis_to_euc> blocks(s, extended_warmup_bytes,
                                                     sjis_extended_unblocked_call);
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
      const auto unmapped = [&](extended_state& st) { return substitute_n(st, 1); };
      if (!(e != nullptr ? decided_by_table(s, *e, 1) : single_byte_after_table(s, c, unmapped)))
        return s.leave_failed();
      break;
    }
    case BC_KANA: {
      const user_conv_entry* e = ut_find_single(s.table, c, UT_FLAG_KANA);
      if (!(e != nullptr ? decided_by_table(s, *e, 1) : sjis_kana(s, c))) return s.leave_failed();
      break;
    }
    case BC_DOUBLE: {
      if (L == call_length::at_most_one || s.in_left < 2) return s.fail(CV_EINVAL, s.in_left);
      const std::uint8_t t = s.in[1];
      if (!valid_sjis_trail(t)) return s.fail(CV_EILSEQ, 2);
      bool ok;
      if (const user_conv_entry* e = ut_find_double_keeping(s.table, c, t, s.double_slices)) {
        ok = decided_by_table(s, *e, 2);
      } else {
        s.char_len = 2;
        const decision d = double_byte(static_cast<const extended_state&>(s), c, t);
        ok = d.substituted() ? usertable::substitute<output_family::euc>(s, 2) : s.write(d, 2);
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

template <auto double_byte, sjis_extended_rules R>
std::uint64_t run_extended_sjis_source(conv_desc* desc, std::uint8_t** inbuf,
                                       std::uint32_t* inbytesleft, std::uint8_t** outbuf,
                                       std::uint32_t* outbytesleft) {
  return by_call_length<extended_sjis_call<double_byte, R, call_length::at_most_one>,
                        extended_sjis_call<double_byte, R, call_length::any>>(
      desc, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace vuk::drivers
