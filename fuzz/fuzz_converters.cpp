// Fuzzes the 32 converters with every descriptor a host may fill: any class at any byte (the
// class tables are the host's, so 0xFF and the bytes below 0x80 may be kana, single, double or
// triple starts whatever the family), any sb_table, any user-defined bounds and bases, extension
// blocks and user tables built from fuzzed entries, and any options. Besides the sanitizers, each
// run checks the call contract, that the result does not depend on where the host cut the input,
// that the block path (at the CPU's level and at each level the CPU runs) leaves exactly what the
// character driver leaves, and that an extended converter with nothing of its own switched on
// writes what its basic twin writes. Every record and buffer sits on the heap at its exact size, so
// an overrun shows.
//
// Input layout (reading past the end gives zeros), in order:
//   u8  converter, index into the export list (mod 32)
//   u8  table forms: bits 0-1 src_class, 2-3 dst_class (0 the family's own, 1 the family's own
//       with overrides, 2 every byte given, 3 runs of bytes over a table of BC_INVALID), bits 4-5
//       sb_table (0 identity, 1 identity with overrides, 2 every byte given, 3 identity with 0xFF
//       above 0x7F)
//   ... for each form 1: u8 count (mod 32), then count pairs (byte, value); form 2: 256 values;
//       class form 3: u8 count (mod 16), then count triples (first byte, length - 1, class);
//       classes as an index into the six (BC_INVALID, BC_SINGLE, BC_KANA, BC_DOUBLE, BC_TRIPLE,
//       BC_SINGLE_X)
//   u8 udc_first_lead, u8 udc_last_lead, u8 base forms (bit 0: euc base i32, else i8; bit 1 the
//       same for the sjis base), the two bases, u8 udc_mode, u8 subst_char, u8 char_len
//   u8 subst_byte, u8 subst_byte_kind, u8 subst_policy (0xFF: a u32 follows), 2 bytes of
//       subst_string (the third is NUL), u8 user_table_sel and u8 user_table_sel2 (0xFF: a u32
//       follows), u8 udc_flag, u8 table_mode, u8 table placement (bit 0 user_table, bit 1
//       default_table)
//   u8 extension entries n, then n times: u8 list (mod lists of the pair), key1, key2, out1, out2
//   u8 table entries n, then n times: u8 lengths (bits 0-1 source length - 1, bits 2-3 output
//       length), the source bytes, u8 kind, the output bytes; then u8 kind_flags form (0 as
//       built, else the next byte replaces them), u8 kind overrides m, then m times: u8
//       position, u8 kind
//   u16 output room (mod 3 * input length + 4), u16 split point (mod input length + 1)
//   the rest: the input bytes

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/conv_desc.h"
#include "frame/ext_map_builder.h"
#include "tests/support/block_levels.h"
#include "usertable/table_builder.h"

// clang-format off
#define VUK_CONVERTER(name, ordinal) extern "C" std::uint64_t name(conv_desc*, std::uint8_t**, std::uint32_t*, std::uint8_t**, std::uint32_t*);
#include "vuk_exports.inc"
#undef VUK_CONVERTER
// clang-format on

