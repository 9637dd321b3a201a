/*
 * Gives converter tests a descriptor to call on and makes each call under a set of contract
 * checks. A test_desc wires its conv_desc to tables and records it owns. The function run copies
 * everything the call may only read, calls the converter on buffers of the sizes asked for, then
 * compares pointers, counts, sentinel bytes and the copy, adding test failures but still returning
 * what the call left. Both run_split and check_row go through run, so their calls get the same
 * checks. The output buffer outlives a call within its thread and is refilled with the sentinel
 * before the next one.
 */
#include "tests/support/vuk_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vuk::test {

namespace {

// Gives -1 for a character that is no hex digit, which hex() turns into an exception.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both ends are included; the counter is wider than a byte, so a range ending at 0xFF would still
// end.
void fill(std::array<std::uint16_t, 256>& t, unsigned first, unsigned last, std::uint16_t cls) {
  for (unsigned b = first; b <= last; ++b) t[b] = cls;
}

// Starting from all invalid leaves 0x80, 0xA0 and 0xFD-0xFF as bytes that begin no character.
void shift_jis_classes(std::array<std::uint16_t, 256>& t) {
  t.fill(BC_INVALID);
  fill(t, 0x00, 0x7F, BC_SINGLE);
  fill(t, 0xA1, 0xDF, BC_KANA);
  fill(t, 0x81, 0x9F, BC_DOUBLE);
  fill(t, 0xE0, 0xFC, BC_DOUBLE);
}

// 0x8E and 0x8F lie outside both ranges, so the two single assignments overwrite nothing but the
// invalid default.
void euc_classes(std::array<std::uint16_t, 256>& t) {
  t.fill(BC_INVALID);
  fill(t, 0x00, 0x7F, BC_SINGLE);
  fill(t, 0xA1, 0xFE, BC_DOUBLE);
  t[0x8E] = BC_KANA;
  t[0x8F] = BC_TRIPLE;
}

// Raw bytes of a record, to see that a call left it as it was.
template <class T> bytes_t image(const T& v) {
  bytes_t b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Everything a call may only read.
struct read_only_image {
  // Pointers inside these records are compared by address, which shows a redirected pointer but
  // not a changed table behind it; that is why the class tables, sb_table and the extension block
  // have copies of their own.
  bytes_t desc_rest, src_class, dst_class, sb_table, ext_block, attr, cs, udc, option;

  explicit read_only_image(const test_desc& d) {
    // The four fields a converter writes are compared apart.
    desc_rest = image(d.desc);
    // Zeroes a field in the copy, never in the descriptor. The images before and after a call are
    // both blanked this way, so a converter's writes to these fields compare equal.
    const auto blank = [this](std::size_t offset, std::size_t size) {
      std::memset(desc_rest.data() + offset, 0, size);
    };
    blank(offsetof(conv_desc, subst_count), sizeof d.desc.subst_count);
    blank(offsetof(conv_desc, char_len), sizeof d.desc.char_len);
    blank(offsetof(conv_desc, err_len), sizeof d.desc.err_len);
    blank(offsetof(conv_desc, err_no), sizeof d.desc.err_no);
    src_class = image(d.src_class);
    dst_class = image(d.dst_class);
    sb_table = image(d.sb_table);
    ext_block = d.ext_block;
    attr = image(d.attr);
    cs = image(d.cs);
    udc = image(d.udc);
    option = image(d.option);
  }
  bool operator==(const read_only_image&) const = default;
};

bool known_err_no(std::int64_t e) {
  return e == CV_E2BIG || e == CV_EINVAL || e == CV_EILSEQ || e == CV_EREFUSED || e == CV_EBADENTRY;
}

// Fills the output room before every call; a byte past the reported output that no longer holds it
// was written by the converter.
constexpr std::uint8_t out_sentinel = 0xA5;

// The first byte of p[from, to) that is not the sentinel, or to. Compared a page at a time with
// memcmp: a byte loop over the whole room of every call was most of what the equivalence tests
// cost under AddressSanitizer, which checks each byte a loop reads.
std::size_t first_written(const std::uint8_t* p, std::size_t from, std::size_t to) {
  static const auto sentinels = [] {
    std::array<std::uint8_t, 4096> a;
    a.fill(out_sentinel);
    return a;
  }();
  for (std::size_t i = from; i < to; i += sentinels.size()) {
    // The last piece may be shorter than a page, so nothing at or beyond `to` is read: from 3 to
    // 5000 compares 4096 bytes at 3, then 901 at 4099.
    const std::size_t n = std::min(to - i, sentinels.size());
    // The inner loop needs no bound: memcmp has just shown that a differing byte lies within these
    // n bytes, so the return is reached.
    if (std::memcmp(p + i, sentinels.data(), n) != 0)
      for (;; ++i)
        if (p[i] != out_sentinel) return i;
  }
  return to;
}

}  // namespace

// Spaces are skipped only between pairs: "82A0" and "82 A0" give the same bytes, "8 2" throws
// because the space stands where the low digit belongs, and an empty text gives no bytes.
bytes_t hex(std::string_view text) {
  bytes_t out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    const int hi = hex_digit(text[i]);
    // An odd digit at the end gets -1 here rather than a read past the text, and is rejected
    // below.
    const int lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
    if (hi < 0 || lo < 0)
      throw std::invalid_argument("not a hex byte string: " + std::string(text));
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += digits[b >> 4];
    s += digits[b & 0x0F];
  }
  return s;
}

