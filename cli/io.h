// Input and output files of the tool: the buffer that carries converted bytes to a file
// descriptor, the replacement of an output file that never leaves it half-written, and the
// facts about files that the tool checks before it converts.
#ifndef VUK_CLI_IO_H
#define VUK_CLI_IO_H

#include <sys/stat.h>
#include <sys/uio.h>

#include "cli/messages.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace vuk::cli {

extern const char* const VC_STDIN_NAME;

class line_end_writer;

// Memory for a run's buffers, mapped as one region: only the pages touched take memory (nothing
// clears it by hand). With huge_pages, in huge pages where the system gives them (one page fault
// for every 2 MiB touched, where pages of 4 KiB cost 512, but each takes its 2 MiB whole).
class mapped_bytes {
public:
  mapped_bytes() = default;
  explicit mapped_bytes(std::size_t size, bool huge_pages = true);  // throws std::bad_alloc
  mapped_bytes(const mapped_bytes&) = delete;
  mapped_bytes& operator=(const mapped_bytes&) = delete;
  mapped_bytes(mapped_bytes&& other) noexcept;
  mapped_bytes& operator=(mapped_bytes&& other) noexcept;
  ~mapped_bytes();

  std::uint8_t* get() const { return bytes_; }

private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

// The converted bytes on their way to a file descriptor, which stays the caller's. The
// conversion writes straight into the buffer, or bytes converted elsewhere are placed in it
// where they stand (place(): written from there, with writev, and not copied); either way
// they take the buffer's room, so the output is written out at the same places. hand_off()
// writes it out or, with a writing
// thread, queues it for the thread while the conversion goes on in the next buffer of a ring of
// the same size (each is still written by a write of its own, as without the thread); flush()
// writes everything and waits. A write error is told (on the caller's thread) when it is found,
// by hand_off(), sync() or flush(); nothing after it is written, and every later call fails at
// once, so it is told once. A reader that closed its end of a pipe is no error to report:
// pipe_closed() tells it apart.
class output_buffer {
public:
  // threaded: written on a thread of its own, while the conversion goes on.
  output_buffer(int fd, std::string name, std::size_t capacity, bool threaded = false);
  output_buffer(const output_buffer&) = delete;
  output_buffer& operator=(const output_buffer&) = delete;
  ~output_buffer();

  std::uint8_t*& pos() { return pos_; }
  std::size_t& room() { return room_; }
  bool empty() const { return room_ == capacity_; }
  // The n bytes at `offset` in `bytes` follow what the buffer holds, taking n of its room;
  // `bytes` is kept until they are written.
  void place(const std::shared_ptr<const std::uint8_t[]>& bytes, std::size_t offset, std::size_t n);

  // Hands the buffer to the writing thread, once a buffer of the ring is free; false when a
  // write has failed. The thread is woken once half the ring waits for it, or at once when
  // `now` (output that a reader may be waiting for). Such output before anything was handed off
  // is written here instead, and the thread starts with the next hand-off: the whole output of a
  // small input takes no thread.
  bool hand_off(bool now = false);
  // Waits until everything handed off is written; false when a write has failed.
  bool sync();
  // hand_off() and sync().
  bool flush();
  bool pipe_closed() const { return pipe_closed_; }
  // The time hand-offs waited for the writing thread to free a buffer of the ring, while the
  // writing set the pace.
  std::chrono::nanoseconds waited() const { return waited_; }
  // The writing thread's pace so far: the time it spent writing and the bytes it wrote (both
  // zero before it has written anything).
  struct pace {
    std::chrono::nanoseconds busy{0};
    std::uint64_t bytes = 0;
  };
  pace writing_pace();
  // The output is a new regular file that is synced before it is put in place: its disk writes
  // are started as it is written (call before anything is written).
  void write_back_early();
  // --eol: every line end written is rewritten (call before anything is written).
  void rewrite_line_ends(std::unique_ptr<line_end_writer> writer);
  // The output of one input ends here; the next input's begins (for the line ends).
  void input_ends();

private:
  void write_handed();  // the writing thread
  // Tells a write error found so far (under the lock); false after one.
  bool no_write_error();
  void take_chunk(std::size_t i);
  // Ends the stretch written into the current chunk's own bytes since the last one.
  void close_run();
  int write_chunk(std::size_t i);

  // What one write puts out: stretches of the chunk's own bytes and of bytes placed, in order.
  struct chunk {
    std::uint8_t* bytes = nullptr;  // capacity_ bytes of region_
    std::vector<struct iovec> parts;
    std::vector<std::shared_ptr<const std::uint8_t[]>> kept;  // what parts point into
  };

