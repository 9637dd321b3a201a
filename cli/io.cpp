#include "cli/io.h"

#include "cli/habits.h"

#include "cli/messages.h"
#include "cli/progress.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace vuk::cli {

const char* const VC_STDIN_NAME = "(standard input)";

mapped_bytes::mapped_bytes(std::size_t size, bool huge_pages) {
  // A region of a huge page or more starts on a huge page's boundary (2 MiB on x86-64), so that
  // its huge pages lie whole in it.
  constexpr std::size_t huge = 2 << 20;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  size_ = (std::max<std::size_t>(size, 1) + page - 1) / page * page;
  const std::size_t slack = huge_pages && size_ >= huge ? huge : 0;
  // Small pages are taken at once, in one call, not one fault at a time as they are first
  // written (the output's ring: each is written soon, and a conversion timed there would count
  // the faults).
  const int populate = huge_pages ? 0 : MAP_POPULATE;
  void* mapped = mmap(nullptr, size_ + slack, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = slack == 0 ? start : (start + huge - 1) / huge * huge;
  if (aligned != start) munmap(mapped, aligned - start);
  if (start + slack != aligned)
    munmap(reinterpret_cast<void*>(aligned + size_), start + slack - aligned);
  bytes_ = reinterpret_cast<std::uint8_t*>(aligned);
#ifdef MADV_HUGEPAGE
  if (slack != 0) madvise(bytes_, size_, MADV_HUGEPAGE);
#endif
}

mapped_bytes::mapped_bytes(mapped_bytes&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

mapped_bytes& mapped_bytes::operator=(mapped_bytes&& other) noexcept {
  std::swap(bytes_, other.bytes_);
  std::swap(size_, other.size_);
  return *this;
}

mapped_bytes::~mapped_bytes() {
  if (bytes_ != nullptr) munmap(bytes_, size_);
}

namespace {

// Writes the parts whole, in order, as one write of their bytes would (a short write goes on
// from where it stopped); 0, or the errno of the failed write. The parts are used up.
int write_all(int fd, std::vector<struct iovec>& parts) {
  for (std::size_t first = 0; first < parts.size();) {
    const int count = static_cast<int>(std::min<std::size_t>(IOV_MAX, parts.size() - first));
    const ssize_t w = writev(fd, parts.data() + first, count);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto n = static_cast<std::size_t>(w);
    for (; first < parts.size() && n >= parts[first].iov_len; ++first) n -= parts[first].iov_len;
    if (n != 0) {
      parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + n;
      parts[first].iov_len -= n;
    }
  }
  return 0;
}

// Output written ahead by the writing thread, at most, and in at most so many buffers.
constexpr std::size_t VC_WRITE_AHEAD = 4 << 20;
constexpr std::size_t VC_MAX_CHUNKS = 64;
// Output written between requests that the disk write it.
constexpr std::uint64_t VC_WRITE_BACK_STEP = 8 << 20;

// Tells a thread that waits on `wake` to stop, and waits until it has.
void stop_thread(std::thread& thread, std::mutex& mutex, bool& stopping,
                 std::condition_variable& wake) {
  if (!thread.joinable()) return;
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
}

}  // namespace

output_buffer::output_buffer(int fd, std::string name, std::size_t capacity, bool threaded)
    : fd_(fd), name_(std::move(name)), capacity_(capacity),
      chunks_(threaded ? std::clamp<std::size_t>(VC_WRITE_AHEAD / capacity, 2, VC_MAX_CHUNKS) : 1),
      // Not in huge pages: under -j the output's bytes are mostly placed, written from where
      // they stand, and its own buffers are hardly touched (a huge page takes its memory whole).
      region_(chunks_.size() * capacity, false), threaded_(threaded) {
  for (std::size_t i = 0; i < chunks_.size(); ++i) chunks_[i].bytes = region_.get() + i * capacity;
  take_chunk(0);
}

output_buffer::~output_buffer() { stop_thread(writer_, mutex_, stopping_, handed_); }

void output_buffer::take_chunk(std::size_t i) {
  current_ = i;
  chunk& c = chunks_[i];
  c.parts.clear();
  c.kept.clear();
  run_start_ = pos_ = c.bytes;
  room_ = capacity_;
}

void output_buffer::close_run() {
  if (pos_ != run_start_)
    chunks_[current_].parts.push_back({run_start_, static_cast<std::size_t>(pos_ - run_start_)});
  run_start_ = pos_;
}

void output_buffer::place(const std::shared_ptr<const std::uint8_t[]>& bytes, std::size_t offset,
                          std::size_t n) {
  if (n == 0) return;
  close_run();
  chunk& c = chunks_[current_];
  const std::uint8_t* from = bytes.get() + offset;
  // The stretches of one piece follow each other: they go out as one part. (writev only reads
  // what a part points to.)
  const auto part_end = [](const struct iovec& part) {
    return static_cast<const std::uint8_t*>(part.iov_base) + part.iov_len;
  };
  if (!c.parts.empty() && part_end(c.parts.back()) == from)
    c.parts.back().iov_len += n;
  else
    c.parts.push_back({const_cast<std::uint8_t*>(from), n});
  if (c.kept.empty() || c.kept.back() != bytes) c.kept.push_back(bytes);
  room_ -= n;
}

void output_buffer::rewrite_line_ends(std::unique_ptr<line_end_writer> writer) {
  eol_ = std::move(writer);
}

void output_buffer::input_ends() {
  if (eol_ == nullptr) return;
  // An empty part with no bytes marks the place; writev passes over it.
  close_run();
  chunks_[current_].parts.push_back({nullptr, 0});
}

namespace {

// The chunk's line ends rewritten into one part of rewritten_.
void rewrite_parts(line_end_writer& eol, std::vector<struct iovec>& parts,
                   std::vector<std::uint8_t>& rewritten) {
  rewritten.clear();
  for (const auto& part : parts) {
    if (part.iov_base == nullptr) eol.next_input();
    eol.rewrite(static_cast<const std::uint8_t*>(part.iov_base), part.iov_len, rewritten);
  }
  parts.assign(1, {rewritten.data(), rewritten.size()});
}

}  // namespace

int output_buffer::write_chunk(std::size_t i) {
  if (eol_ != nullptr) rewrite_parts(*eol_, chunks_[i].parts, rewritten_);
  std::size_t n = 0;
  for (const auto& part : chunks_[i].parts) n += part.iov_len;
  const int error = write_all(fd_, chunks_[i].parts);
  if (error != 0 || !write_back_) return error;
  written_bytes_ += n;
#ifdef SYNC_FILE_RANGE_WRITE
  // Starts the disk's writing of what is written (not waiting for it), so that the sync before
  // the file is put in place finds little left to write.
  if (written_bytes_ - sent_to_disk_ >= VC_WRITE_BACK_STEP) {
    sync_file_range(fd_, write_back_start_ + static_cast<off_t>(sent_to_disk_),
                    static_cast<off_t>(written_bytes_ - sent_to_disk_), SYNC_FILE_RANGE_WRITE);
    sent_to_disk_ = written_bytes_;
  }
#endif
  return 0;
}

void output_buffer::write_back_early() {
  write_back_start_ = lseek(fd_, 0, SEEK_CUR);
  write_back_ = write_back_start_ >= 0;
}

void output_buffer::write_handed() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!stopping_ && written_count_ == handed_count_) {
      writer_asleep_ = true;
      handed_.wait(lock, [&] { return stopping_ || !writer_asleep_; });
    }
    if (written_count_ == handed_count_) {
      if (stopping_) return;
      continue;
    }
    const std::size_t i = written_count_ % chunks_.size();
    // After an error nothing more is written, as without the thread.
    if (write_errno_ == 0) {
      lock.unlock();
      const auto from = std::chrono::steady_clock::now();
      const int error = write_chunk(i);
      const auto took = std::chrono::steady_clock::now() - from;
      std::uint64_t n = 0;
      for (const auto& part : chunks_[i].parts) n += part.iov_len;
      lock.lock();
      write_errno_ = error;
      pace_.busy += took;
      pace_.bytes += n;
    }
    ++written_count_;
    // The caller waits only on a full ring or on everything written.
    if (handed_count_ - written_count_ == chunks_.size() - 1 || written_count_ == handed_count_)
      written_.notify_one();
  }
}

