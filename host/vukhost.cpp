// The host: resolves two code-set names to a pair, fills the converter's descriptor from the
// pair's default tables and the caller's options, loads the module and feeds the converter.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/ext_map_builder.h"
#include "host/default_tables.h"
#include "host/guess.h"
#include "host/iso2022jp.h"
#include "host/legacy_pair.h"
#include "host/module_loader.h"
#include "host/pair_table.h"
#include "host/piece_feed.h"
#include "host/printable_text.h"
#include "host/target_code.h"
#include "host/user_table_text.h"
#include "host/utf16.h"
#include "host/utf8.h"
#include "usertable/subst_policy.h"

// Only the C interface leaves the library.
#pragma GCC visibility push(default)
#include "host/vukhost.h"
#pragma GCC visibility pop

#include "host/direct_call.h"

using vuk::host::code_set_defaults;
using vuk::host::named_code_set;
using vuk::host::named_pair;
using vuk::host::pair_defaults;

namespace {

std::uint64_t next_id() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// Every record the converter reads, owned here. The records point at one another, so the
// object stays where vuk_open allocated it.
struct vuk_conv {
  vuk_converter convert = nullptr;          // in the module, which stays loaded once loaded
  const std::uint8_t* ext_block = nullptr;  // the pair's, shared
  // The table bound to the pair: the pair's constant default table, or one of this
  // conversion's own when the caller's table is merged over the defaults (own_table holds it).
  const user_conv_table* table = nullptr;
  std::unique_ptr<vuk::usertable::built_table> own_table;
  cs_attr attr{};
  udc_map udc{};
  cs_info cs{};
  conv_option option{};
  conv_desc desc{};
  std::unique_ptr<vuk::host::unicode_conversion> unicode;  // set when a side is UTF-8
  // The last failure; its message is built when vuk_last_error asks, from the failing bytes
  // kept here, so that a stream stopping at every block end for a cut character pays nothing.
  mutable vuk_error error{};
  mutable bool message_pending = false;
  std::uint8_t failed_bytes[4]{};  // the longest character of any source, UTF-8 included
  std::size_t failed_length = 0;
  std::int64_t failed_err_no = 0;  // the converter's, before a refused empty code became invalid
  const char* contract_break = nullptr;  // why the module's result was refused, for EIO
  // Written only by the thread that holds in_use; atomic so that a thread that reads them while
  // another converts reads a count of before or after that call.
  std::atomic<std::uint64_t> substitutions{0};
  std::atomic<std::uint64_t> consumed{0};
  // vuk_options.omit: what it left out, written by the thread that holds in_use.
  bool omits = false;
  // Under omit with the strict policy the converter drops what the policy refuses (SP_SKIP),
  // without stopping, and each pass's count of them is moved from the substitutions to the
  // omissions; `refusing` is the caller's own option record, for finding the first of them.
  bool skips_refusals = false;
  conv_option refusing{};
  vuk_omissions omitted{0, 0, UINT64_MAX, UINT64_MAX};
  // Bytes left out so far, of both kinds. A UTF-8 source's byte order mark is dropped where
  // nothing but these came before it, as where vukconv -c skips them itself, unseen here.
  std::uint64_t omitted_bytes = 0;
  // Of invalid input omit leaves out one unit of the source: a byte, or a UTF-16 unit.
  std::uint8_t source_unit = 1;
  // Held by the thread inside a call that reads or writes the conversion's state.
  mutable std::atomic<bool> in_use{false};
  // Tells this conversion from any other, also from one opened later at the same address.
  const std::uint64_t id = next_id();
  // Set once a call found the conversion in use: from then on its calls look for the caller's
  // note of that refusal (kept per thread, see busy_notes).
  mutable std::atomic<bool> ever_refused{false};
  // For telling why a character was refused: the names, the pair whose default table refuses
  // codes as no character of the source (null when the pair's table is not read), and the
  // sources of the caller's table and those of them that it refuses (by usertable::source_key).
  std::string from = "UTF-8";
  std::string to = "UTF-8";
  const named_pair* default_pair = nullptr;
  std::set<std::uint32_t> caller_sources;
  std::set<std::uint32_t> caller_refusals;
  // The source's byte classes, and under the exact code sets its reading (found when first
  // needed: `exact_source` names it), for telling a cut character that can still complete from
  // one that cannot (null when the source is UTF-8).
  const std::uint16_t* source_class = nullptr;
  vuk::host::legacy_reading source_reading;
  const char* exact_source = nullptr;
};

static_assert(VUK_SP_SUB_BYTE == SP_SUB_BYTE && VUK_SP_SKIP == SP_SKIP &&
              VUK_SP_REFUSE == SP_REFUSE && VUK_SP_SUB_CHAR == SP_SUB_CHAR &&
              VUK_SP_SUB_STRING == SP_SUB_STRING && VUK_SUBST_KIND_KANA == SUBST_KIND_KANA &&
              VUK_CV_EREFUSED == CV_EREFUSED && VUK_CV_EBADENTRY == CV_EBADENTRY &&
              VUK_CV_EILSEQ == CV_EILSEQ);
#ifdef VUK_PROJECT_VERSION
static_assert(std::string_view{VUK_HOST_VERSION} == VUK_PROJECT_VERSION,
              "VUK_HOST_VERSION in vukhost.h is not the project's version");
#endif
static_assert(vuk::host::user_table_max_bytes == VUK_USER_TABLE_MAX_BYTES &&
              vuk::host::user_table_max_line == VUK_USER_TABLE_MAX_LINE);

namespace {

void set_message(vuk_error& e, std::string_view text) {
  std::snprintf(e.message, sizeof e.message, "%.*s", static_cast<int>(text.size()), text.data());
}

// Fills *error (if given) and errno; returns null for vuk_open to pass on. Allocates nothing, so
// that it serves the handlers of a failed allocation too.
vuk_conv* open_failed(vuk_error* error, int code, std::string_view text) {
  if (error != nullptr) {
    *error = vuk_error{};
    error->code = code;
    set_message(*error, text);
  }
  errno = code;
  return nullptr;
}

std::string known_code_sets() {
  std::string s = "the code sets are";
  for (const named_code_set& cs : vuk::host::named_code_sets()) {
    s += std::string{" "} + cs.name;
    if (cs.aliases[0] != '\0') {
      s += " (";
      for (const char* a = cs.aliases; *a != '\0'; ++a) {
        s += *a;
        if (*a == ',') s += ' ';
      }
      s += ')';
    }
    s += ',';
  }
  s.back() = '.';
  return s;
}

std::string known_pairs() {
  std::string s = "the conversions are";
  for (const named_pair& p : vuk::host::named_pairs()) s += std::string{" "} + p.from + "->" + p.to;
  return s;
}

int errno_of(std::int64_t err_no) {
  switch (err_no) {
  case CV_E2BIG:
    return E2BIG;
  case CV_EINVAL:
    return EINVAL;
  default:  // CV_EILSEQ, and the two refusals of the extended converters
    return EILSEQ;
  }
}

// Whether the pair's default table refused `code` because the name's code set leaves it empty:
// invalid input, which the converter met as a refusal.
bool not_a_character(const vuk_conv& c, std::span<const std::uint8_t> code) {
  return c.default_pair != nullptr &&
         c.caller_sources.count(vuk::usertable::source_key(code)) == 0 &&
         vuk::host::default_table_refuses(*c.default_pair, code);
}

// Why the converter stopped at the character `at` of `len` bytes, without its position.
std::string stop_reason(const vuk_conv& c, std::int64_t err_no, const std::uint8_t* at,
                        std::uint64_t len) {
  const std::vector<std::uint8_t> code(at, at + len);
  const std::string bytes = vuk::host::hex_text(code);
  switch (err_no) {
  case CV_E2BIG:
    return "output full before " + bytes;
  case CV_EINVAL:
    return "the input ends inside the character " + bytes;
  case CV_EREFUSED:
    if (c.caller_refusals.count(vuk::usertable::source_key(code)) != 0)
      return "the user table refuses " + c.from + " " + bytes;
    if (not_a_character(c, code)) return bytes + " is not a character of " + c.from;
    return c.from + " " + bytes + " has no code in " + c.to;
  case CV_EBADENTRY:
    return "the user table entry for " + bytes + " has a kind the converter rejects";
  default:
    return "invalid input " + bytes;
  }
}

// Runs the body of a C function: an exception that would leave it becomes `failed` with errno
// ENOMEM (allocation) or EIO (anything else, which no path is known to throw).
template <typename body_t, typename result_t>
result_t guarded(result_t failed, body_t body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (...) {
    errno = EIO;
  }
  return failed;
}

// What vuk_last_error and vuk_last_stop give a caller whose call found the conversion in use on
// another thread: constant, so that any thread may read it while that one converts.
constexpr vuk_error busy_error = {EBUSY,
                                  0,
                                  0,
                                  0,
                                  "the conversion is in use on another thread",
                                  "the conversion is in use on another thread"};

// The conversions (by id) on which this thread's last vuk_convert failed with EBUSY: to this
// thread their vuk_last_error and vuk_last_stop tell EBUSY until its next vuk_convert on them.
// The latest is noted without allocating; should there be no memory for an earlier one, that
// one's note is lost.
struct busy_notes {
  std::uint64_t latest = 0;  // ids start at 1
  std::vector<std::uint64_t> earlier;