namespace {

using vuk::frame::ext_pair;
using vuk::usertable::source_family;
using bytes_t = std::vector<std::uint8_t>;

// An oracle failure: say which, then stop the way the sanitizers do.
[[noreturn]] void broken(const char* what, const char* name, int line) {
  std::fprintf(stderr, "fuzz_converters: %s: %s (line %d)\n", name, what, line);
  __builtin_trap();
}
#define REQUIRE(cond, what) ((cond) ? void() : broken(what, conv.name, __LINE__))

struct converter_info {
  const char* name;
  vuk_converter fn;
  bool extended = false;
  bool shift_jis_source = false;
  std::optional<ext_pair> pair;
  std::size_t twin = 0;
  // The four basic converters that count a double-byte substitute before its room test.
  bool counts_before_room = false;
  // The four extended converters whose edge test differs from their twin's.
  bool edge_differs = false;
  // Where a found table entry of kind UT_TRIPLE writes three bytes.
  bool takes_triple_entries = false;
  bool euc_target = false;
  bool uj_source = false;
};

struct export_entry {
  const char* name;
  vuk_converter fn;
};

constexpr export_entry exports[] = {
#define VUK_CONVERTER(name, ordinal) {#name, name},
#include "vuk_exports.inc"
#undef VUK_CONVERTER
};

// The directions that read an extension block, and its kind.
constexpr std::pair<std::string_view, ext_pair> blocks[] = {
#define VUK_BLOCK(from, to, block, ...) {#from #to, ext_pair::block},
#include "vuk_blocks.inc"
#undef VUK_BLOCK
};

std::array<converter_info, std::size(exports)> make_converters() {
  std::array<converter_info, std::size(exports)> c{};
  for (std::size_t k = 0; k < c.size(); ++k) {
    c[k].name = exports[k].name;
    c[k].fn = exports[k].fn;
  }
  const auto is = [](std::string_view n, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), n) != set.end();
  };
  for (converter_info& i : c) {
    const std::string_view n = i.name;
    const std::string_view src = n.substr(4, 2);
    i.extended = n[3] == 'e';
    i.shift_jis_source = src == "ms" || src == "sh" || src == "sj";
    const std::string_view p = n.substr(4, 4);
    for (const auto& [direction, block] : blocks)
      if (p == direction) i.pair = block;
    for (std::size_t t = 0; t < c.size(); ++t) {
      const std::string_view m = c[t].name;
      if (m.substr(4) == n.substr(4) && m[3] != n[3]) i.twin = t;
    }
    i.counts_before_room = is(n, {"vukbsjuj", "vukbmsuh", "vukbmsuj", "vukbshuj"});
    i.edge_differs = is(n, {"vukemsso", "vukemsuj", "vukeshso", "vukeshuj"});
    i.takes_triple_entries = is(n, {"vukemsuh", "vukemsuj", "vukeshuj", "vukesjuj"});
    i.euc_target = i.shift_jis_source;
    i.uj_source = src == "uj";
  }
  return c;
}

const std::array<converter_info, std::size(exports)> converters = make_converters();

// The converter at a block level the CPU runs (tests/support/block_levels.h); level none is the
// first.
const std::vector<vuk::test::test_level>& levels() {
  const auto& l = vuk::test::machine_levels();
  if (!vuk::test::emulated_level_error().empty()) {
    std::fprintf(stderr, "fuzz_converters: %s\n", vuk::test::emulated_level_error().c_str());
    __builtin_trap();
  }
  return l;
}
vuk_converter level_converter(const vuk::test::test_level& level, const char* name) {
  const vuk_converter f = vuk::test::converter_at(level, name);
  if (f == nullptr) {
    std::fprintf(stderr, "fuzz_converters: %s missing at level %s\n", name, level.name.c_str());
    __builtin_trap();
  }
  return f;
}

class reader {
public:
  explicit reader(std::span<const std::uint8_t> d) : d_(d) {}
  std::uint8_t u8() { return pos_ < d_.size() ? d_[pos_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
  std::uint32_t u32() { return u16() | (std::uint32_t{u16()} << 16); }
  std::uint32_t u8_or_u32() {
    const std::uint8_t v = u8();
    return v == 0xFF ? u32() : v;
  }
  std::span<const std::uint8_t> rest() {
    const std::size_t p = std::min(pos_, d_.size());
    pos_ = d_.size();
    return d_.subspan(p);
  }

private:
  std::span<const std::uint8_t> d_;
  std::size_t pos_ = 0;
};

// Every class a host may give a byte, whatever the family.
constexpr std::array<std::uint16_t, 6> every_class{BC_INVALID, BC_SINGLE, BC_KANA,
                                                   BC_DOUBLE,  BC_TRIPLE, BC_SINGLE_X};

std::array<std::uint16_t, 256> family_classes(bool shift_jis) {
  std::array<std::uint16_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    if (b <= 0x7F)
      t[b] = BC_SINGLE;
    else if (shift_jis && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)))
      t[b] = BC_DOUBLE;
    else if (shift_jis && b >= 0xA1 && b <= 0xDF)
      t[b] = BC_KANA;
    else if (!shift_jis && b >= 0xA1 && b <= 0xFE)
      t[b] = BC_DOUBLE;
  }
  if (!shift_jis) {
    t[0x8E] = BC_KANA;
    t[0x8F] = BC_TRIPLE;
  }
  return t;
}