output_buffer::pace output_buffer::writing_pace() {
  std::lock_guard lock(mutex_);
  return pace_;
}

bool output_buffer::no_write_error() {
  if (write_errno_ != 0 && !failed_) {
    failed_ = true;
    pipe_closed_ = write_errno_ == EPIPE;
    if (!pipe_closed_)
      say("write error on " + printable(name_) + ": " + std::strerror(write_errno_));
  }
  return !failed_;
}

bool output_buffer::hand_off(bool now) {
  if (failed_) return false;
  if (empty()) return true;
  if (!threaded_) return flush();
  // Output that a reader may wait for, before anything was handed off: written here, as all of a
  // small input's output is, with no thread started for one write. The thread starts with the
  // next hand-off.
  if (now && !writer_.joinable() && !wrote_in_place_) {
    wrote_in_place_ = true;
    return flush();
  }
  if (!writer_.joinable()) writer_ = std::thread([this] { write_handed(); });
  std::size_t next = 0;
  {
    std::unique_lock lock(mutex_);
    if (!no_write_error()) return false;
    close_run();
    ++handed_count_;
    const std::uint64_t waiting = handed_count_ - written_count_;
    if (writer_asleep_ && (now || waiting >= (chunks_.size() + 1) / 2)) {
      writer_asleep_ = false;
      handed_.notify_one();
    }
    if (waiting == chunks_.size()) {
      const auto from = std::chrono::steady_clock::now();
      if (writer_asleep_) {
        writer_asleep_ = false;
        handed_.notify_one();
      }
      written_.wait(lock, [&] { return handed_count_ - written_count_ < chunks_.size(); });
      waited_ += std::chrono::steady_clock::now() - from;
    }
    next = handed_count_ % chunks_.size();
  }
  take_chunk(next);
  return true;
}

