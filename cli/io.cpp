#include "cli/io.h"

#include "cli/messages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vuk::cli {

const char* const VC_STDIN_NAME = "(standard input)";

namespace {

// Writes [p, p + n) whole; 0, or the errno of the failed write.
int write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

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
    : fd_(fd), name_(std::move(name)), data_{std::vector<std::uint8_t>(capacity), {}},
      pos_(data_[0].data()), room_(capacity), threaded_(threaded) {}

output_buffer::~output_buffer() { stop_thread(writer_, mutex_, stopping_, handed_); }

void output_buffer::write_handed() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_.wait(lock, [&] { return stopping_ || handed_data_ != nullptr; });
    if (handed_data_ == nullptr) return;
    const std::uint8_t* p = handed_data_;
    const std::size_t n = handed_size_;
    lock.unlock();
    const int error = write_all(fd_, p, n);
    lock.lock();
    write_errno_ = error;
    handed_data_ = nullptr;
    written_.notify_one();
  }
}

bool output_buffer::written_so_far(std::unique_lock<std::mutex>& lock) {
  written_.wait(lock, [&] { return handed_data_ == nullptr; });
  if (write_errno_ != 0 && !failed_) {
    failed_ = true;
    pipe_closed_ = write_errno_ == EPIPE;
    if (!pipe_closed_)
      say("write error on " + printable(name_) + ": " + std::strerror(write_errno_));
  }
  return !failed_;
}

bool output_buffer::hand_off() {
  if (failed_) return false;
  std::uint8_t* start = data_[current_].data();
  if (pos_ == start) return true;
  if (!threaded_) return flush();
  if (!writer_.joinable()) writer_ = std::thread([this] { write_handed(); });
  {
    std::unique_lock lock(mutex_);
    if (!written_so_far(lock)) return false;
    handed_data_ = start;
    handed_size_ = static_cast<std::size_t>(pos_ - start);
  }
  handed_.notify_one();
  current_ ^= 1;
  data_[current_].resize(data_[current_ ^ 1].size());
  pos_ = data_[current_].data();
  room_ = data_[current_].size();
  return true;
}

bool output_buffer::sync() {
  if (failed_ || !writer_.joinable()) return !failed_;
  std::unique_lock lock(mutex_);
  return written_so_far(lock);
}

bool output_buffer::flush() {
  if (failed_ || writer_.joinable()) return hand_off() && sync();
  // Without a writing thread, or before it is needed, the bytes are written here.
  std::uint8_t* start = data_[current_].data();
  write_errno_ = write_all(fd_, start, static_cast<std::size_t>(pos_ - start));
  pos_ = start;
  room_ = data_[current_].size();
  std::unique_lock lock(mutex_);
  return written_so_far(lock);
}

block_reader::block_reader(int fd, std::size_t block_size, bool ahead)
    : fd_(fd), block_size_(block_size) {
  slots_[0].bytes.resize(VC_CARRY_ROOM + block_size);
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  count_ = !regular;
  if (!ahead || !regular || static_cast<std::uint64_t>(st.st_size) <= block_size) return;
  count_ = true;
  slots_[1].bytes.resize(VC_CARRY_ROOM + block_size);
  reader_ = std::thread([this] { read_ahead(); });
}

block_reader::~block_reader() { stop_thread(reader_, mutex_, stopping_, changed_); }

void block_reader::read_into(slot& s) {
  s.read = {};
  s.read.data = s.bytes.data() + VC_CARRY_ROOM;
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

void block_reader::read_ahead() {
  for (int i = 0;; i ^= 1) {
    slot& s = slots_[i];
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !s.full; });
      if (stopping_) return;
    }
    // The caller does not touch a slot that is not full.
    read_into(s);
    const bool last = s.read.size == 0 || s.read.error != 0;
    {
      std::lock_guard lock(mutex_);
      s.full = true;
    }
    changed_.notify_all();
    if (last) return;
  }
}

const block_reader::block& block_reader::next() {
  if (!reader_.joinable()) {
    read_into(slots_[0]);
    return slots_[0].read;
  }
  const int wanted = taken_ < 0 ? 0 : taken_ ^ 1;
  std::unique_lock lock(mutex_);
  if (taken_ >= 0) {
    slots_[taken_].full = false;
    changed_.notify_all();
  }
  changed_.wait(lock, [&] { return slots_[wanted].full; });
  taken_ = wanted;
  return slots_[wanted].read;
}

namespace {

// The temporary file a signal handler removes: set before the file is created, cleared before
// it is renamed or removed. Only async-signal-safe calls touch it in the handler.
char pending_temp[PATH_MAX + 1];
volatile std::sig_atomic_t temp_pending = 0;

extern "C" void remove_temp_and_end(int sig) {
  if (temp_pending != 0) unlink(pending_temp);
  std::signal(sig, SIG_DFL);
  raise(sig);
}

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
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

bool file_replacement::open(const std::string& path, std::string& error) {
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) error = std::strerror(errno);
    return fd_ >= 0;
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
  // The name is filled in by mkostemp; signals wait until the handler can find the file.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
  fd_ = mkostemp(pending_temp, O_CLOEXEC);
  const int open_errno = errno;
  temp_pending = fd_ >= 0 ? 1 : 0;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fd_ < 0) {
    error = std::strerror(open_errno);
    return false;
  }
  temp_ = pending_temp;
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
    temp_pending = 0;
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
      error = std::strerror(errno);
      ok = false;
      unlink(temp_.c_str());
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
    temp_pending = 0;
    unlink(temp_.c_str());
    temp_.clear();
  }
}

void install_signal_handlers() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    action.sa_handler = remove_temp_and_end;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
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