template <class T> std::unique_ptr<T[]> heap_copy(std::span<const T> s) {
  auto p = std::make_unique<T[]>(s.size());
  std::copy(s.begin(), s.end(), p.get());
  return p;
}

std::unique_ptr<std::uint16_t[]> read_classes(reader& r, unsigned form, bool shift_jis) {
  const auto any_class = [&] { return every_class[r.u8() % every_class.size()]; };
  std::array<std::uint16_t, 256> t = family_classes(shift_jis);
  if (form == 1) {
    for (unsigned n = r.u8() % 32u; n > 0; --n) {
      const std::uint8_t b = r.u8();
      t[b] = any_class();
    }
  } else if (form == 2) {
    for (std::uint16_t& c : t) c = any_class();
  } else if (form == 3) {
    // A few runs say a whole table: 0x79 and 0xFF kana and nothing else valid is two.
    t.fill(BC_INVALID);
    for (unsigned n = r.u8() % 16u; n > 0; --n) {
      const unsigned first = r.u8(), length = r.u8() + 1u;
      const std::uint16_t c = any_class();
      for (unsigned b = first; b < first + length && b < 256; ++b) t[b] = c;
    }
  }
  return heap_copy<std::uint16_t>(t);
}

std::unique_ptr<std::uint8_t[]> read_sb_table(reader& r, unsigned form) {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    t[b] = form == 3 && b > 0x7F ? 0xFF : static_cast<std::uint8_t>(b);
  if (form == 1) {
    for (unsigned n = r.u8() % 32u; n > 0; --n) {
      const std::uint8_t b = r.u8();
      t[b] = r.u8();
    }
  } else if (form == 2) {
    for (std::uint8_t& v : t) v = r.u8();
  }
  return heap_copy<std::uint8_t>(t);
}

std::int32_t read_base(reader& r, bool wide) {
  return wide ? static_cast<std::int32_t>(r.u32()) : static_cast<std::int8_t>(r.u8());
}

// Everything a host hands one converter, each record and table in a heap block of its own.
struct host_setup {
  std::unique_ptr<std::uint16_t[]> src_class, dst_class;
  std::unique_ptr<std::uint8_t[]> sb_table;
  bytes_t ext_block_image;
  std::unique_ptr<std::uint8_t[]> ext_block;
  std::unique_ptr<user_conv_entry[]> entries;
  std::size_t entry_count = 0;
  std::unique_ptr<user_conv_table> table;
  std::unique_ptr<cs_attr> attr = std::make_unique<cs_attr>();
  std::unique_ptr<cs_info> cs = std::make_unique<cs_info>();
  std::unique_ptr<cs_info> neutral_cs = std::make_unique<cs_info>();
  std::unique_ptr<udc_map> udc = std::make_unique<udc_map>();
  std::unique_ptr<conv_option> option = std::make_unique<conv_option>();
  std::unique_ptr<conv_option> neutral_option = std::make_unique<conv_option>();
  std::uint8_t subst_char = 0;
  std::int32_t char_len = 0;
  bool table_selected = false;  // as the extended converters select it
  std::uint32_t room = 0;
  std::size_t split = 0;
  bytes_t input;

  // The descriptor for converter c; `neutral` gives an extended converter no table, no diversion
  // and a policy that writes subst_char as a byte.
  conv_desc desc(const converter_info& c, bool neutral) const {
    conv_desc d{};
    d.option = c.extended ? (neutral ? neutral_option.get() : option.get()) : nullptr;
    d.ext_table = c.pair ? ext_block.get() : nullptr;
    d.sb_table = sb_table.get();
    d.src_class = src_class.get();
    d.dst_class = c.shift_jis_source ? nullptr : dst_class.get();
    d.subst_char = subst_char;
    d.subst_count = 0xDEAD;
    d.char_len = char_len;
    d.err_len = 0xDEAD;
    d.udc = udc.get();
    d.cs = neutral ? neutral_cs.get() : cs.get();
    d.err_no = -77;
    return d;
  }
};