  int fd_;
  std::string name_;
  std::size_t capacity_;
  // One, or the ring with a writing thread, all in one region.
  std::vector<chunk> chunks_;
  mapped_bytes region_;
  std::size_t current_ = 0;
  std::uint8_t* run_start_;  // the chunk's own bytes from here to pos_ are not in parts yet
  std::uint8_t* pos_;
  std::size_t room_;
  bool failed_ = false;
  bool pipe_closed_ = false;
  // With write_back_early(), on the thread that writes: where the output began in the file,
  // the bytes written and those whose writing to disk was started.
  bool write_back_ = false;
  off_t write_back_start_ = 0;
  std::uint64_t written_bytes_ = 0;
  std::uint64_t sent_to_disk_ = 0;

  // --eol: the writer, and the bytes of a chunk rewritten.
  std::unique_ptr<line_end_writer> eol_;
  std::vector<std::uint8_t> rewritten_;

  bool threaded_;
  bool wrote_in_place_ = false;         // a hand-off was written on the caller's thread
  std::chrono::nanoseconds waited_{0};  // on the caller's thread
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable handed_, written_;
  // Under mutex_: buffers handed to the thread and written by it (or passed after an error);
  // whether the thread sleeps.
  std::uint64_t handed_count_ = 0;
  std::uint64_t written_count_ = 0;
  int write_errno_ = 0;
  bool writer_asleep_ = false;
  bool stopping_ = false;
  pace pace_;
};

// Told of the blocks a block_reader reads ahead, on a reading thread, as each is read; each
// stays where it is until the caller has taken it and the block after it.
class read_ahead_observer {
public:
  virtual void block_read(const std::uint8_t* data, std::size_t size) = 0;
  // The reader and every block it gave, read ahead or not, go away (on the caller's thread).
  virtual void blocks_gone() = 0;

protected:
  ~read_ahead_observer() = default;
};

// The blocks of one input as the conversion takes them. Read ahead, a regular file is read by a
// thread of its own into a ring of buffers while the caller converts the block it took (one
// core's copy outruns one converter; for an observer that converts on threads of its own, by
// two, each reading whole blocks at their place in the file); anything else (a pipe, a
// terminal) is read when a block is asked for, so the tool never waits on more input than it
// converts. The newlines of a block are counted as it is read, except in a regular file: there
// they are counted only when a message asks, from the file.
//
// Waking a sleeping thread costs the waker a system call (and on a virtual machine an exit to
// the host): each reading thread waits on a condition of its own, woken only once its wait is
// over. It reads a block as soon as the block's slot is free, not later: under -j the threads
// that convert take a block's pieces as soon as it is read.
class block_reader {
public:
  // Bytes before each block that the caller may fill (a character carried over).
  static constexpr std::size_t VC_CARRY_ROOM = 16;
  // Blocks in the ring when reading ahead: the caller's, those being read and those read.
  static constexpr std::size_t VC_BLOCKS_AHEAD = 6;
  // Reading threads for an observer's threads.
  static constexpr std::size_t VC_READING_THREADS = 2;

  struct block {
    std::uint8_t* data = nullptr;  // VC_CARRY_ROOM writable bytes precede it
    std::size_t size = 0;          // 0: the end of the input
    int error = 0;                 // the errno of a failed read
    newlines lines;
    bool counted = false;  // whether `lines` holds the count
  };

  // ahead: a regular file larger than a block is read ahead, on threads, and each block read
  // is told to `observer`, in order, when there is one. `head`: bytes already read from fd (to
  // guess its code set), given first; it stays the caller's.
  block_reader(int fd, std::size_t block_size, bool ahead, read_ahead_observer* observer = nullptr,
               std::span<const std::uint8_t> head = {});
  block_reader(const block_reader&) = delete;
  block_reader& operator=(const block_reader&) = delete;
  // Leaves a file read ahead at the end of the blocks taken.
  ~block_reader();

  // The next block; the one before it is given back. After the end or an error, no more.
  const block& next();

private:
  struct slot {
    std::uint8_t* bytes = nullptr;  // VC_CARRY_ROOM + block_size_ bytes of region_
    block read;
    std::uint64_t number = 0;  // of the block it holds, or holds next when not full
    bool full = false;
  };
  enum class reader_state { reading, waits_for_room, waits_for_turn };
  struct reading_thread {
    std::thread thread;
    std::condition_variable wake;
    reader_state state = reader_state::reading;  // under mutex_
    std::uint64_t number = 0;                    // the block it reads or waits to read
  };
  void read_into(slot& s);
  void read_at(slot& s, std::uint64_t number);
  void read_ahead(std::size_t first);  // a reading thread: blocks first, first + threads, ...
  // Whether the slot of block `number` is free for it (under mutex_).
  bool room_for(std::uint64_t number) const;
  // Wakes the reading threads whose wait is over (under mutex_).
  void wake_readers();

