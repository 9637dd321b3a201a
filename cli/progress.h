// The progress line on standard error: bytes done, rate and, when the input size is known, the
// share done and the time left. Every diagnostic clears it first so the two never mix.
#ifndef VUK_CLI_PROGRESS_H
#define VUK_CLI_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vuk::cli {

// "1.5 MiB": a byte count in binary units.
std::string human_bytes(double n);

class progress_meter {
public:
  // forced: drawn whatever the size; automatic: drawn once the input is large.
  progress_meter(bool forced, bool automatic, std::uint64_t total);

  void advance(std::uint64_t n);
  void clear();
  void finish();
  // Whether a meter's line stands unfinished on the terminal (read from any thread).
  static bool line_open() { return line_open_.load(std::memory_order_relaxed); }

private:
  void draw(std::chrono::steady_clock::time_point now);

  bool forced_;
  bool automatic_;
  std::uint64_t total_;
  bool tty_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_{};
  std::uint64_t done_ = 0;
  bool drawn_ = false;
  bool on_line_ = false;
  static std::atomic<bool> line_open_;
};

}  // namespace vuk::cli

#endif