void read_ext_block(reader& r, host_setup& h, ext_pair pair) {
  using vuk::frame::ext_entry;
  using vuk::frame::ext_list;
  using vuk::frame::ext_list_entries;
  const std::span<const ext_list> lists = vuk::frame::ext_pair_lists(pair);
  std::vector<std::vector<ext_entry>> given(lists.size());
  for (unsigned n = r.u8(); n > 0; --n) {
    const std::size_t l = r.u8() % lists.size();
    const ext_entry e{r.u8(), r.u8(), r.u8(), r.u8()};
    auto& g = given[l];
    // The block's invariants: a key once per list, and room for the terminating entry.
    const bool repeated = std::any_of(g.begin(), g.end(), [&](const ext_entry& o) {
      return o.key1 == e.key1 && o.key2 == e.key2;
    });
    if (!repeated && g.size() + 1u < lists[l].room) g.push_back(e);
  }
  std::vector<ext_list_entries> spec;
  for (std::size_t l = 0; l < lists.size(); ++l) spec.push_back({lists[l], given[l]});
  vuk::frame::ext_build_result built = vuk::frame::build_ext_block(pair, spec);
  if (built.block.size() != vuk::frame::ext_block_size(pair)) {
    std::fprintf(stderr,
                 "fuzz_converters: build_ext_block refused entries within its contract: %s\n",
                 built.error.c_str());
    __builtin_trap();
  }
  h.ext_block_image = built.block;
  h.ext_block = heap_copy<std::uint8_t>(built.block);
}

void read_user_table(reader& r, host_setup& h, source_family family) {
  std::vector<vuk::usertable::table_entry> given;
  for (unsigned n = r.u8(); n > 0; --n) {
    const std::uint8_t lengths = r.u8();
    vuk::usertable::table_entry e;
    for (unsigned i = 0; i <= (lengths & 3u) && i < 3; ++i) e.src.push_back(r.u8());
    e.kind = r.u8();
    for (unsigned i = 0; i < ((lengths >> 2) & 3u); ++i) e.dst.push_back(r.u8());
    given.push_back(std::move(e));
  }
  const std::uint8_t flags_form = r.u8();
  const std::uint8_t flags = flags_form != 0 ? r.u8() : 0;
  const unsigned overrides = r.u8();
  vuk::usertable::table_build_result built = vuk::usertable::build_user_table(family, given);
  if (built.table == nullptr) {
    for (unsigned i = 0; i < overrides; ++i) (void)r.u16();
    return;  // refused: the call goes on without a table
  }
  // A copy in exact-size blocks; kind bytes and kind_flags may hold any value.
  h.entry_count = built.table->entry_count();
  h.entries = heap_copy<user_conv_entry>({built.table->get()->entries, h.entry_count});
  for (unsigned i = 0; i < overrides; ++i) {
    const std::uint8_t at = r.u8();
    h.entries[at % h.entry_count].kind = r.u8();
  }
  h.table = std::make_unique<user_conv_table>(*built.table->get());
  h.table->entries = h.entries.get();
  if (flags_form != 0) h.table->kind_flags = flags;
}

struct decoded {
  const converter_info* conv;
  host_setup host;
};