  int fd_;
  std::size_t block_size_;
  bool count_ = true;
  read_ahead_observer* observer_;
  std::span<const std::uint8_t> head_;  // what is left of it
  std::vector<slot> slots_;
  mapped_bytes region_;
  // Read ahead: where the input began, the block the caller takes next and the bytes it took.
  off_t start_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t bytes_taken_ = 0;
  std::size_t reader_count_ = 0;
  std::unique_ptr<reading_thread[]> readers_;
  std::mutex mutex_;
  std::condition_variable block_full_;
  // Under mutex_: the block whose turn it is to be told and handed on, and the last block (the
  // one that ends the input); blocks after it are not read. Whether the caller waits on a block.
  std::uint64_t turn_ = 0;
  std::uint64_t last_ = UINT64_MAX;
  bool caller_waits_ = false;
  bool stopping_ = false;
};

// An output file replaced as a whole. The bytes go to a temporary file in the file's directory
// that takes the old file's mode (and owner, where allowed); commit() renames it over the file,
// and until then, or when the run fails or a signal ends it, the old file stays as it was and
// the temporary is removed. A path that is not a regular file (a device, a pipe) is written in
// place: there is nothing to keep.
class file_replacement {
public:
  file_replacement() = default;
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;
  ~file_replacement() { discard(); }

  // False with the reason in `error`. A file that the user may not write is refused (EACCES),
  // as iconv refuses it, unless `force`: its directory would let it be replaced all the same.
  bool open(const std::string& path, std::string& error, bool force = false);
  int fd() const { return fd_; }
  // Whether a temporary stands in for the file (false for a device or pipe written in place).
  bool replacing() const { return !temp_.empty(); }
  // Whether the file existed before.
  bool existed() const { return existed_; }
  // Gives the new file the old one's access and modification times.
  void keep_times(const struct stat& old) {
    times_[0] = old.st_atim;
    times_[1] = old.st_mtim;
    keep_ = true;
  }
  // The run's last output: once it is put in place, a signal no longer ends the tool (whose exit
  // status would say that it was not), and the run ends as it is.
  void ends_run() { last_ = true; }
  // Puts the new file in place; false with the reason in `error`.
  bool commit(std::string& error);
  void discard();

private:
  std::string path_;
  std::string temp_;
  int fd_ = -1;
  bool existed_ = false;
  bool keep_ = false;
  bool last_ = false;
  struct timespec times_[2]{};
};

// Which of the standard descriptors were closed when the tool started.
struct closed_descriptors {
  bool input = false, output = false, error = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, the wrong way round (input
// for writing, output for reading): no file the tool opens takes its number and is read or
// written as standard input, output or error, and each read or write of it still fails with
// EBADF, as on the closed descriptor. False when /dev/null cannot be opened.
bool fill_closed_descriptors(closed_descriptors& closed);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not ignored when the tool started) are taken by a
// thread of their own: it removes a pending temporary file, says so, and ends the tool by the
// signal; after the run's last output was put in place they end nothing. SIGXFSZ and SIGPIPE
// become write errors (EFBIG, EPIPE) that the tool reports or, for a closed pipe, ends on
// quietly. Call before any other thread is started.
void install_signal_handlers();

// Ends the process as a closed pipe ends iconv or cat: by SIGPIPE, with nothing said.
[[noreturn]] void end_by_closed_pipe();

// The sum of the sizes of the inputs when all are regular files, else 0 (unknown).
std::uint64_t total_input_size(const std::vector<std::string>& files);

// The input among `files` ("-" is standard input) that is the same regular file as the open
// descriptor `fd`, or null.
const std::string* input_same_as(int fd, const std::vector<std::string>& files);

// The same for a path; null also when the path does not exist.
const std::string* input_same_as(const std::string& path, const std::vector<std::string>& files);

// Whether writing to the two paths would write one regular file: the same device and inode, or,
// for a path that does not exist yet, the same name in the same directory (symbolic links
// followed).
bool same_file(const std::string& a, const std::string& b);

// Whether the path is the regular file that the open descriptor `fd` writes.
bool same_file(const std::string& path, int fd);

}  // namespace vuk::cli

#endif