  bool has(std::uint64_t id) const {
    return latest == id || std::find(earlier.begin(), earlier.end(), id) != earlier.end();
  }
  void add(std::uint64_t id) {
    if (has(id)) return;
    if (latest != 0) {
      try {
        earlier.push_back(latest);
      } catch (...) {
      }
    }
    latest = id;
  }
  void drop(std::uint64_t id) {
    if (latest == id) latest = 0;
    std::erase(earlier, id);
  }
};
thread_local busy_notes busy_here;

void note_busy(const vuk_conv& c) {
  busy_here.add(c.id);
  c.ever_refused.store(true, std::memory_order_relaxed);
}

bool busy_for_this_thread(const vuk_conv& c) {
  return c.ever_refused.load(std::memory_order_relaxed) && busy_here.has(c.id);
}

// A call that holds the conversion: ends this thread's note of a refusal on it.
void forget_busy(const vuk_conv& c) {
  if (c.ever_refused.load(std::memory_order_relaxed)) busy_here.drop(c.id);
}

struct holding {
  const vuk_conv& c;
  ~holding() { c.in_use.store(false, std::memory_order_release); }
};

// Why the substitution policy of the options is none of the converters', or empty.
std::string policy_error(const vuk_options& o) {
  if (o.subst_policy >= VUK_SP_SUB_BYTE && o.subst_policy <= VUK_SP_SUB_STRING) return {};
  return "the substitution policy " + std::to_string(o.subst_policy) +
         " is not one of VUK_SP_SUB_BYTE to VUK_SP_SUB_STRING (1 to 5)";
}

// Why subst_string_bytes and subst_string_size cannot be read as a substitute string, or empty.
std::string subst_string_bytes_error(const vuk_options& o) {
  if (o.subst_string_size == 0) return {};
  if (o.subst_string_bytes == nullptr)
    return "subst_string_bytes is NULL with subst_string_size " +
           std::to_string(o.subst_string_size);
  if (o.subst_string[0] != '\0')
    return "the substitute string is given twice, in subst_string and in subst_string_bytes";
  // Room for the longest character of any target, 4 bytes of UTF-8.
  if (o.subst_string_size > sizeof vuk::host::unicode_policy{}.subst_string - 1)
    return "the substitute string holds one character, at most 4 bytes; " +
           std::to_string(o.subst_string_size) + " given";
  if (std::memchr(o.subst_string_bytes, 0, o.subst_string_size) != nullptr)
    return "the substitute string holds no zero byte";
  return {};
}

// The substitution rules of the options; `subst_char` the pair's own unless the caller's.
vuk::host::unicode_policy policy_of(const vuk_options& o, std::uint8_t subst_char) {
  vuk::host::unicode_policy policy;
  policy.extended = o.extended != 0;
  policy.empty_codes_invalid = o.extended == VUK_NAMED;
  policy.form_area = o.extended != VUK_NAMED;
  policy.policy = o.subst_policy;
  policy.subst_char = o.subst_char >= 0 ? static_cast<std::uint8_t>(o.subst_char) : subst_char;
  policy.subst_byte = o.subst_byte;
  policy.subst_byte_kind = o.subst_byte_kind;
  // One of the two fields, as open_unguarded checked: the bytes, or the NUL-terminated string.
  if (o.subst_string_size != 0)
    std::memcpy(policy.subst_string, o.subst_string_bytes, o.subst_string_size);
  else
    std::memcpy(policy.subst_string, o.subst_string, sizeof o.subst_string);
  return policy;
}

std::string canonical_or(const char* name) {
  const named_code_set* cs = vuk::host::find_named_code_set(name);
  return cs != nullptr ? cs->name : vuk::host::printable(name);
}

// The canonical name of any code set (a stateful one too), or null.
const char* canonical_name(const char* name) {
  if (const char* stateful = vuk::host::iso2022_canonical(name)) return stateful;
  return vuk_code_set_canonical(name);
}

// A conversion with UTF-8 on a side: the host's own, through the code set's Unicode reading.
// `legacy_pair`: two code sets that no converter joins, through both readings; `stateful`: a
// side is ISO-2022-JP, CP50220 or CP50221.
vuk_conv* open_utf8(const char* to, const char* from, const vuk_options& o, vuk_error* error,
                    bool legacy_pair = false, bool stateful = false) {
  if (o.user_table_path != nullptr || o.user_table_text != nullptr || o.set_udc || o.udc_divert)
    return open_failed(error, EINVAL,
                       legacy_pair || stateful
                           ? std::string{"a user table and the user-defined-area options "
                                         "apply to the converters' pairs, not to "} +
                                 canonical_or(from) + " -> " + canonical_or(to) +
                                 ", which goes through the Unicode readings"
                           : std::string{"a user table and the user-defined-area options "
                                         "apply between two of the six code sets, not "
                                         "to UTF-8"});
  const vuk::host::unicode_policy policy = policy_of(o, '?');
  vuk::host::unicode_open_result r =
      stateful      ? vuk::host::open_iso2022(to, from, policy, o.utf8_bom != 0)
      : legacy_pair ? vuk::host::open_legacy_pair(to, from, policy, o.utf8_bom != 0)
      : vuk::host::is_utf16_name(to) || vuk::host::is_utf16_name(from)
          ? vuk::host::open_utf16(to, from, policy, o.utf8_bom != 0)
          : vuk::host::open_unicode(to, from, policy, o.utf8_bom != 0);
  if (!r.conversion)
    return open_failed(error, r.code,
                       r.unknown_name.empty() ? r.error : r.error + "; " + known_code_sets());
  std::unique_ptr<vuk_conv> c{new (std::nothrow) vuk_conv};
  if (!c) return open_failed(error, ENOMEM, "out of memory");
  if (vuk::host::is_utf16_name(from)) c->source_unit = 2;
  c->unicode = std::move(r.conversion);
  c->omits = o.omit != 0;
  for (auto [name, side] : {std::pair{from, &c->from}, std::pair{to, &c->to}})
    if (const char* canonical = canonical_name(name))
      *side = canonical;
    else if (const char* utf16 = vuk::host::utf16_canonical(name))
      *side = utf16;
  if (c->unicode->direction == vuk::host::unicode_direction::to_utf8 ||
      (c->unicode->direction == vuk::host::unicode_direction::utf16 &&
       c->unicode->legacy.codec != nullptr)) {
    c->source_class = c->unicode->legacy.byte_class;
    if (c->unicode->empty_codes_invalid) c->source_reading = c->unicode->legacy;
  }
  return c.release();
}

// The extension block of a pair's lists: built on the first open of the pair, then shared by
// every open (the converters only read it).
const vuk::frame::ext_build_result& shared_ext_block(const pair_defaults& pair) {
  static std::mutex building;
  static std::map<const pair_defaults*, vuk::frame::ext_build_result> built;
  const std::lock_guard lock{building};
  auto it = built.find(&pair);
  if (it == built.end()) {
    std::vector<vuk::frame::ext_list_entries> lists;
    for (const auto& l : pair.ext_lists) lists.push_back({l.list, l.entries});
    it = built.emplace(&pair, vuk::frame::build_ext_block(pair.ext, lists)).first;
  }
  return it->second;
}

const named_code_set* code_set_at(size_t index) {
  const auto all = vuk::host::named_code_sets();
  return index < all.size() ? &all[index] : nullptr;
}

// What a feed leaves on the conversion: the counts, and for a failure what vuk_last_error tells
// (`from` stands at the failing character, `from_left` bytes before the input's end).
size_t count_feed(vuk_conv& c, const vuk::host::feed_result& r, std::ptrdiff_t consumed,
                  const std::uint8_t* from, std::size_t from_left) {
  // Only this thread writes them (it holds in_use): no read-modify-write is needed.
  const std::uint64_t total =
      c.consumed.load(std::memory_order_relaxed) + static_cast<std::uint64_t>(consumed);
  c.consumed.store(total, std::memory_order_relaxed);
  c.substitutions.store(c.substitutions.load(std::memory_order_relaxed) + r.substitutions,
                        std::memory_order_relaxed);
  if (!r.failed) return static_cast<size_t>(r.substitutions);
  vuk_error& e = c.error;
  e.offset = total;
  e.module_err_no = c.desc.err_no;
  if (r.broken != nullptr) {
    e.code = EIO;
    e.err_len = 0;
  } else {
    e.code = errno_of(c.desc.err_no);
    e.err_len = c.desc.err_len;  // the feed checked it: within the input left
    c.failed_length = static_cast<std::size_t>(
        std::min<std::uint64_t>({e.err_len, sizeof c.failed_bytes, from_left}));
    std::memcpy(c.failed_bytes, from, c.failed_length);
  }
  // Bytes at the end that no character can come of are cut for a caller that reads on (more
  // input makes them invalid, as the converter finds then), and invalid at the end of the input.
  if (r.broken == nullptr && e.module_err_no == CV_EINVAL && c.source_class != nullptr &&
      c.failed_length > 1) {
    try {
      if (c.exact_source != nullptr && c.source_reading.codec == nullptr)
        c.source_reading = vuk::host::find_legacy_reading(c.exact_source);
    } catch (...) {  // without the reading, the bytes alone are judged
    }
    if (vuk::host::cannot_complete(c.source_class, &c.source_reading, c.failed_bytes,
                                   c.failed_length))
      e.module_err_no = CV_EILSEQ;
  }
  c.failed_err_no = e.module_err_no;
  // A code the source leaves empty is invalid input, not a refusal of the tables or policy:
  // told at once, for a caller that skips it without asking for the message. (Should the test
  // find no memory, the refusal stands, as the message would tell it.)
  if (r.broken == nullptr && e.module_err_no == CV_EREFUSED) {
    try {
      if (not_a_character(c, {c.failed_bytes, c.failed_length})) e.module_err_no = CV_EILSEQ;
    } catch (...) {
    }
  }
  c.contract_break = r.broken;
  c.message_pending = true;
  errno = e.code;
  return static_cast<size_t>(-1);
}

// vuk_convert with UTF-8 on a side, out of the module's line: the host's own conversion, which
// may allocate. A flush (`in` or *in null) may still owe a byte order mark.
[[gnu::noinline]] size_t convert_through_unicode(vuk_conv& c, bool flush, const uint8_t** in,
                                                 size_t* in_left, uint8_t*& out, size_t& out_left) {
  const std::uint8_t nothing = 0;
  const std::uint8_t* flush_in = &nothing;
  std::size_t flush_left = 0;
  const std::uint8_t*& from = flush ? flush_in : *in;
  std::size_t& from_left = flush ? flush_left : *in_left;
  const std::uint8_t* const start = from;
  vuk::host::feed_result r;
  try {
    if (flush && c.unicode->iso2022) {
      std::uint8_t* to = out;
      r = vuk::host::flush_iso2022(*c.unicode, c.desc, &to, &out_left);
      out = to;
      if (r.failed) {
        c.error = vuk_error{};
        c.error.code = E2BIG;
        c.error.module_err_no = CV_E2BIG;
        c.error.offset = c.consumed.load(std::memory_order_relaxed);
        c.failed_length = 0;
        c.failed_err_no = CV_E2BIG;
        c.contract_break = nullptr;
        c.message_pending = true;
        errno = E2BIG;
        return static_cast<size_t>(-1);
      }
      return 0;
    }
    r = vuk::host::convert_unicode(*c.unicode, c.desc,
                                   c.consumed.load(std::memory_order_relaxed) == c.omitted_bytes,
                                   from, from_left, out, out_left);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return static_cast<size_t>(-1);
  } catch (...) {
    errno = EIO;
    return static_cast<size_t>(-1);
  }
  return count_feed(c, r, from - start, from, from_left);
}

}  // namespace

namespace {

size_t refused_busy(const vuk_conv& c) {
  note_busy(c);
  errno = EBUSY;
  return static_cast<size_t>(-1);
}

// vuk_convert out of its common line: a flush, a null pointer, or a null *out with no room.
[[gnu::cold, gnu::noinline]] size_t convert_unusual(vuk_conv* conv, const uint8_t** in,
                                                    size_t* in_left, uint8_t** out,
                                                    size_t* out_left) {
  // A flush: the converters hold no state; a byte order mark still owed is written, and a
  // stateful side returns to its first state (the target writing its way back to ASCII).
  const bool flush = in == nullptr || *in == nullptr;
  // A null buffer with a count would be followed into the converter.
  const bool null_with_count =
      (in != nullptr && *in == nullptr && in_left != nullptr && *in_left != 0) ||
      (out != nullptr && *out == nullptr && out_left != nullptr && *out_left != 0);
  if (null_with_count || (!flush && (conv == nullptr || in_left == nullptr || out == nullptr ||
                                     out_left == nullptr))) {
    errno = EINVAL;
    return static_cast<size_t>(-1);
  }
  if (conv == nullptr) return 0;
  // *out is null only with no room: the conversion is given a pointer to none instead, and
  // writes nothing there.
  std::uint8_t nowhere = 0;
  std::uint8_t* none = &nowhere;
  if (!flush) return vuk_convert(conv, in, in_left, &none, out_left);
  if (conv->in_use.exchange(true, std::memory_order_acquire)) return refused_busy(*conv);
  const holding hold{*conv};
  forget_busy(*conv);
  if (!(conv->unicode &&
        (conv->unicode->bom_pending || vuk::host::iso2022_flush_owed(*conv->unicode))))
    return 0;
  if (conv->unicode->iso2022 && (out == nullptr || out_left == nullptr)) {
    vuk::host::flush_iso2022(*conv->unicode, conv->desc, nullptr, nullptr);  // reset, no output
    return 0;
  }
  if (out == nullptr || out_left == nullptr) {
    errno = EINVAL;
    return static_cast<size_t>(-1);
  }
  return convert_through_unicode(*conv, true, in, in_left, *out != nullptr ? *out : none,
                                 *out_left);
}

// One vuk_convert of the module's path, the conversion held.
size_t convert_by_module(vuk_conv& c, const uint8_t** in, size_t* in_left, uint8_t** out,
                         size_t* out_left) {
  // The four values stay in locals while the converter runs and are stored back once: the
  // caller's records are within the converter's reach, so through the caller's pointers each
  // would be stored and reloaded around the call.
  const std::uint8_t* const start = *in;
  const std::uint8_t* from = start;
  std::size_t from_left = *in_left;
  std::uint8_t* to = *out;
  std::size_t to_left = *out_left;
  const vuk::host::feed_result r =
      vuk::host::feed_in_pieces(c.convert, c.desc, from, from_left, to, to_left);
  *in = from;
  *in_left = from_left;
  *out = to;
  *out_left = to_left;
  return count_feed(c, r, from - start, from, from_left);
}

// The input given to the first pass after something was left out: under the narrowest block,
// so that where bad input lies dense no pass sets up the block path; twice as much after each
// pass that converts all it was given.
constexpr std::size_t omitted_stretch = 16;

// The offset in [in, in + n) of the first character that the caller's strict policy refuses,
// which a pass that dropped it converted: the refusing record stops there. (Nothing else can
// stop it: the pass went through.) n when none does, as no converter should.
std::size_t first_refused_in(const vuk_conv& c, const std::uint8_t* in, std::size_t n) {
  conv_desc probe = c.desc;
  probe.option = &c.refusing;
  std::uint8_t scratch[4096];
  const std::uint8_t* p = in;
  std::size_t left = n;
  for (;;) {
    std::uint8_t* q = scratch;
    std::size_t room = sizeof scratch;
    const vuk::host::feed_result r = vuk::host::feed_in_pieces(c.convert, probe, p, left, q, room);
    if (!r.failed || r.broken != nullptr) return n;
    if (probe.err_no != CV_E2BIG) return static_cast<std::size_t>(p - in);
  }
}

// vuk_convert under vuk_options.omit, the conversion held: passes of the conversion, each
// failure that -c leaves out skipped (counted, and the first of each kind placed), until the
// input is used up or a failure of another kind. Bytes that the source's classes say start no
// character are skipped without a pass: every converter stops at such a byte at once, invalid,
// one byte long.
[[gnu::noinline]] size_t convert_omitting(vuk_conv& c, const uint8_t** in, size_t* in_left,
                                          uint8_t** out, size_t* out_left) {
  vuk_omissions& o = c.omitted;
  o.first_invalid = o.first_refused = UINT64_MAX;
  const std::uint64_t substitutions_before = c.substitutions.load(std::memory_order_relaxed);
  const auto leave_out = [&](std::size_t n, bool refused) {
    const std::uint64_t at = c.consumed.load(std::memory_order_relaxed);
    (refused ? o.refused : o.invalid_bytes) += refused ? 1 : n;
    std::uint64_t& first = refused ? o.first_refused : o.first_invalid;
    if (first == UINT64_MAX) first = at;
    c.omitted_bytes += n;
    c.consumed.store(at + n, std::memory_order_relaxed);
    *in += n;
    *in_left -= n;
  };
  // A code set read through its Unicode reading stops at such a byte alike (source_class is set
  // only where the source is a code set); a stateful source's bytes mean what its state says.
  const std::uint16_t* classes = c.unicode && c.unicode->iso2022 ? nullptr : c.source_class;
  std::size_t stretch = SIZE_MAX;
  for (;;) {
    if (classes != nullptr && *in_left != 0 && classes[**in] == BC_INVALID) {
      std::size_t n = 1;
      while (n < *in_left && classes[(*in)[n]] == BC_INVALID) ++n;
      leave_out(n, false);
      stretch = omitted_stretch;
    }
    if (*in_left == 0) break;
    const std::size_t beyond = *in_left > stretch ? *in_left - stretch : 0;
    *in_left -= beyond;
    const std::uint8_t* const pass_start = *in;
    const std::uint64_t at = c.consumed.load(std::memory_order_relaxed);
    const std::uint64_t counted = c.substitutions.load(std::memory_order_relaxed);
    const size_t r = c.unicode ? convert_through_unicode(c, false, in, in_left, *out, *out_left)
                               : convert_by_module(c, in, in_left, out, out_left);
    const int code = errno;
    *in_left += beyond;
    if (c.skips_refusals && c.substitutions.load(std::memory_order_relaxed) != counted) {
      // What the policy dropped were refusals, which -c leaves out.
      o.refused += c.substitutions.load(std::memory_order_relaxed) - counted;
      c.substitutions.store(counted, std::memory_order_relaxed);
      if (o.first_refused == UINT64_MAX)
        o.first_refused =
            at + first_refused_in(c, pass_start, static_cast<std::size_t>(*in - pass_start));
    }
    // All of the stretch converted, or it ends inside a character: the next pass takes more.
    if (r != static_cast<size_t>(-1) || (code == EINVAL && beyond != 0)) {
      if (beyond == 0) break;
      stretch = stretch > SIZE_MAX / 2 ? SIZE_MAX : 2 * stretch;
      continue;
    }
    const vuk_error& e = c.error;
    const bool invalid = code == EILSEQ && e.module_err_no == CV_EILSEQ;
    const bool refused =
        code == EILSEQ && (e.module_err_no == CV_EREFUSED || e.module_err_no == CV_EBADENTRY);
    if (c.contract_break != nullptr || !(invalid || refused) || *in_left == 0) {
      errno = code;
      return static_cast<size_t>(-1);
    }
    leave_out(static_cast<std::size_t>(
                  std::clamp<std::uint64_t>(refused ? e.err_len : c.source_unit, 1, *in_left)),
              refused);
    c.message_pending = false;  // nothing stopped: there is no failure to tell
    stretch = omitted_stretch;
  }
  return static_cast<size_t>(c.substitutions.load(std::memory_order_relaxed) -
                             substitutions_before);
}

}  // namespace

vuk::host::direct_call vuk::host::direct_call_of(const vuk_conv* conv) {
  if (conv == nullptr) return {};
  if (conv->unicode)
    return {nullptr, nullptr, conv->unicode->iso2022 ? nullptr : conv->unicode->legacy.codec};
  return {conv->convert, &conv->desc, nullptr};
}

extern "C" {

void vuk_options_init(vuk_options* options) {
  if (options == nullptr) return;
  *options = vuk_options{};
  options->extended = VUK_NAMED;
  options->subst_char = -1;
  options->subst_policy = SP_REFUSE;
  options->subst_byte = '?';
}

static vuk_conv* open_unguarded(const char* to, const char* from, const vuk_options* options,
                                vuk_error* error) {
  vuk_options defaults;
  vuk_options_init(&defaults);
  const vuk_options& o = options != nullptr ? *options : defaults;

  if (o.subst_string[2] != '\0')
    return open_failed(error, EINVAL, "the substitute string holds at most 2 bytes");
  if (const std::string bad = subst_string_bytes_error(o); !bad.empty())
    return open_failed(error, EINVAL, bad);
  if (o.subst_char < -1 || o.subst_char > 0xFF)
    return open_failed(error, EINVAL, "the substitute byte is not a byte value");
  if (const std::string bad = policy_error(o); !bad.empty()) return open_failed(error, EINVAL, bad);
  if (o.extended != VUK_NAMED && o.extended != VUK_RULES && o.extended != VUK_BASIC)
    return open_failed(error, EINVAL,
                       "the converter choice is not VUK_BASIC, VUK_NAMED or VUK_RULES");
  if (to != nullptr && from != nullptr &&
      (vuk::host::iso2022_canonical(to) != nullptr ||
       vuk::host::iso2022_canonical(from) != nullptr)) {
    if (vuk_pair_exists(to, from) != 0) return open_utf8(to, from, o, error, false, true);
    const char* other = vuk::host::iso2022_canonical(to) != nullptr ? from : to;
    if (vuk::host::is_utf16_name(other))
      return open_failed(error, EINVAL,
                         "no conversion between " + vuk::host::printable(from) + " and " +
                             vuk::host::printable(to) + ": convert through UTF-8");
    return open_failed(error, EINVAL,
                       std::string{"unknown code set '"} + vuk::host::printable(other) + "'; " +
                           known_code_sets());
  }
  if (to != nullptr && from != nullptr &&
      (vuk::host::is_utf8_name(to) || vuk::host::is_utf8_name(from) ||
       vuk::host::is_utf16_name(to) || vuk::host::is_utf16_name(from)))
    return open_utf8(to, from, o, error);

  const named_code_set* src = from != nullptr ? vuk::host::find_named_code_set(from) : nullptr;
  const named_code_set* dst = to != nullptr ? vuk::host::find_named_code_set(to) : nullptr;
  if (src == nullptr || dst == nullptr) {
    const char* unknown = src == nullptr ? from : to;
    return open_failed(error, EINVAL,
                       std::string{"unknown code set '"} +
                           (unknown ? vuk::host::printable(unknown) : "(null)") + "'; " +
                           known_code_sets());
  }
  const named_pair* named = vuk::host::find_named_pair(*src, *dst);
  if (named == nullptr && vuk::host::legacy_pair_exists(to, from))
    return open_utf8(to, from, o, error, true);
  if (named == nullptr)
    return open_failed(error, EINVAL,
                       std::string{"no conversion from "} + src->name + " to " + dst->name + "; " +
                           known_pairs());
  // The pair's own descriptor and table give the names' exact repertoire; the others, the
  // module's rules of the two forms.
  const bool exact = o.extended == VUK_NAMED;
  const pair_defaults* pair =
      exact ? &named->conversion : vuk::host::find_pair(src->form->name, dst->form->name);
  const code_set_defaults& src_form = *vuk::host::find_code_set(pair->from);
  const code_set_defaults& dst_form = *vuk::host::find_code_set(pair->to);

  if (!o.extended && (o.user_table_path != nullptr || o.user_table_text != nullptr || o.udc_divert))
    return open_failed(error, EINVAL,
                       "a user table and the user-defined-area diversion need the extended "
                       "converter");
  if (!o.extended &&
      (o.subst_policy != defaults.subst_policy || o.subst_byte != defaults.subst_byte ||
       o.subst_byte_kind != defaults.subst_byte_kind ||
       std::memcmp(o.subst_string, defaults.subst_string, sizeof o.subst_string) != 0 ||
       o.subst_string_size != 0))
    return open_failed(error, EINVAL,
                       "a substitution policy, substitute byte or string needs the extended "
                       "converter");
  if (o.user_table_path != nullptr && o.user_table_text != nullptr)
    return open_failed(error, EINVAL, "a user table comes from a file or from memory, not both");
  // The converters write the substitutes and the table's targets as they are: each must be a
  // character of the target. (The target's reading is built only for them.)
  const vuk::host::unicode_policy substitutes = policy_of(o, pair->subst_char);
  using vuk::usertable::subst_decision;
  const auto decision = [&substitutes](bool multi_byte) {
    return vuk::usertable::decide_substitute(substitutes.extended, substitutes.policy,
                                             substitutes.subst_byte_kind, multi_byte);
  };
  const subst_decision single = decision(false), multi = decision(true);
  const bool writes_substitutes =
      single.action == subst_decision::write || multi.action == subst_decision::write;
  vuk::host::target_code_set target;
  if (writes_substitutes || o.user_table_path != nullptr || o.user_table_text != nullptr)
    target = vuk::host::find_target_code_set(dst->name, exact);
  if (writes_substitutes)
    if (std::string bad = vuk::host::check_substitutes(substitutes, target); !bad.empty())
      return open_failed(error, EINVAL, bad);
  // The converters' field holds two bytes: a longer character is written only where the host
  // converts through the Unicode readings, which is not these converters' rules.
  const std::size_t string_size = substitutes.subst_string_length();
  if (string_size > 2 && multi.action == subst_decision::write &&
      multi.source == vuk::usertable::subst_source::subst_string)
    return open_failed(
        error, EINVAL,
        "the substitute string " +
            vuk::host::hex_text(
                {reinterpret_cast<const std::uint8_t*>(substitutes.subst_string), string_size}) +
            " is a character of " + target.name + " but of " + std::to_string(string_size) +
            " bytes, and the converters of " + src->name + " -> " + dst->name +
            " write at most 2; a longer one is written only in a conversion through Unicode (from "
            "or to UTF-8)");

  std::unique_ptr<vuk_conv> c{new (std::nothrow) vuk_conv};
  if (!c) return open_failed(error, ENOMEM, "out of memory");
  c->from = src->name;
  c->to = dst->name;

  std::vector<vuk::usertable::table_entry> caller;
  if (o.user_table_path != nullptr || o.user_table_text != nullptr) {
    vuk::host::parsed_table t =
        o.user_table_path != nullptr
            ? vuk::host::read_user_table(o.user_table_path, src_form, dst_form, &target)
            : vuk::host::check_and_parse_user_table({o.user_table_text, o.user_table_size},
                                                    o.user_table_name != nullptr ? o.user_table_name
                                                                                 : "user table",
                                                    src_form, dst_form, &target);
    if (!t.error.empty()) return open_failed(error, t.code, t.error);
    caller = std::move(t.entries);
  }
  if (exact) c->default_pair = named;
  for (const auto& e : caller) {
    c->caller_sources.insert(vuk::usertable::source_key(e.src));
    if (e.kind == UT_REFUSE) c->caller_refusals.insert(vuk::usertable::source_key(e.src));
  }
  if (!caller.empty()) {
    vuk::host::pair_table_result t = vuk::host::build_pair_table(
        src_form, exact ? vuk::host::default_pair_table(*named) : nullptr, caller);
    if (!t.table)
      return open_failed(error, EINVAL,
                         std::string{"the table of "} + src->name + "->" + dst->name +
                             " cannot be built: " + t.error);
    c->own_table = std::move(t.table);
    c->table = c->own_table->get();
  } else if (exact) {
    c->table = vuk::host::default_pair_table(*named);  // constant, shared by every open
  }
  if (pair->has_ext) {
    const vuk::frame::ext_build_result& b = shared_ext_block(*pair);
    if (b.block.empty())
      return open_failed(error, EINVAL,
                         std::string{"the extension lists of "} + src->name + "->" + dst->name +
                             " do not fit: " + b.error);
    c->ext_block = b.block.data();
  }

  const char* name = o.extended ? pair->extended_export : pair->basic_export;
  vuk::host::loaded_converter m = vuk::host::load_converter(o.module_path, name);
  if (m.convert == nullptr) return open_failed(error, m.code, m.error);
  c->convert = m.convert;

  if (o.set_udc) {
    c->attr = {o.udc_first_lead, o.udc_last_lead};
    c->udc = {o.udc_mode, o.udc_euc_base, o.udc_sjis_base};
  } else {
    c->attr = {pair->udc_first_lead, pair->udc_last_lead};
    c->udc = {pair->udc_mode, pair->udc_euc_base, pair->udc_sjis_base};
  }
  // The pair's table, with the caller's merged over it, is the table bound to the pair; the
  // diversion is udc_flag 1 with table_mode 2, which keeps the table enabled.
  c->cs = {c->table, &c->attr, static_cast<std::uint8_t>(o.udc_divert ? 1 : 0),
           static_cast<std::uint8_t>(o.udc_divert ? 2 : 1)};

  conv_option& opt = c->option;
  opt.user_table = nullptr;
  opt.subst_byte = o.subst_byte;
  opt.subst_byte_kind = o.subst_byte_kind;
  opt.subst_policy = o.subst_policy;
  // Up to two bytes, then the NUL (a longer string is one that the policy does not write).
  std::memset(opt.subst_string, 0, sizeof opt.subst_string);
  if (string_size <= 2) std::memcpy(opt.subst_string, substitutes.subst_string, string_size);
  opt.user_table_sel = 0;
  opt.user_table_sel2 = 0;

  conv_desc& d = c->desc;
  d.option = &c->option;
  d.ext_table = c->ext_block;
  d.sb_table = pair->sb_table;
  d.src_class = src_form.byte_class;
  c->source_class = src_form.byte_class;
  if (exact) c->exact_source = src->name;
  d.dst_class = dst_form.byte_class;
  d.subst_char = o.subst_char >= 0 ? static_cast<std::uint8_t>(o.subst_char) : pair->subst_char;
  d.udc = &c->udc;
  d.cs = &c->cs;
  c->omits = o.omit != 0;
  if (c->omits && o.extended != VUK_BASIC && o.subst_policy == SP_REFUSE) {
    c->skips_refusals = true;
    c->refusing = opt;
    opt.subst_policy = SP_SKIP;
  }
  return c.release();
}

vuk_conv* vuk_open(const char* to, const char* from, const vuk_options* options, vuk_error* error) {
  try {
    return open_unguarded(to, from, options, error);
  } catch (const std::bad_alloc&) {
    return open_failed(error, ENOMEM, "out of memory");
  } catch (...) {
    return open_failed(error, EIO, "unexpected failure");
  }
}

size_t vuk_convert(vuk_conv* conv, const uint8_t** in, size_t* in_left, uint8_t** out,
                   size_t* out_left) {
  if (in == nullptr || *in == nullptr || conv == nullptr || in_left == nullptr || out == nullptr ||
      out_left == nullptr || *out == nullptr) [[unlikely]]
    return convert_unusual(conv, in, in_left, out, out_left);
  if (conv->in_use.exchange(true, std::memory_order_acquire)) [[unlikely]]
    return refused_busy(*conv);
  const holding hold{*conv};
  forget_busy(*conv);
  if (conv->omits) [[unlikely]]
    return convert_omitting(*conv, in, in_left, out, out_left);
  if (conv->unicode) return convert_through_unicode(*conv, false, in, in_left, *out, *out_left);
  // The module's path, which allocates and throws nothing.
  return convert_by_module(*conv, in, in_left, out, out_left);
}

const vuk_error* vuk_last_error(const vuk_conv* conv) {
  if (conv == nullptr) return nullptr;
  if (busy_for_this_thread(*conv) || conv->in_use.exchange(true, std::memory_order_acquire))
    return &busy_error;
  const holding hold{*conv};
  if (conv->message_pending) {
    conv->message_pending = false;
    vuk_error& e = conv->error;
    const int saved = errno;
    guarded(0, [&] {
      const std::string reason =
          conv->contract_break != nullptr
              ? std::string{"the converter module broke the call contract: "} + conv->contract_break
              : stop_reason(*conv, conv->failed_err_no, conv->failed_bytes, conv->failed_length);
      std::snprintf(e.reason, sizeof e.reason, "%s", reason.c_str());
      set_message(e, reason + " at byte " + std::to_string(e.offset));
      return 0;
    });
    errno = saved;
  }
  return &conv->error;
}

const vuk_error* vuk_last_stop(const vuk_conv* conv) {
  if (conv == nullptr) return nullptr;
  if (busy_for_this_thread(*conv) || conv->in_use.load(std::memory_order_acquire))
    return &busy_error;
  return &conv->error;
}

vuk_omissions vuk_omitted(const vuk_conv* conv) {
  constexpr vuk_omissions none{0, 0, UINT64_MAX, UINT64_MAX};
  if (conv == nullptr || busy_for_this_thread(*conv) ||
      conv->in_use.load(std::memory_order_acquire))
    return none;
  return conv->omitted;
}

uint64_t vuk_substitutions(const vuk_conv* conv) {
  return conv != nullptr ? conv->substitutions.load(std::memory_order_relaxed) : 0;
}

uint64_t vuk_bytes_consumed(const vuk_conv* conv) {
  return conv != nullptr ? conv->consumed.load(std::memory_order_relaxed) : 0;
}

void vuk_close(vuk_conv* conv) {
  if (conv == nullptr) return;
  // Freed under another thread's call, the conversion would be used after its end.
  if (conv->in_use.exchange(true, std::memory_order_acquire)) {
    errno = EBUSY;
    return;
  }
  forget_busy(*conv);
  delete conv;
}

size_t vuk_code_set_count(void) { return vuk::host::named_code_sets().size(); }

const char* vuk_code_set_name(size_t index) {
  const named_code_set* cs = code_set_at(index);
  return cs != nullptr ? cs->name : nullptr;
}

const char* vuk_code_set_description(size_t index) {
  const named_code_set* cs = code_set_at(index);
  return cs != nullptr ? cs->holds : nullptr;
}

const char* vuk_code_set_aliases(size_t index) {
  const named_code_set* cs = code_set_at(index);
  return cs != nullptr ? cs->aliases : nullptr;
}

int vuk_pair_exists(const char* to, const char* from) {
  if (to == nullptr || from == nullptr) return 0;
  return guarded(0, [&] {
    // A stateful code set goes with UTF-8, every name that has a Unicode reading, and each other.
    const auto readable = [](const char* name) {
      return vuk::host::is_utf8_name(name) || vuk::host::iso2022_canonical(name) != nullptr ||
             vuk::host::has_unicode_reading(name);
    };
    if (vuk::host::iso2022_canonical(to) != nullptr ||
        vuk::host::iso2022_canonical(from) != nullptr)
      return readable(to) && readable(from) ? 1 : 0;
    // UTF-16 goes as UTF-8 does: with every name that has a Unicode reading, and either form.
    const bool to_utf8 = vuk::host::is_utf8_name(to) || vuk::host::is_utf16_name(to);
    const bool from_utf8 = vuk::host::is_utf8_name(from) || vuk::host::is_utf16_name(from);
    if (to_utf8 || from_utf8)
      return (to_utf8 || vuk::host::has_unicode_reading(to)) &&
                     (from_utf8 || vuk::host::has_unicode_reading(from))
                 ? 1
                 : 0;
    const named_code_set* src = vuk::host::find_named_code_set(from);
    const named_code_set* dst = vuk::host::find_named_code_set(to);
    return src != nullptr && dst != nullptr &&
                   (vuk::host::find_named_pair(*src, *dst) != nullptr ||
                    vuk::host::legacy_pair_exists(to, from))
               ? 1
               : 0;
  });
}

int vuk_pair_through_unicode(const char* to, const char* from) {
  if (to == nullptr || from == nullptr || vuk::host::is_utf8_name(to) ||
      vuk::host::is_utf8_name(from) || vuk::host::is_utf16_name(to) ||
      vuk::host::is_utf16_name(from))
    return 0;
  return guarded(0, [&] {
    const named_code_set* src = vuk::host::find_named_code_set(from);
    const named_code_set* dst = vuk::host::find_named_code_set(to);
    return src != nullptr && dst != nullptr && vuk::host::find_named_pair(*src, *dst) == nullptr &&
                   vuk::host::legacy_pair_exists(to, from)
               ? 1
               : 0;
  });
}

const char* vuk_code_set_short_name(const char* name) {
  const named_code_set* cs = name != nullptr ? vuk::host::find_named_code_set(name) : nullptr;
  return cs != nullptr ? cs->form->name : nullptr;
}

const char* vuk_code_set_canonical(const char* name) {
  if (name == nullptr) return nullptr;
  if (const char* stateful = vuk::host::iso2022_canonical(name)) return stateful;
  const named_code_set* cs = vuk::host::find_named_code_set(name);
  return cs != nullptr ? cs->name : nullptr;
}

int vuk_copy_shift_state(vuk_conv* to, const vuk_conv* from) {
  if (to == nullptr || from == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (to->in_use.exchange(true, std::memory_order_acquire)) {
    errno = EBUSY;
    return -1;
  }
  const holding hold_to{*to};
  const bool other = from != to;
  if (other && from->in_use.exchange(true, std::memory_order_acquire)) {
    errno = EBUSY;
    return -1;
  }
  struct release {
    const vuk_conv* c;
    ~release() {
      if (c != nullptr) c->in_use.store(false, std::memory_order_release);
    }
  } const hold_from{other ? from : nullptr};
  if (!to->unicode || !from->unicode ||
      !vuk::host::copy_source_state(*to->unicode, *from->unicode)) {
    errno = EINVAL;
    return -1;
  }
  return 0;
}

int vuk_code_set_stateful(const char* name) {
  return name != nullptr && vuk::host::iso2022_canonical(name) != nullptr ? 1 : 0;
}

size_t vuk_stateful_code_set_count(void) { return vuk::host::iso2022_names().size(); }

const char* vuk_stateful_code_set_name(size_t index) {
  const auto all = vuk::host::iso2022_names();
  return index < all.size() ? all[index].name : nullptr;
}

const char* vuk_stateful_code_set_description(size_t index) {
  const auto all = vuk::host::iso2022_names();
  return index < all.size() ? all[index].holds : nullptr;
}

const char* vuk_stateful_code_set_aliases(size_t index) {
  const auto all = vuk::host::iso2022_names();
  return index < all.size() ? all[index].aliases : nullptr;
}

const char* vuk_version(void) { return VUK_HOST_VERSION; }

int vuk_guess(const uint8_t* text, size_t size, unsigned flags, vuk_guess_result* result) {
  if (result == nullptr || (text == nullptr && size != 0)) return 0;
  *result = vuk_guess_result{};
  vuk::host::guess_result g;
  try {
    g = vuk::host::guess_code_set({text, size},
                                  {.at_end = (flags & VUK_GUESS_PREFIX) == 0,
                                   .short_names = (flags & VUK_GUESS_SHORT_NAMES) != 0});
  } catch (const std::bad_alloc&) {
    std::snprintf(result->evidence, sizeof result->evidence, "out of memory");
    errno = ENOMEM;
    return 0;
  } catch (...) {
    std::snprintf(result->evidence, sizeof result->evidence, "unexpected failure");
    errno = EIO;
    return 0;
  }
  std::snprintf(result->name, sizeof result->name, "%s", g.name.c_str());
  std::snprintf(result->evidence, sizeof result->evidence, "%s", g.evidence.c_str());
  result->decided = g.decided;
  result->convertible = g.convertible;
  result->confidence = g.confidence;
  return g.decided;
}

}  // extern "C"