decoded decode(std::span<const std::uint8_t> data) {
  reader r(data);
  decoded d{&converters[r.u8() % converters.size()], {}};
  const converter_info& c = *d.conv;
  host_setup& h = d.host;
  const std::uint8_t forms = r.u8();
  h.src_class = read_classes(r, forms & 3u, c.shift_jis_source);
  h.dst_class = read_classes(r, (forms >> 2) & 3u, true);  // the target is Shift-JIS
  h.sb_table = read_sb_table(r, (forms >> 4) & 3u);
  h.attr->udc_first_lead = r.u8();
  h.attr->udc_last_lead = r.u8();
  const std::uint8_t base_forms = r.u8();
  h.udc->udc_euc_base = read_base(r, base_forms & 1u);
  h.udc->udc_sjis_base = read_base(r, base_forms & 2u);
  h.udc->udc_mode = r.u8();
  h.subst_char = r.u8();
  h.char_len = static_cast<std::int8_t>(r.u8());

  conv_option& o = *h.option;
  o.subst_byte = r.u8();
  o.subst_byte_kind = r.u8();
  o.subst_policy = r.u8_or_u32();
  o.subst_string[0] = r.u8();
  o.subst_string[1] = r.u8();
  o.subst_string[2] = 0;
  o.user_table_sel = r.u8_or_u32();
  o.user_table_sel2 = r.u8_or_u32();
  h.cs->cs_attr = h.attr.get();
  h.cs->udc_flag = r.u8();
  h.cs->table_mode = r.u8();
  const std::uint8_t placement = r.u8();

  if (c.pair) {
    read_ext_block(r, h, *c.pair);
  } else {
    for (unsigned n = r.u8(); n > 0; --n) (void)r.u32(), (void)r.u8();
  }
  read_user_table(r, h, c.shift_jis_source ? source_family::shift_jis : source_family::euc);
  if (placement & 1u) o.user_table = h.table.get();
  if (placement & 2u) h.cs->default_table = h.table.get();
  const auto enables = [](std::uint32_t sel) { return sel == 1 || sel == 2; };
  h.table_selected =
      h.table != nullptr &&
      (((enables(o.user_table_sel) || enables(o.user_table_sel2)) && (placement & 1u)) ||
       (h.cs->table_mode != 0 && (placement & 2u)));

  // The twin comparison: policies that act as SP_SUB_CHAR, no table, no diversion.
  *h.neutral_option = o;
  conv_option& no = *h.neutral_option;
  no.user_table = nullptr;
  if (no.subst_policy >= SP_SUB_BYTE && no.subst_policy <= SP_SUB_STRING)
    no.subst_policy = SP_SUB_CHAR;
  if (no.subst_byte_kind == SUBST_KIND_KANA) no.subst_byte_kind = 0;
  *h.neutral_cs = *h.cs;
  h.neutral_cs->default_table = nullptr;
  if (h.neutral_cs->udc_flag == 1 && h.neutral_cs->table_mode == 2) h.neutral_cs->udc_flag = 0;

  const std::uint16_t room = r.u16();
  const std::uint16_t split = r.u16();
  const std::span<const std::uint8_t> in = r.rest();
  h.input.assign(in.begin(), in.end());
  h.room = static_cast<std::uint32_t>(room % (3 * h.input.size() + 4));
  h.split = split % (h.input.size() + 1);
  return d;
}

// The bytes of everything a call may only read.
bytes_t read_only_image(const host_setup& h, const conv_desc& d) {
  bytes_t img;
  const auto add = [&](const void* p, std::size_t n) {
    if (p == nullptr) return;
    const auto* b = static_cast<const std::uint8_t*>(p);
    img.insert(img.end(), b, b + n);
  };
  conv_desc rest = d;
  rest.subst_count = 0;
  rest.char_len = 0;
  rest.err_len = 0;
  rest.err_no = 0;
  add(&rest, sizeof rest);
  add(d.src_class, 512);
  add(d.dst_class, 512);
  add(d.sb_table, 256);
  add(d.ext_table, h.ext_block_image.size());
  add(d.option, sizeof(conv_option));
  add(d.cs, sizeof(cs_info));
  add(d.cs->cs_attr, sizeof(cs_attr));
  add(d.udc, sizeof(udc_map));
  add(h.table.get(), sizeof(user_conv_table));
  add(h.entries.get(), h.entry_count * sizeof(user_conv_entry));
  return img;
}

struct outcome {
  std::uint64_t result;
  bytes_t out;
  std::uint32_t consumed;
  std::uint32_t in_left;
  std::int64_t err_no;
  std::uint64_t err_len;
  std::uint64_t subst_count;

  bool failed() const { return result == VUK_CONV_FAILED; }
};

constexpr std::uint8_t SENTINEL = 0xA5;