bool output_buffer::sync() {
  if (failed_ || !writer_.joinable()) return !failed_;
  std::unique_lock lock(mutex_);
  if (written_count_ != handed_count_ && writer_asleep_) {
    writer_asleep_ = false;
    handed_.notify_one();
  }
  written_.wait(lock, [&] { return written_count_ == handed_count_; });
  return no_write_error();
}

bool output_buffer::flush() {
  if (failed_ || writer_.joinable()) return hand_off(true) && sync();
  // Without a writing thread, or before it is needed, the bytes are written here.
  close_run();
  write_errno_ = write_chunk(current_);
  take_chunk(current_);
  std::lock_guard lock(mutex_);
  return no_write_error();
}

block_reader::block_reader(int fd, std::size_t block_size, bool ahead,
                           read_ahead_observer* observer, std::span<const std::uint8_t> head)
    : fd_(fd), block_size_(block_size), observer_(observer), head_(head) {
  struct stat st {};
  // A head is read from what cannot be read again (a regular file is read again instead).
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && head.empty();
  count_ = !regular;
  start_ = regular ? lseek(fd, 0, SEEK_CUR) : -1;
  const bool reads_ahead =
      ahead && start_ >= 0 && static_cast<std::uint64_t>(st.st_size) > block_size;
  slots_.resize(reads_ahead ? VC_BLOCKS_AHEAD : 1);
  // The blocks start half a page off the page offsets where the output's buffers start: a load
  // and a store whose addresses agree in their low 12 bits are taken for one another by the
  // processor until the store's address is known (4K aliasing), and a conversion writes the
  // output about as far into its buffer as it reads the input.
  constexpr std::size_t skew = 2048;
  const std::size_t slot_size = VC_CARRY_ROOM + block_size;
  region_ = mapped_bytes(skew + slots_.size() * slot_size);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    slots_[i].bytes = region_.get() + skew + i * slot_size;
    slots_[i].number = i;
  }
  if (!reads_ahead) return;
  reader_count_ = observer != nullptr ? VC_READING_THREADS : 1;
  readers_ = std::make_unique<reading_thread[]>(reader_count_);
  for (std::size_t t = 0; t < reader_count_; ++t) {
    readers_[t].number = t;
    readers_[t].thread = std::thread([this, t] { read_ahead(t); });
  }
}

block_reader::~block_reader() {
  if (reader_count_ != 0) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    for (std::size_t t = 0; t < reader_count_; ++t) readers_[t].wake.notify_one();
    for (std::size_t t = 0; t < reader_count_; ++t) readers_[t].thread.join();
    lseek(fd_, start_ + static_cast<off_t>(bytes_taken_), SEEK_SET);
  }
  // A block the caller took may be converting still, read ahead or not.
  if (observer_ != nullptr) observer_->blocks_gone();
}

