// What the benchmark times: the module through the host library (its basic converter and the
// tool's default path), glibc iconv, ICU, and two floors that convert nothing (memcpy, and a
// loop that reads one table entry per byte).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/directions.h"

namespace vuk::bench {

enum class contender_id { module_basic, module_default, glibc, icu, table_loop, memcpy };
constexpr std::size_t contender_count = 6;

const char* contender_name(contender_id id);
bool is_peer(contender_id id);  // another converter: glibc iconv or ICU

struct conversion {
  std::size_t written = 0;
  std::uint64_t refused = 0;  // characters skipped (a '?' written) because the converter stopped
};

// One contender opened for one direction. convert() runs the whole input into `out`, which has
// room for twice the input; a character that stops the converter is skipped and written as '?',
// as a host that goes on would do.
class contender {
public:
  virtual ~contender() = default;
  virtual conversion convert(const std::vector<std::uint8_t>& in,
                             std::vector<std::uint8_t>& out) = 0;
};

// Null, with `why` set, when the contender lacks the direction.
std::unique_ptr<contender> open_contender(contender_id id, const direction& d, std::string& why);

}  // namespace vuk::bench