// One call on exact-size heap buffers, with the contract that holds for every call checked.
outcome call(const converter_info& conv, const host_setup& h, conv_desc& d,
             std::span<const std::uint8_t> input, std::uint32_t room, vuk_converter fn = nullptr) {
  const auto n = static_cast<std::uint32_t>(input.size());
  auto in_buf = heap_copy<std::uint8_t>(input);
  auto out_buf = std::make_unique<std::uint8_t[]>(room);
  std::memset(out_buf.get(), SENTINEL, room);
  std::uint8_t* in = in_buf.get();
  std::uint8_t* out = out_buf.get();
  std::uint32_t in_left = n;
  std::uint32_t out_left = room;
  const std::int64_t err_no_before = d.err_no;
  const std::int32_t char_len_before = d.char_len;
  const bytes_t before = read_only_image(h, d);

  const std::uint64_t result = (fn != nullptr ? fn : conv.fn)(&d, &in, &in_left, &out, &out_left);

  REQUIRE(in >= in_buf.get() && in <= in_buf.get() + n, "input pointer outside the input");
  REQUIRE(out >= out_buf.get() && out <= out_buf.get() + room, "output pointer outside the room");
  const auto consumed = static_cast<std::uint32_t>(in - in_buf.get());
  const auto written = static_cast<std::uint32_t>(out - out_buf.get());
  REQUIRE(consumed + in_left == n, "input pointer and count disagree");
  REQUIRE(written + out_left == room, "output pointer and count disagree");
  REQUIRE(std::equal(input.begin(), input.end(), in_buf.get()), "the input was written");
  REQUIRE(std::all_of(out, out_buf.get() + room, [](std::uint8_t b) { return b == SENTINEL; }),
          "a byte written past the reported output");
  REQUIRE(read_only_image(h, d) == before, "a record or table that the call may only read changed");
  if (result == VUK_CONV_FAILED) {
    const std::int64_t e = d.err_no;
    const bool basic_err = e == CV_E2BIG || e == CV_EINVAL || e == CV_EILSEQ;
    REQUIRE(basic_err || (conv.extended && (e == CV_EREFUSED || e == CV_EBADENTRY)),
            "an err_no this converter may not set");
    REQUIRE(d.err_len >= 1 && d.err_len <= in_left, "err_len outside the remaining input");
    REQUIRE(e == CV_EINVAL ? d.err_len == in_left : d.err_len <= 3,
            "err_len is not the failing character's length");
    REQUIRE(e != CV_E2BIG || out_left < 3, "E2BIG with room for any character's output");
  } else {
    REQUIRE(in_left == 0, "success with input left");
    REQUIRE(d.err_len == 0, "success with err_len not 0");
    REQUIRE(result == d.subst_count, "success result is not subst_count");
    REQUIRE(d.err_no == err_no_before, "success changed err_no");
    if (n == 0) {
      REQUIRE(result == 0, "an empty call substituted");
      REQUIRE(d.char_len == char_len_before, "an empty call changed char_len");
    }
  }
  return {result,       bytes_t(out_buf.get(), out), consumed, in_left, d.err_no, d.err_len,
          d.subst_count};
}

// Whether the input holds a double-byte character whose lead is one of the area's two bounds, the
// characters on which the edge tests of an extended converter and its twin may disagree.
bool has_edge_lead(const host_setup& h, std::span<const std::uint8_t> in) {
  const cs_attr& a = *h.attr;
  if (a.udc_first_lead > a.udc_last_lead) return false;
  for (std::size_t i = 0; i < in.size();) {
    const std::uint8_t c = in[i];
    if (h.src_class[c] != BC_DOUBLE) {
      ++i;
      continue;
    }
    if (c == a.udc_first_lead || c == a.udc_last_lead) return true;
    i += 2;
  }
  return false;
}

// The lookup an extended converter makes for a character alone in the input, by the class of its
// first byte: the index it searches, the kind_flags bits that gate it, and the character's length.
struct lookup {
  int index;
  std::uint8_t flags;
  std::size_t length;
};

std::optional<lookup> lookup_for(const converter_info& conv, const host_setup& h,
                                 std::span<const std::uint8_t> c) {
  const auto sjis_trail = [](std::uint8_t t) { return t >= 0x40 && t <= 0xFC && t != 0x7F; };
  const auto euc_byte = [](std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; };
  switch (h.src_class[c[0]]) {
  case BC_SINGLE:
  case BC_SINGLE_X:
    return lookup{UT_SINGLE, 0x03, 1};
  case BC_KANA:
    if (conv.shift_jis_source) return lookup{UT_SINGLE, 0x04, 1};
    if (c.size() < 2 || h.dst_class[c[1]] != BC_KANA) return std::nullopt;
    return lookup{UT_KANA, 0x04, 2};
  case BC_DOUBLE:
    if (c.size() < 2 || !(conv.shift_jis_source ? sjis_trail(c[1]) : euc_byte(c[1])))
      return std::nullopt;
    return lookup{UT_DOUBLE, 0x08, 2};
  case BC_TRIPLE:
    if (!conv.uj_source || c.size() < 3 || !euc_byte(c[1]) || !euc_byte(c[2])) return std::nullopt;
    return lookup{UT_TRIPLE, 0x10, 3};
  }
  return std::nullopt;
}