void block_reader::read_into(slot& s) {
  s.read = {};
  s.read.data = s.bytes + VC_CARRY_ROOM;
  if (!head_.empty()) {
    s.read.size = std::min(head_.size(), block_size_);
    std::memcpy(s.read.data, head_.data(), s.read.size);
    head_ = head_.subspan(s.read.size);
    s.read.lines = count_newlines(s.read.data, s.read.size);
    s.read.counted = true;
    return;
  }
  ssize_t got = 0;
  while ((got = read(fd_, s.read.data, block_size_)) < 0 && errno == EINTR) {
  }
  if (got < 0) {
    s.read.error = errno;
    return;
  }
  s.read.size = static_cast<std::size_t>(got);
  if (count_) s.read.lines = count_newlines(s.read.data, s.read.size);
  s.read.counted = count_;
}

void block_reader::read_at(slot& s, std::uint64_t number) {
  s.read = {};
  s.read.data = s.bytes + VC_CARRY_ROOM;
  const off_t at = start_ + static_cast<off_t>(number * block_size_);
  while (s.read.size < block_size_) {
    const ssize_t got = pread(fd_, s.read.data + s.read.size, block_size_ - s.read.size,
                              at + static_cast<off_t>(s.read.size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) s.read.error = errno;
    if (got <= 0) return;
    s.read.size += static_cast<std::size_t>(got);
  }
}

bool block_reader::room_for(std::uint64_t number) const {
  return slots_[number % slots_.size()].number == number;
}

void block_reader::wake_readers() {
  for (std::size_t t = 0; t < reader_count_; ++t) {
    reading_thread& r = readers_[t];
    if ((r.state == reader_state::waits_for_room && room_for(r.number)) ||
        (r.state == reader_state::waits_for_turn && turn_ == r.number)) {
      r.state = reader_state::reading;
      r.wake.notify_one();
    }
  }
}

void block_reader::read_ahead(std::size_t first) {
  reading_thread& me = readers_[first];
  for (std::uint64_t number = first;; number += reader_count_) {
    slot& s = slots_[number % slots_.size()];
    {
      std::unique_lock lock(mutex_);
      me.number = number;
      // The state is set again before each wait: a waker sets it to reading, and the wait may
      // be over for it but not for this thread by the time it runs (another thread gave the
      // caller its block meanwhile).
      while (!stopping_ && number <= last_ && !room_for(number)) {
        me.state = reader_state::waits_for_room;
        me.wake.wait(lock);
      }
      me.state = reader_state::reading;
      if (stopping_ || number > last_) return;
    }
    // No one else touches a slot that waits for this block.
    read_at(s, number);
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && turn_ != number) {
        me.state = reader_state::waits_for_turn;
        me.wake.wait(lock);
      }
      me.state = reader_state::reading;
      if (stopping_ || number > last_) return;
      // A short block ends the input: what a later block holds was read after the file was
      // cut short, or past the end, and follows no byte read before it.
      if (number == last_) s.read = {s.read.data, 0, 0, {}, false};
      if (s.read.size == 0 || s.read.error != 0)
        last_ = number;
      else if (s.read.size < block_size_)
        last_ = number + 1;
    }
    // Told in order: the turn passes on only after.
    if (s.read.size != 0 && s.read.error == 0 && observer_ != nullptr)
      observer_->block_read(s.read.data, s.read.size);
    {
      std::lock_guard lock(mutex_);
      s.full = true;
      ++turn_;
      // A thread waiting for room past the end now ends.
      if (last_ != UINT64_MAX)
        for (std::size_t t = 0; t < reader_count_; ++t)
          if (readers_[t].state == reader_state::waits_for_room && readers_[t].number > last_)
            readers_[t].wake.notify_one();
      wake_readers();
      if (caller_waits_) block_full_.notify_one();
    }
  }
}

const block_reader::block& block_reader::next() {
  if (reader_count_ == 0) {
    read_into(slots_[0]);
    return slots_[0].read;
  }
  std::unique_lock lock(mutex_);
  if (taken_ != 0) {
    slot& given_back = slots_[(taken_ - 1) % slots_.size()];
    given_back.full = false;
    given_back.number += slots_.size();
  }
  slot& s = slots_[taken_ % slots_.size()];
  if (!s.full) {
    caller_waits_ = true;
    wake_readers();
    block_full_.wait(lock, [&] { return s.full; });
    caller_waits_ = false;
  } else if (taken_ != 0) {
    wake_readers();
  }
  ++taken_;
  bytes_taken_ += s.read.size;
  return s.read;
}

