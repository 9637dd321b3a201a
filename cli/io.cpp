#include "cli/io.h"

#include "cli/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vuk::cli {

const char* const VC_STDIN_NAME = "(standard input)";

output_buffer::output_buffer(int fd, std::string name, std::size_t capacity)
    : fd_(fd), name_(std::move(name)), data_(capacity), pos_(data_.data()), room_(capacity) {}

bool output_buffer::flush() {
  if (failed_) return false;
  const std::uint8_t* p = data_.data();
  while (p < pos_) {
    ssize_t n = write(fd_, p, static_cast<std::size_t>(pos_ - p));
    if (n < 0) {
      if (errno == EINTR) continue;
      say("write error on " + name_ + ": " + std::strerror(errno));
      failed_ = true;
      return false;
    }
    p += n;
  }
  pos_ = data_.data();
  room_ = data_.size();
  return true;
}

bool output_buffer::close() {
  bool ok = flush();
  if (fd_ != STDOUT_FILENO && ::close(fd_) != 0 && ok) {
    say("write error on " + name_ + ": " + std::strerror(errno));
    ok = false;
  }
  return ok;
}

namespace {

int stat_file(const std::string& file, struct stat& st) {
  return file == "-" ? fstat(STDIN_FILENO, &st) : stat(file.c_str(), &st);
}

}  // namespace

std::uint64_t total_input_size(const std::vector<std::string>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) {
    struct stat st {};
    if (stat_file(f, st) != 0 || !S_ISREG(st.st_mode)) return 0;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

bool is_an_input(const std::string& path, const std::vector<std::string>& files) {
  struct stat target {};
  if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  for (const auto& file : files) {
    struct stat source {};
    if (stat_file(file, source) == 0 && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino)
      return true;
  }
  return false;
}

}  // namespace vuk::cli