// A character that the selected table holds is decided by its entry, whatever the rules say.
void check_table_entries(const converter_info& conv, const host_setup& h) {
  if (!conv.extended || !h.table_selected) return;
  const user_conv_table& t = *h.table;
  const bool euc_kana_index = !conv.shift_jis_source;
  for (std::size_t i = 2; i < h.entry_count && i < 66; ++i) {
    const user_conv_entry& e = h.entries[i];
    // The index that holds the entry, and the character's bytes, by the kind group it stands in.
    int held_in = UT_SINGLE;
    std::size_t length = 1;
    if (i >= t.first_entry[UT_TRIPLE])
      held_in = UT_TRIPLE, length = 3;
    else if (i >= t.first_entry[UT_DOUBLE])
      held_in = UT_DOUBLE, length = 2;
    else if (i >= t.first_entry[UT_KANA] && euc_kana_index)
      held_in = UT_KANA, length = 2;
    const bytes_t c = held_in == UT_TRIPLE || held_in == UT_KANA
                          ? bytes_t{held_in == UT_TRIPLE ? std::uint8_t{0x8F} : std::uint8_t{0x8E},
                                    e.src[1], e.src[2]}
                          : bytes_t{e.src[0], e.src[1], e.src[2]};
    const std::span<const std::uint8_t> in = std::span(c).first(length);
    const std::optional<lookup> l = lookup_for(conv, h, in);
    if (!l || l->index != held_in || l->length != length || (t.kind_flags & l->flags) == 0)
      continue;
    conv_desc d = h.desc(conv, false);
    const outcome r = call(conv, h, d, in, 3);
    const auto wrote = [&](std::size_t m) {
      return !r.failed() && r.out == bytes_t(e.dst, e.dst + m) && r.result == 0;
    };
    const auto stopped = [&](std::int64_t err_no) {
      return r.failed() && r.err_no == err_no && r.err_len == length && r.out.empty();
    };
    switch (e.kind) {
    case UT_SINGLE:
    case UT_SINGLE_X:
      REQUIRE(wrote(1), "a one-byte entry is not written");
      break;
    case UT_KANA:
      REQUIRE(wrote(conv.euc_target ? 2 : 1), "a kana entry is not written");
      break;
    case UT_DOUBLE:
      REQUIRE(wrote(2), "a double-byte entry is not written");
      break;
    case UT_TRIPLE:
      if (!conv.euc_target) REQUIRE(stopped(CV_EBADENTRY), "a three-byte entry is not refused");
      if (conv.takes_triple_entries) REQUIRE(wrote(3), "a three-byte entry is not written");
      break;
    case UT_REFUSE:
      REQUIRE(stopped(CV_EREFUSED), "a refusing entry does not refuse");
      break;
    case UT_DROP:
      REQUIRE(!r.failed() && r.out.empty() && r.result == 0, "a dropping entry does not drop");
      break;
    default:
      REQUIRE(stopped(CV_EBADENTRY), "an entry of an unknown kind is not rejected");
    }
  }
}