// Takes characters 4 and 5 of the name: "vukbsjuj" gives "sj", hence Shift-JIS. A name shorter
// than 4 characters makes substr throw std::out_of_range.
source source_of(std::string_view name) {
  const std::string_view from = name.substr(4, 2);
  return from == "sj" || from == "ms" || from == "sh" ? source::shift_jis : source::euc;
}

// The descriptor is filled with addresses of this object's own members, which is why copying is
// deleted: a copy would point into the object it was made from.
test_desc::test_desc(source s) : ext_block(ext_block_default_size, 0) {
  if (s == source::shift_jis) {
    shift_jis_classes(src_class);
    euc_classes(dst_class);
  } else {
    euc_classes(src_class);
    shift_jis_classes(dst_class);
  }
  for (unsigned b = 0; b < 256; ++b) sb_table[b] = static_cast<std::uint8_t>(b);
  attr = {0xFF, 0x00};
  cs.cs_attr = &attr;
  option.subst_policy = SP_SUB_CHAR;
  option.subst_byte = '?';
  desc.option = &option;
  desc.ext_table = ext_block.data();
  desc.sb_table = sb_table.data();
  desc.src_class = src_class.data();
  desc.dst_class = dst_class.data();
  desc.subst_char = '?';
  desc.udc = &udc;
  desc.cs = &cs;
}

void test_desc::set_udc_area(std::uint8_t first_lead, std::uint8_t last_lead) {
  attr.udc_first_lead = first_lead;
  attr.udc_last_lead = last_lead;
}

void test_desc::set_bases(std::int32_t euc_base, std::int32_t sjis_base) {
  udc.udc_euc_base = euc_base;
  udc.udc_sjis_base = sjis_base;
}

// The move replaces the vector's storage, so the descriptor's pointer has to be taken again;
// otherwise it would still point at the block given up.
void test_desc::set_ext_table(bytes_t block) {
  ext_block = std::move(block);
  desc.ext_table = ext_block.data();
}

