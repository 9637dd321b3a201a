// Input and output files of the tool: the buffer that carries converted bytes to a file
// descriptor, and the facts about files that the tool checks before converting.
#ifndef VUK_CLI_IO_H
#define VUK_CLI_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vuk::cli {

extern const char* const VC_STDIN_NAME;

// The converted bytes on their way to a file descriptor. The conversion writes straight into the
// buffer; flush() empties it. After a failed write every later flush fails at once, so a write
// error is reported once.
class output_buffer {
public:
  output_buffer(int fd, std::string name, std::size_t capacity);

  std::uint8_t*& pos() { return pos_; }
  std::size_t& room() { return room_; }
  bool empty() const { return pos_ == data_.data(); }

  bool flush();
  // Flushes and closes the descriptor (standard output stays open).
  bool close();

private:
  int fd_;
  std::string name_;
  std::vector<std::uint8_t> data_;
  std::uint8_t* pos_;
  std::size_t room_;
  bool failed_ = false;
};

// The sum of the sizes of the inputs when all are regular files, else 0 (unknown).
std::uint64_t total_input_size(const std::vector<std::string>& files);

// Whether the regular file `path` is one of the inputs ("-" is standard input).
bool is_an_input(const std::string& path, const std::vector<std::string>& files);

}  // namespace vuk::cli

#endif