void check_converter(const converter_info& conv, const host_setup& h) {
  const std::span<const std::uint8_t> input = h.input;
  const auto ample = static_cast<std::uint32_t>(3 * input.size() + 3);
  conv_desc d = h.desc(conv, false);

  const outcome a = call(conv, h, d, input, h.room);
  const outcome b = call(conv, h, d, input, ample);
  REQUIRE(!b.failed() || b.err_no != CV_E2BIG, "E2BIG with room for three bytes per input byte");

  // The room given decides only how far a call gets.
  if (!a.failed()) {
    REQUIRE(!b.failed() && b.out == a.out && b.result == a.result,
            "a success differs from the same call with more room");
  } else {
    // What a failing call got past converts alone, to the same bytes and count.
    const outcome p = call(conv, h, d, input.first(a.consumed), ample);
    REQUIRE(!p.failed() && p.out == a.out, "the progress of a failed call does not convert alone");
    const bool counted_early = a.err_no == CV_E2BIG && conv.counts_before_room;
    REQUIRE(a.subst_count == p.result || (counted_early && a.subst_count == p.result + 1),
            "subst_count of a failed call is not that of its progress");
    if (a.err_no != CV_E2BIG) {
      REQUIRE(b.failed() && b.err_no == a.err_no && b.err_len == a.err_len &&
                  b.consumed == a.consumed,
              "a stop other than E2BIG depends on the room");
    } else {
      REQUIRE(b.consumed > a.consumed, "more room did not get past an E2BIG");
      REQUIRE(std::equal(a.out.begin(), a.out.end(), b.out.begin()),
              "more room changed the output before an E2BIG");
    }
  }

  // Two calls, cut anywhere, as a host carries an EINVAL remainder, give what one call gives.
  const outcome f = call(conv, h, d, input.first(h.split), ample);
  if (!f.failed() || f.err_no == CV_EINVAL) {
    const outcome s = call(conv, h, d, input.subspan(f.consumed), ample);
    bytes_t both = f.out;
    both.insert(both.end(), s.out.begin(), s.out.end());
    REQUIRE(both == b.out, "the output of two calls differs from one call's");
    REQUIRE(s.failed() == b.failed(), "two calls end differently from one");
    if (b.failed()) {
      REQUIRE(s.err_no == b.err_no && s.err_len == b.err_len &&
                  f.consumed + s.consumed == b.consumed,
              "two calls stop differently from one");
    } else {
      REQUIRE(f.subst_count + s.result == b.result, "two calls count differently from one");
    }
  } else {
    REQUIRE(b.failed() && b.err_no == f.err_no && b.err_len == f.err_len &&
                b.consumed == f.consumed && b.out == f.out,
            "a stop before the cut differs from one call's");
  }

  // The block path converts exactly as the character driver: the linked-in converters (their
  // level chosen by the CPU) and each level against level none, on the input and on the input
  // repeated past a few blocks, with the room given and with ample room.
  if (!input.empty()) {
    bytes_t big;
    while (big.size() < 300) big.insert(big.end(), input.begin(), input.end());
    const auto big_room = static_cast<std::uint32_t>(3 * big.size() + 3);
    const std::uint32_t big_cut = h.room % big_room;
    const vuk_converter reference = level_converter(levels().front(), conv.name);
    std::vector<vuk_converter> tested_converters{conv.fn};
    for (std::size_t i = 1; i < levels().size(); ++i)
      tested_converters.push_back(level_converter(levels()[i], conv.name));
    const auto agree = [&](std::span<const std::uint8_t> in, std::uint32_t room) {
      conv_desc dr = h.desc(conv, false);
      const outcome want = call(conv, h, dr, in, room, reference);
      for (const vuk_converter tested : tested_converters) {
        conv_desc dt = h.desc(conv, false);
        const outcome got = call(conv, h, dt, in, room, tested);
        REQUIRE(got.result == want.result && got.out == want.out && got.consumed == want.consumed,
                "the block path converts differently from the character driver");
        REQUIRE(got.err_len == want.err_len && got.subst_count == want.subst_count &&
                    dt.char_len == dr.char_len && (!want.failed() || got.err_no == want.err_no),
                "the block path leaves the descriptor differently from the character driver");
      }
    };
    agree(input, h.room);
    agree(big, big_room);
    agree(big, big_cut);
  }

  // The twins: the extended one, with nothing of its own switched on, writes what the basic one
  // writes, except where an edge test is its own.
  const converter_info& basic = conv.extended ? converters[conv.twin] : conv;
  const converter_info& ext = conv.extended ? conv : converters[conv.twin];
  if (!(ext.edge_differs && has_edge_lead(h, input))) {
    conv_desc db = h.desc(basic, false);
    conv_desc de = h.desc(ext, true);
    const outcome x = call(basic, h, db, input, h.room);
    const outcome y = call(ext, h, de, input, h.room);
    REQUIRE(x.result == y.result && x.out == y.out && x.consumed == y.consumed,
            "an extended converter with nothing switched on differs from its basic twin");
    if (x.failed()) {
      REQUIRE(x.err_no == y.err_no && x.err_len == y.err_len,
              "an extended converter stops differently from its basic twin");
      REQUIRE(x.err_no == CV_E2BIG || x.subst_count == y.subst_count,
              "an extended converter counts differently from its basic twin");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const decoded d = decode({data, size});
  check_converter(*d.conv, d.host);
  check_table_entries(*d.conv, d.host);
  return 0;
}