// The result fields are not reset before the call. Whatever the test stored there shows up in the
// result when the converter leaves a field alone, which check_row relies on.
call_result run(vuk_converter f, test_desc& d, std::span<const std::uint8_t> input,
                std::uint32_t out_room) {
  const auto given = static_cast<std::uint32_t>(input.size());
  // Exactly the sizes given: one byte read or written beyond them is a heap overrun.
  std::unique_ptr<std::uint8_t[]> in_buf(new std::uint8_t[given]);
  // The output buffer of the call before is taken again when its size is the same: a fresh one of
  // a few hundred KiB is mapped, faulted in and unmapped again for every call under
  // AddressSanitizer, which was most of what the long equivalence tests cost there.
  thread_local std::unique_ptr<std::uint8_t[]> out_buf;
  thread_local std::uint32_t out_buf_size = 0;
  if (out_buf == nullptr || out_buf_size != out_room) {
    // Frees the old buffer before the new one is allocated, so that two large ones are never held
    // at once.
    out_buf.reset();
    out_buf.reset(new std::uint8_t[out_room]);
    out_buf_size = out_room;
  }
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (given != 0) std::memcpy(in_buf.get(), input.data(), given);
  // Needed on each call, since a buffer taken again still holds the output of the call before.
  if (out_room != 0) std::memset(out_buf.get(), out_sentinel, out_room);

  const read_only_image before(d);
  std::uint8_t* in = in_buf.get();
  std::uint8_t* out = out_buf.get();
  std::uint32_t in_left = given;
  std::uint32_t out_left = out_room;
  call_result r{};
  r.result = f(&d.desc, &in, &in_left, &out, &out_left);

  r.in_left = in_left;
  r.out_left = out_left;
  r.err_no = d.desc.err_no;
  r.err_len = d.desc.err_len;
  r.char_len = d.desc.char_len;
  r.subst_count = d.desc.subst_count;

  // Pointers are compared as addresses, so a wild one is reported rather than used.
  const auto in_moved =
      reinterpret_cast<std::uintptr_t>(in) - reinterpret_cast<std::uintptr_t>(in_buf.get());
  // The difference is unsigned: a pointer moved to before its buffer wraps to a huge value and
  // fails the comparison below.
  const auto out_moved =
      reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(out_buf.get());
  EXPECT_LE(in_left, given) << "input count grew";
  EXPECT_LE(out_left, out_room) << "output count grew";
  // With 5 bytes given and 2 left, the pointer must have moved by exactly 3.
  EXPECT_EQ(in_moved, std::uintptr_t{given - in_left}) << "input pointer and count disagree";
  EXPECT_EQ(out_moved, std::uintptr_t{out_room - out_left}) << "output pointer and count disagree";
  // The counts are clamped because one that grew would wrap the subtraction; it then counts as 0
  // consumed or written, and the copy of the output stays inside the buffer.
  r.consumed = given - std::min(in_left, given);
  r.written = out_room - std::min(out_left, out_room);
  r.out.assign(out_buf.get(), out_buf.get() + r.written);

  if (const std::size_t i = first_written(out_buf.get(), r.written, out_room); i != out_room)
    ADD_FAILURE() << "byte " << i << " written past the reported output of " << r.written;
  EXPECT_TRUE(given == 0 || std::memcmp(in_buf.get(), input.data(), given) == 0)
      << "the input buffer was written";
  EXPECT_TRUE(read_only_image(d) == before)
      << "a descriptor field, record or table other than the four result fields changed";

  // A stop must name at least one unconsumed byte, so a call that fails with no input left breaks
  // the contract. For CV_EINVAL the character cut short is the whole rest of the input.
  if (r.failed()) {
    EXPECT_TRUE(known_err_no(r.err_no)) << "err_no " << r.err_no;
    EXPECT_GE(r.err_len, 1u) << "a stop with err_len 0";
    EXPECT_LE(r.err_len, std::uint64_t{in_left}) << "err_len beyond the unconsumed input";
    if (r.err_no == CV_EINVAL) {
      EXPECT_EQ(r.err_len, std::uint64_t{in_left}) << "EINVAL: err_len is the bytes left";
    }
  } else {
    EXPECT_EQ(in_left, 0u) << "success with input left";
    EXPECT_EQ(r.err_len, 0u) << "success leaves err_len 0";
    EXPECT_EQ(r.result, r.subst_count) << "success returns subst_count";
  }
  return r;
}

// The second call starts where the first one stopped, not at first_len. With "82 A0 82 A1" cut
// after 3 bytes, a converter that consumes 2 gets 82 A1 next. Both calls share d and one output
// room; first_len must not exceed the input's size.
split_result run_split(vuk_converter f, test_desc& d, std::span<const std::uint8_t> input,
                       std::size_t first_len, std::uint32_t out_room) {
  split_result s;
  s.first = run(f, d, input.first(first_len), out_room);
  s.second = run(f, d, input.subspan(s.first.consumed), out_room - s.first.written);
  s.out = s.first.out;
  s.out.insert(s.out.end(), s.second.out.begin(), s.second.out.end());
  return s;
}

// The bar only marks a position and is not part of the input: "82 A0 | 82" passes three bytes and
// expects two consumed.
void check_row(vuk_converter f, test_desc& d, const case_row& row) {
  const std::string_view text = row.in;
  const std::size_t bar = text.find('|');
  bytes_t input;
  std::size_t stop_at;
  if (bar == std::string_view::npos) {
    input = hex(text);
    stop_at = row.result == failed ? 0 : input.size();
  } else {
    input = hex(text.substr(0, bar));
    stop_at = input.size();
    const bytes_t rest = hex(text.substr(bar + 1));
    input.insert(input.end(), rest.begin(), rest.end());
  }

  // Stored before each row, so a row that expects the kept values sees a converter's write, and
  // nothing carries over from the row before.
  d.desc.char_len = char_len_kept;
  d.desc.err_no = err_no_kept;
  const call_result r = run(f, d, input, row.room);
  EXPECT_EQ(r.result, row.result) << (r.failed() ? "failed" : "succeeded");
  // The expected text goes through hex and back, so its spacing and letter case do not matter.
  EXPECT_EQ(to_hex(r.out), to_hex(hex(row.out)));
  EXPECT_EQ(r.consumed, stop_at) << "consumed";
  EXPECT_EQ(r.err_no, row.err_no) << "err_no";
  EXPECT_EQ(r.err_len, row.err_len) << "err_len";
  EXPECT_EQ(r.char_len, row.char_len) << "char_len";
  EXPECT_EQ(r.subst_count, row.result == failed ? row.subst_count : row.result) << "subst_count";
}

void check_rows(vuk_converter f, test_desc& d, std::span<const case_row> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(::testing::Message()
                 << "row " << i << ": \"" << rows[i].in << "\" room " << rows[i].room);
    check_row(f, d, rows[i]);
  }
}

}  // namespace vuk::test
