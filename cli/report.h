// The audit report of --report FILE: one tab-separated line per character that was substituted,
// omitted or refused (the format is in docs/vukconv.1), and the finding of each substituted
// character, which the converters only count.
#ifndef VUK_CLI_REPORT_H
#define VUK_CLI_REPORT_H

#include "cli/messages.h"
#include "host/vukhost.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vuk::cli {

// What became of a character that did not convert by the rules.
enum class char_fate {
  substituted,  // something else was written
  omitted,      // the policy wrote nothing
  refused,      // the user table or the policy refused it
  bad_entry,    // the user table's entry for it has a kind the converter rejects
  invalid,      // the byte starts no character, or its character is malformed
  incomplete    // the input ends inside the character
};

struct char_record {
  char_fate fate;
  file_position at;
  std::string source;   // the source bytes
  std::string written;  // what was written for it: nothing when omitted, refused or invalid
};

class report_writer {
public:
  report_writer() = default;
  report_writer(const report_writer&) = delete;
  report_writer& operator=(const report_writer&) = delete;
  ~report_writer();

  // Opens (and empties) the report file and writes the header line; false with a message said.
  bool open(const std::string& path);
  void write(const std::string& input_name, const char_record& r);
  // Closes the file; false with a message said when a write failed.
  bool close();

private:
  std::FILE* file_ = nullptr;
  std::string path_;
  std::string name_, shown_name_;  // the input of the last line, and as it is shown
  std::string line_;
};

// Characters met before, by their bytes (at most four): the last ones in a table, and the
// length of the last one kept of each first byte. Text that holds many characters which do not
// convert holds the same few again and again.
template <typename value_t> class known_characters {
public:
  struct entry {
    std::uint64_t key = 0;  // the length, then the bytes; 0 for none
    std::size_t length = 0;
    value_t value{};
  };
  static constexpr std::size_t VC_MAX_LENGTH = 4;

  // The known character at p, whose bytes lie within the `left` there; null when none is.
  const entry* at(const std::uint8_t* p, std::size_t left) const {
    const std::size_t n = length_by_lead_[p[0]];
    if (n == 0 || n > left) return nullptr;
    const std::uint64_t key = key_of(p, n);
    const entry& e = entries_[slot_of(key)];
    return e.key == key ? &e : nullptr;
  }
  void learn(const std::uint8_t* p, std::size_t n, const value_t& value) {
    if (n == 0 || n > VC_MAX_LENGTH) return;
    const std::uint64_t key = key_of(p, n);
    entries_[slot_of(key)] = {key, n, value};
    length_by_lead_[p[0]] = static_cast<std::uint8_t>(n);
  }

private:
  static std::uint64_t key_of(const std::uint8_t* p, std::size_t n) {
    std::uint64_t key = n;
    for (std::size_t i = 0; i < n; ++i) key = key << 8 | p[i];
    return key;
  }
  static std::size_t slot_of(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 56);
  }

  std::array<entry, 256> entries_{};
  std::array<std::uint8_t, 256> length_by_lead_{};
};

// Finds the substituted characters in a stretch that a conversion has converted, on conversions
// of its own. A conversion opened alike but refusing what the other substitutes stops at each
// such character in one pass, and each is converted alone to see what it became. Where that
// cannot stand in (no such conversion, or one whose stops disagree), pieces with substitutions
// are converted again, smaller and smaller, down to single characters.
class substitution_finder {
public:
  // Takes over `probe`, a conversion opened like the one whose stretches it is given, and
  // `stopper` (may be null), one opened alike with the refuse policy.
  explicit substitution_finder(vuk_conv* probe, vuk_conv* stopper = nullptr);
  substitution_finder(const substitution_finder&) = delete;
  substitution_finder& operator=(const substitution_finder&) = delete;
  ~substitution_finder();

  struct found {
    std::size_t offset;  // in the stretch
    std::size_t length;
    std::string written;
  };
  // The `count` substituted characters of the whole characters in [p, p + n), in order; valid
  // until the next call. past_start: the conversion had consumed something when it converted
  // them (with a UTF-8 source, a byte order mark at p is then a character, else it was dropped).
  const std::vector<found>& find(const std::uint8_t* p, std::size_t n, std::uint64_t count,
                                 bool past_start = true);
  // A stateful source: the stretches that follow are read in the shift state in which `c`, the
  // conversion that converted them, reads its next input (call before it converts them).
  void follow(const vuk_conv* c);
  // The input at the start of the conversion, before it consumed anything: a UTF-16 byte order
  // mark there (which tells the byte order of what follows) is read by the finder's
  // conversions too.
  void begin(const std::uint8_t* p, std::size_t n);

private:
  enum class alone { incomplete, converted, substituted };
  // Converts [p, p + n) alone on the probe, keeping what it wrote; read in the shift state of
  // `state_of` when given.
  alone convert_alone(const std::uint8_t* p, std::size_t n, std::string& written,
                      const vuk_conv* state_of = nullptr);
  // Converts [p, p + n) up to its last whole character; the bytes consumed and the
  // substitutions among them.
  std::pair<std::size_t, std::uint64_t> convert_prefix(const std::uint8_t* p, std::size_t n);
  bool find_by_stops(const std::uint8_t* p, std::size_t n, std::uint64_t count,
                     std::vector<found>& out);
  void find_in(const std::uint8_t* base, std::size_t from, std::size_t n, std::uint64_t count,
               std::vector<found>& out);
  void find_one_by_one(const std::uint8_t* base, std::size_t from, std::size_t n,
                       std::uint64_t count, std::vector<found>& out);

  // Brings a conversion of the finder past its start, where the one it follows stands.
  void move_past_start(vuk_conv* c);

  vuk_conv* probe_;
  vuk_conv* stopper_;
  // Substituted characters found by a stop, with what the probe wrote for each.
  known_characters<std::string> known_;
  std::vector<std::uint8_t> scratch_;
  std::vector<found> found_;  // what find() found last
  // The source is stateful (follow() was called): its bytes are read in the state they come in,
  // so no character is known by its bytes alone, and only the stops place them.
  bool stateful_ = false;
  bool utf16_mark_ = false;   // begin() met a UTF-16 byte order mark, which the probe dropped
};

}  // namespace vuk::cli

#endif
