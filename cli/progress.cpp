/*
 * Reports progress on standard error. advance adds up the bytes and decides whether a report is
 * due; draw alone formats and writes one. On a terminal the same line is rewritten in place, and
 * clear wipes it until the next draw; elsewhere each report is a line of its own. finish stays
 * silent if nothing was drawn before.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace vuk::cli {
namespace {

// Input from this size on is large enough for the automatic progress bar.
constexpr std::uint64_t VC_PROGRESS_LARGE = 4 * 1024 * 1024;
constexpr auto VC_PROGRESS_INTERVAL = std::chrono::milliseconds(200);

}  // namespace

std::atomic<bool> progress_meter::line_open_{false};

std::string human_bytes(double n) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t u = 0;
  // The unit is chosen before rounding: 1536 gives 1.5 KiB, but 1048575 gives 1024.0 KiB. Beyond
  // the last unit the number just grows.
  while (n >= 1024 && u + 1 < std::size(units)) {
    n /= 1024;
    ++u;
  }
  char s[32];
  std::snprintf(s, sizeof s, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return s;
}

progress_meter::progress_meter(bool forced, bool automatic, std::uint64_t total)
    : forced_(forced), automatic_(automatic), total_(total), tty_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void progress_meter::advance(std::uint64_t n) {
  done_ += n;
  // A total of 0 means unknown, so the bytes done can also start the automatic display.
  if (!forced_ && !(automatic_ && (total_ >= VC_PROGRESS_LARGE || done_ >= VC_PROGRESS_LARGE)))
    return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < VC_PROGRESS_INTERVAL) return;
  draw(now);
}

void progress_meter::clear() {
  if (drawn_ && tty_ && on_line_) {
    std::fputs("\r\033[K", stderr);
    on_line_ = false;
    line_open_ = false;
  }
}

void progress_meter::finish() {
  if (!drawn_) return;
  // Drawn whatever the interval, so the last report has the final count.
  draw(std::chrono::steady_clock::now());
  if (tty_) std::fputc('\n', stderr);
  on_line_ = false;
  line_open_ = false;
}

void progress_meter::draw(std::chrono::steady_clock::time_point now) {
  last_ = now;
  drawn_ = true;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = "vukconv: " + human_bytes(static_cast<double>(done_));
  if (total_ != 0) {
    line += " of " + human_bytes(static_cast<double>(total_));
    char share[16];
    std::snprintf(share, sizeof share, " (%.0f%%)",
                  100.0 * static_cast<double>(std::min(done_, total_)) /
                      static_cast<double>(total_));
    line += share;
  }
  if (seconds > 0.001) {
    double rate = static_cast<double>(done_) / seconds;
    line += ", " + human_bytes(rate) + "/s";
    if (total_ != 0 && rate > 0) {
      // Capping done_ at total_ keeps the unsigned subtraction from wrapping when more arrives
      // than announced; 90 seconds left prints as 1:30.
      auto left =
          static_cast<unsigned long>(static_cast<double>(total_ - std::min(done_, total_)) / rate);
      char eta[32];
      std::snprintf(eta, sizeof eta, ", %lu:%02lu left", left / 60, left % 60);
      line += eta;
    }
  }
  if (tty_) {
    // Erasing to the line's end removes the tail of a longer earlier report.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    on_line_ = true;
    line_open_ = true;
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

}  // namespace vuk::cli