namespace {

// What a signal that ends the tool finds to undo, under `mutex`: the temporary file of each
// replacement under way (one, but under -r -j), the file it replaces (as shown) and whether that
// existed; whether the run's last output is in place. Never destroyed: the thread that waits for
// signals may read it while the process exits.
struct pending_replacement {
  std::string temp, target;
  bool existed = false;
};

struct ending_state {
  std::mutex mutex;
  std::vector<pending_replacement> pending;
  bool done = false;
  sigset_t signals{};  // those that the waiting thread takes (none before it is started)
  std::atomic<bool> taken{false};  // one of them was taken, and the thread waits for the lock

  void forget(const std::string& temp) {
    std::erase_if(pending, [&temp](const pending_replacement& p) { return p.temp == temp; });
  }
};

ending_state& ending() {
  static ending_state* const state = new ending_state;
  return *state;
}

const char* signal_name(int sig) {
  switch (sig) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "SIGQUIT";
  }
}

// The thread that takes the signals that end the tool. It keeps the state's lock to the end, so
// that nothing is renamed after the temporary file is removed.
void end_on_signals(sigset_t set) {
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    ending_state& state = ending();
    state.taken.store(true);
    std::unique_lock lock(state.mutex);
    if (state.done) continue;  // too late to undo anything: the run ends as it is
    std::string message = std::string("ended by ") + signal_name(sig);
    for (const pending_replacement& p : state.pending) {
      unlink(p.temp.c_str());
      message += "; " + p.target + (p.existed ? " is left as it was" : " was not created");
    }
    std::fprintf(stderr, "%svukconv: %s\n", progress_meter::line_open() ? "\n" : "",
                 message.c_str());
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    std::_Exit(128 + sig);
  }
}

// Read once, before any thread could create a file while it is 0: the tool never changes it.
mode_t current_umask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

int stat_file(const std::string& file, struct stat& st) {
  return file == "-" ? fstat(STDIN_FILENO, &st) : stat(file.c_str(), &st);
}

const std::string* input_same_as(const struct stat& target, const std::vector<std::string>& files) {
  if (!S_ISREG(target.st_mode)) return nullptr;
  for (const auto& file : files) {
    struct stat source {};
    if (stat_file(file, source) == 0 && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino)
      return &file;
  }
  return nullptr;
}

}  // namespace

bool file_replacement::open(const std::string& path, std::string& error, bool force) {
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  existed_ = exists;
  if (exists && !S_ISREG(old.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) error = std::strerror(errno);
    return fd_ >= 0;
  }
  // A file the user may not write is not replaced unasked, though its directory would allow it.
  if (exists && !force && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    const int denied = errno;
    error = std::strerror(denied);
    if (denied == EACCES) error += " (--force replaces it all the same)";
    return false;
  }
  // Through a symbolic link the file it names is replaced, and the link stays.
  path_ = path;
  if (exists) {
    char* real = realpath(path.c_str(), nullptr);
    if (real != nullptr) path_ = real;
    std::free(real);
  }
  const std::size_t slash = path_.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string temp = dir + "." + base + ".vukconv-XXXXXX";
  if (temp.size() > PATH_MAX) {
    error = std::strerror(ENAMETOOLONG);
    return false;
  }
  // The name is filled in by mkostemp; a signal waits until it can find the file.
  int open_errno = 0;
  {
    ending_state& state = ending();
    std::lock_guard lock(state.mutex);
    fd_ = mkostemp(temp.data(), O_CLOEXEC);
    open_errno = errno;
    if (fd_ >= 0) {
      state.pending.push_back({temp, printable(path), exists});
    }
  }
  if (fd_ < 0) {
    error = std::strerror(open_errno);
    // The file itself may be written, but it is replaced by a new one beside it.
    const std::string folder = slash == 0 ? "/" : dir.empty() ? "." : dir.substr(0, slash);
    if (exists && (open_errno == EACCES || open_errno == EPERM))
      error += ": its directory " + printable(folder) +
               " cannot hold the temporary file that replaces it; make the directory writable, "
               "or write the output elsewhere and copy it over";
    return false;
  }
  temp_ = temp;
  const mode_t mode = exists ? old.st_mode & 07777 : 0666 & ~current_umask();
  // Another owner is kept where the system allows it; else the set-id bits are not handed on.
  bool owner_kept = !exists || fchown(fd_, old.st_uid, old.st_gid) == 0 ||
                    (old.st_uid == geteuid() && old.st_gid == getegid());
  if (fchmod(fd_, owner_kept ? mode : mode & 0777) != 0) {
    error = std::strerror(errno);
    discard();
    return false;
  }
  return true;
}

bool file_replacement::commit(std::string& error) {
  if (fd_ < 0) return true;
  bool ok = true;
  if (temp_.empty()) {  // written in place
    ok = ::close(fd_) == 0;
    if (!ok) error = std::strerror(errno);
    fd_ = -1;
    return ok;
  }
  if ((keep_ && futimens(fd_, times_) != 0) || fsync(fd_) != 0) ok = false;
  if (!ok) error = std::strerror(errno);
  if (::close(fd_) != 0 && ok) {
    error = std::strerror(errno);
    ok = false;
  }
  fd_ = -1;
  if (ok) {
    ending_state& state = ending();
    std::unique_lock lock(state.mutex);
    if (last_) {
      // A signal that came before the run's last output is put in place ends the run, however
      // late the thread that takes it is: it finds this file still to remove.
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      bool ending_now = state.taken.load();
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ending_now = ending_now ||
                     (sigismember(&state.signals, sig) == 1 && sigismember(&pending, sig) == 1);
      if (ending_now) {
        lock.unlock();
        for (;;) pause();
      }
    }
    state.forget(temp_);
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
      error = std::strerror(errno);
      ok = false;
      unlink(temp_.c_str());
    } else if (last_) {
      state.done = true;
    }
    temp_.clear();
    return ok;
  }
  discard();
  return false;
}

void file_replacement::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ending_state& state = ending();
    std::lock_guard lock(state.mutex);
    state.forget(temp_);
    unlink(temp_.c_str());
    temp_.clear();
  }
}

bool fill_closed_descriptors(closed_descriptors& closed) {
  bool* const flags[] = {&closed.input, &closed.output, &closed.error};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // The lowest free number: this one, since those below it are open.
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (null != fd) {
      if (null >= 0) ::close(null);
      return false;
    }
  }
  return true;
}

void install_signal_handlers() {
  // Blocked on every thread, which each inherit it, and taken by one that waits for them: the
  // state it reads is then kept under a lock, where a handler could only read what is
  // async-signal-safe. A signal ignored from the start (nohup) stays ignored.
  sigset_t ending_signals;
  sigemptyset(&ending_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
      sigaddset(&ending_signals, sig);
  }
  pthread_sigmask(SIG_BLOCK, &ending_signals, nullptr);
  try {
    std::thread([ending_signals] { end_on_signals(ending_signals); }).detach();
    const std::lock_guard lock(ending().mutex);
    ending().signals = ending_signals;
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_UNBLOCK, &ending_signals, nullptr);  // they end the tool as they would
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void end_by_closed_pipe() {
  std::signal(SIGPIPE, SIG_DFL);
  raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
}

std::uint64_t total_input_size(const std::vector<std::string>& files) {
  std::uint64_t total = 0;
  for (const auto& f : files) {
    struct stat st {};
    if (stat_file(f, st) != 0 || !S_ISREG(st.st_mode)) return 0;
    total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

const std::string* input_same_as(int fd, const std::vector<std::string>& files) {
  struct stat target {};
  return fstat(fd, &target) == 0 ? input_same_as(target, files) : nullptr;
}

const std::string* input_same_as(const std::string& path, const std::vector<std::string>& files) {
  struct stat target {};
  return stat(path.c_str(), &target) == 0 ? input_same_as(target, files) : nullptr;
}

namespace {

// Where a write to `path` lands: the regular file's device and inode, or for a file still to be
// created its directory's and its name.
struct landing {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;  // empty for an existing file
  bool known = false;
};

landing landing_of(std::string path) {
  // A dangling symbolic link creates the file it names: follow the chain by hand (realpath
  // resolves only what exists), as far as the system itself would.
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    // A device or pipe is written in place, and keeps nothing two writers could destroy.
    if (stat(path.c_str(), &st) == 0) return {st.st_dev, st.st_ino, {}, S_ISREG(st.st_mode)};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n <= 0) return {};
    target.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    path = target[0] == '/' || slash == std::string::npos ? target
                                                          : path.substr(0, slash + 1) + target;
  }
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, slash == std::string::npos ? path : path.substr(slash + 1), true};
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  const landing x = landing_of(a), y = landing_of(b);
  return x.known && y.known && x.dev == y.dev && x.ino == y.ino && x.name == y.name;
}

bool same_file(const std::string& path, int fd) {
  struct stat file {
  }, target{};
  return fstat(fd, &target) == 0 && S_ISREG(target.st_mode) && stat(path.c_str(), &file) == 0 &&
         file.st_dev == target.st_dev && file.st_ino == target.st_ino;
}

}  // namespace vuk::cli
