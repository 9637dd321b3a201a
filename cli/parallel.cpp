#include "cli/parallel.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace vuk::cli {
namespace {

// Input of one converter call in a piece: the distance between checkpoints, and so the most
// that is converted again on the caller's thread when the room ends inside it.
constexpr std::size_t VC_STRETCH = 64 * 1024;
// Pieces per thread in a block, so that a thread that finishes early takes another.
constexpr std::size_t VC_PIECES_PER_THREAD = 4;
// How much longer than the writing one thread's conversion must take for pieces to be used.
constexpr double VC_PIECES_PAY = 1.1;

constexpr std::size_t VC_FAILED = static_cast<std::size_t>(-1);
// Input of the first call on the caller's thread after a stop in a piece: below the converters'
// shortest block.
constexpr std::size_t VC_STOPPED_STRETCH = 16;

std::string upper(const std::string& name) {
  std::string letters;
  for (char ch : name) letters += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return letters;
}

bool is_utf8(const std::string& name) {
  const std::string letters = upper(name);
  return letters == "UTF-8" || letters == "UTF8";
}

// UTF-16, whose units a piece could split and whose byte order its start tells.
bool is_utf16(const std::string& name) {
  const std::string letters = upper(name);
  return letters.starts_with("UTF-16") || letters.starts_with("UTF16");
}

}  // namespace

bool has_utf8_side(const std::string& from, const std::string& to) {
  return is_utf8(from) || is_utf8(to);
}

bool converts_on_one_thread(const std::string& from, const std::string& to) {
  return is_utf16(from) || is_utf16(to) || vuk_code_set_stateful(from.c_str()) != 0 ||
         vuk_code_set_stateful(to.c_str()) != 0;
}

namespace {

bool move_past_start(vuk_conv* conv) {
  std::uint8_t scratch[16];
  std::uint8_t* out = scratch;
  std::size_t room = sizeof scratch;
  if (vuk_convert(conv, nullptr, nullptr, &out, &room) == VC_FAILED) return false;
  const std::uint8_t newline = '\n';
  const std::uint8_t* in = &newline;
  std::size_t left = 1;
  out = scratch;
  room = sizeof scratch;
  return vuk_convert(conv, &in, &left, &out, &room) != VC_FAILED && left == 0 &&
         vuk_bytes_consumed(conv) == 1;
}

}  // namespace

std::unique_ptr<parallel_conversion> start_parallel(vuk_conv* own, std::vector<vuk_conv*> others,
                                                    bool utf8_side) {
  if (!others.empty() && std::all_of(others.begin(), others.end(), move_past_start))
    return std::make_unique<parallel_conversion>(own, std::move(others), utf8_side);
  for (vuk_conv* c : others) vuk_close(c);
  return nullptr;
}

parallel_conversion::parallel_conversion(vuk_conv* own, std::vector<vuk_conv*> others,
                                         bool stream_start)
    : at_stream_start_(stream_start) {
  conversions_.push_back(own);
  conversions_.insert(conversions_.end(), others.begin(), others.end());
  for (std::size_t t = 1; t < conversions_.size(); ++t)
    threads_.emplace_back([this, t] { work(t); });
}

parallel_conversion::~parallel_conversion() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
  for (std::size_t t = 1; t < conversions_.size(); ++t) vuk_close(conversions_[t]);
}

parallel_conversion::piece* parallel_conversion::new_piece(const std::uint8_t* start,
                                                           std::size_t size) {
  if (free_pieces_.empty()) {
    all_pieces_.push_back(std::make_unique<piece>());
    free_pieces_.push_back(all_pieces_.back().get());
  }
  piece* p = free_pieces_.back();
  free_pieces_.pop_back();
  p->start = start;
  p->size = size;
  p->state = piece_state::queued;
  return p;
}

void parallel_conversion::cut(const std::uint8_t* start, std::size_t size,
                              std::size_t first_longer_than, std::vector<piece*>& to) {
  const std::size_t target =
      std::max<std::size_t>(1, size / (conversions_.size() * VC_PIECES_PER_THREAD));
  const std::size_t first = to.size();
  for (std::size_t at = 0; at < size;) {
    const std::size_t want = std::max(target, to.size() == first ? first_longer_than + 1 : 0);
    std::size_t end = size;
    if (want < size - at) {
      const void* newline = std::memchr(start + at + want - 1, '\n', size - at - want + 1);
      if (newline != nullptr)
        end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - start) + 1;
    }
    to.push_back(new_piece(start + at, end - at));
    at = end;
  }
}

void parallel_conversion::queue_first(const std::vector<piece*>& pieces) {
  queue_.insert(queue_.begin(), pieces.begin(), pieces.end());
  work_ready_.notify_all();
}

void parallel_conversion::drop(std::vector<piece*>& pieces, std::unique_lock<std::mutex>& lock) {
  bool queued = false;
  for (piece* p : pieces) {
    queued = queued || p->state == piece_state::queued;
    if (p->state == piece_state::queued) p->state = piece_state::done;
  }
  if (queued)
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [](const piece* p) { return p->state != piece_state::queued; }),
                 queue_.end());
  piece_done_.wait(lock, [&] {
    return std::none_of(pieces.begin(), pieces.end(),
                        [](const piece* p) { return p->state == piece_state::converting; });
  });
  free_pieces_.insert(free_pieces_.end(), pieces.begin(), pieces.end());
  pieces.clear();
}

void parallel_conversion::give_output_buffer(piece& p) {
  // A power of two: the pieces of a block differ in length by the lines they end with, and
  // buffers of one size serve any of them again. (A buffer freed and another allocated for
  // each piece would take fresh pages from the system, zeroed, for every piece.)
  const std::size_t wanted = std::bit_ceil(2 * p.size + 16);
  // Free of the output: then no write reads it any more. The count is read through a reference
  // taken for the purpose: taking one is a read-modify-write of the count, which orders the
  // bytes written here after the output's release of its last reference (and after the write
  // that came before it), as a plain read of the count would not.
  const auto free_for = [&](const std::shared_ptr<std::uint8_t[]>& bytes, std::size_t capacity) {
    const std::shared_ptr<std::uint8_t[]> probe = bytes;
    return probe.use_count() == 2 && capacity >= wanted;
  };
  if (p.output != nullptr && free_for(p.output, p.capacity)) return;
  if (p.output != nullptr) spare_buffers_.emplace_back(std::move(p.output), p.capacity);
  p.output = nullptr;
  p.capacity = 0;
  for (auto& [bytes, capacity] : spare_buffers_) {
    if (bytes.use_count() != 1 || p.output != nullptr) continue;
    if (free_for(bytes, capacity)) {
      p.output = std::move(bytes);
      p.capacity = capacity;
    } else {
      bytes = nullptr;  // free, but too small
    }
  }
  spare_buffers_.erase(std::remove_if(spare_buffers_.begin(), spare_buffers_.end(),
                                      [](const auto& spare) { return spare.first == nullptr; }),
                       spare_buffers_.end());
  if (p.output != nullptr) return;
  p.capacity = wanted;
  p.output = std::make_shared_for_overwrite<std::uint8_t[]>(p.capacity);
}

void parallel_conversion::convert_piece(vuk_conv* conv, piece& p) {
  p.checkpoints.clear();
  p.stopped = false;
  const std::uint64_t substitutions_before = vuk_substitutions(conv);
  std::size_t in = 0;
  std::size_t out = 0;
  while (in < p.size) {
    const std::uint8_t* ip = p.start + in;
    // A character split at the end of the stretch is left for the next call, with the rest.
    std::size_t stretch = std::min(p.size - in, VC_STRETCH);
    const std::size_t offered = stretch;
    std::uint8_t* op = p.output.get() + out;
    std::size_t room = p.capacity - out;
    const std::size_t r = vuk_convert(conv, &ip, &stretch, &op, &room);
    const int code = errno;
    const std::size_t consumed = offered - stretch;
    in += consumed;
    out = static_cast<std::size_t>(op - p.output.get());
    if (consumed != 0)
      p.checkpoints.push_back({in, out, vuk_substitutions(conv) - substitutions_before});
    if (r != VC_FAILED) continue;
    if (code == E2BIG) {
      auto larger = std::make_shared_for_overwrite<std::uint8_t[]>(2 * p.capacity);
      std::memcpy(larger.get(), p.output.get(), out);
      p.output = std::move(larger);
      p.capacity *= 2;
      continue;
    }
    if (code == EINVAL && consumed != 0 && in + stretch < p.size) continue;
    p.stopped = true;
    p.code = code;
    p.error = *vuk_last_error(conv);
    return;
  }
}

void parallel_conversion::work(std::size_t conversion) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    piece* p = queue_.front();
    queue_.pop_front();
    p->state = piece_state::converting;
    give_output_buffer(*p);
    lock.unlock();
    convert_piece(conversions_[conversion], *p);
    lock.lock();
    p->state = piece_state::done;
    piece_done_.notify_all();
  }
}

void parallel_conversion::wait_for(piece& p) {
  std::unique_lock lock(mutex_);
  while (p.state != piece_state::done) {
    if (queue_.empty()) {
      piece_done_.wait(lock);
      continue;
    }
    // The caller's thread converts too: p itself when no one has taken it, else the next piece.
    const auto taken = p.state == piece_state::queued ? std::find(queue_.begin(), queue_.end(), &p)
                                                      : queue_.begin();
    piece* q = *taken;
    queue_.erase(taken);
    q->state = piece_state::converting;
    give_output_buffer(*q);
    lock.unlock();
    convert_piece(conversions_[0], *q);
    lock.lock();
    q->state = piece_state::done;
    piece_done_.notify_all();
  }
}

void parallel_conversion::block_read(const std::uint8_t* data, std::size_t size) {
  // What comes before the first newline joins the bytes carried from the block before.
  const void* newline = std::memchr(data, '\n', size);
  if (newline == nullptr) return;
  const auto* after = static_cast<const std::uint8_t*>(newline) + 1;
  std::lock_guard lock(mutex_);
  if (alone_) return;  // converted when it is delivered, as a block not read ahead
  block_ahead b{data, data + size, {}};
  cut(after, static_cast<std::size_t>(b.end - after), 0, b.pieces);
  queue_.insert(queue_.end(), b.pieces.begin(), b.pieces.end());
  ahead_.push_back(std::move(b));
  work_ready_.notify_all();
}

void parallel_conversion::blocks_gone() {
  end_delivery();
  std::unique_lock lock(mutex_);
  for (auto& b : ahead_) drop(b.pieces, lock);
  ahead_.clear();
}

void parallel_conversion::end_delivery() {
  if (delivery_.empty()) return;
  std::unique_lock lock(mutex_);
  drop(delivery_, lock);
}

void parallel_conversion::begin_delivery(const std::uint8_t* in, std::size_t in_left) {
  end_delivery();
  const std::uint8_t* end = in + in_left;
  block_end_ = end;
  cursor_ = in;
  piece_at_ = 0;
  checkpoint_at_ = 0;
  direct_until_ = nullptr;
  std::unique_lock lock(mutex_);
  if (ahead_.empty() || ahead_.front().end != end) {
    cut(in, in_left, 0, delivery_);
    queue_first(delivery_);
    return;
  }
  // A block read ahead: its pieces from `in` on are kept, whatever was carried before it (or
  // skipped in it) is converted first.
  block_ahead b = std::move(ahead_.front());
  ahead_.pop_front();
  const auto kept = std::partition(b.pieces.begin(), b.pieces.end(),
                                   [&](const piece* p) { return p->start < in; });
  std::vector<piece*> passed(b.pieces.begin(), kept);
  drop(passed, lock);
  const std::uint8_t* head_end = kept == b.pieces.end() ? end : (*kept)->start;
  if (head_end != in) {
    delivery_.push_back(new_piece(in, static_cast<std::size_t>(head_end - in)));
    queue_first(delivery_);
  }
  delivery_.insert(delivery_.end(), kept, b.pieces.end());
}

bool parallel_conversion::output_sets_pace(output_buffer& output, std::chrono::nanoseconds waited,
                                           std::chrono::nanoseconds elapsed) {
  const output_buffer::pace writing = output.writing_pace();
  conversion_pace converting;
  {
    std::lock_guard lock(mutex_);
    converting = converting_;
  }
  if (!weigh_paces_ || (converting.in != 0 && writing.bytes == 0)) return 4 * waited > elapsed;
  // One block on the caller's thread alone tells one thread's pace.
  if (converting.in == 0 || converting.out == 0) return true;
  // Time per input byte: converting it on one thread, and writing what it converts to. More
  // threads pay only where one thread's conversion takes longer than the writing: else the
  // writing sets the pace, and pieces converted on other cores only make it slower (it reads
  // them from those cores' caches, and their buffers take fresh pages).
  const double converting_per_byte =
      static_cast<double>(converting.busy.count()) / static_cast<double>(converting.in);
  const double writing_per_byte =
      static_cast<double>(writing.busy.count()) / static_cast<double>(writing.bytes) *
      static_cast<double>(converting.out) / static_cast<double>(converting.in);
  return converting_per_byte < VC_PIECES_PAY * writing_per_byte;
}

const vuk_error* parallel_conversion::last_error() const {
  if (message_pending_) {
    message_pending_ = false;
    const std::uint64_t offset = error_.offset;
    error_ = *vuk_last_error(conversions_[0]);
    error_.offset = offset;
  }
  return &error_;
}

bool parallel_conversion::continues(const std::uint8_t* in, std::size_t in_left) const {
  if (delivery_.empty() || in + in_left != block_end_) return false;
  // After a stop the caller may go on a little further on (-c skips the bad bytes).
  return in == cursor_ || (direct_until_ != nullptr && in > cursor_ && in <= direct_until_);
}

std::size_t parallel_conversion::convert(const std::uint8_t** in, std::size_t* in_left,
                                         output_buffer& output) {
  if (in == nullptr || *in == nullptr) return 0;
  message_pending_ = false;
  std::uint8_t** out = &output.pos();
  std::size_t* out_left = &output.room();
  std::uint64_t total = 0;
  const auto advance = [&](const std::uint8_t* to, std::uint64_t substituted) {
    const auto n = static_cast<std::size_t>(to - *in);
    *in = to;
    *in_left -= n;
    consumed_ += n;
    substitutions_ += substituted;
    total += substituted;
    cursor_ = to;
  };
  // A stop after which the caller may go on keeps the block; any other ends it. A stop on this
  // thread is told by its numbers: its message is built only if it is asked for (-c goes past
  // without it).
  const auto stop = [&](const vuk_error& e, int code, bool numbers_only = false) {
    if (numbers_only) {
      error_.code = e.code;
      error_.module_err_no = e.module_err_no;
      error_.err_len = e.err_len;
      message_pending_ = true;
    } else {
      error_ = e;
    }
    error_.offset = consumed_;
    if (code != EILSEQ && code != E2BIG) end_delivery();
    errno = code;
    return VC_FAILED;
  };
  // Cuts the rest of the block again after a piece that ended inside a character.
  const auto cut_again = [&](const std::uint8_t* piece_end) {
    end_delivery();
    cursor_ = *in;
    piece_at_ = 0;
    checkpoint_at_ = 0;
    direct_until_ = nullptr;
    std::lock_guard lock(mutex_);
    cut(*in, *in_left, static_cast<std::size_t>(piece_end - *in), delivery_);
    queue_first(delivery_);
  };

  if (*in_left != 0 && *in + *in_left != block_seen_) {
    // A block begins. Where the output sets the pace, more threads converting would only make
    // its writing slower (it reads their buffers from other cores' caches), so this block is
    // converted on the caller's thread alone, as one thread converts it, and the next is read
    // ahead without pieces. The output sets the pace where one thread's conversion takes hardly
    // longer than the writing (as measured, with weigh_paces()), or else where more than a
    // quarter of the last block's time went waiting for the writing; a block alone that hardly
    // waits goes back to the pieces.
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds waited = output.waited() - waited_seen_;
    const bool output_bound = (block_seen_ != nullptr || weigh_paces_) &&
                              output_sets_pace(output, waited, now - block_begun_);
    block_seen_ = *in + *in_left;
    block_begun_ = now;
    waited_seen_ = output.waited();
    std::lock_guard lock(mutex_);
    alone_ = output_bound;
  }
  if ((at_stream_start_ || alone_) && *in_left != 0) {
    // On the caller's conversion alone, straight into the room, in the calls one thread makes:
    // all the input, or after a stop a short stretch that doubles as it converts. The stream's
    // start (where a byte order mark is written or dropped) ends once something is consumed,
    // and the rest goes to the pieces.
    vuk_conv* conv = conversions_[0];
    end_delivery();
    {
      // The block's pieces read ahead are not delivered: what is left after the start is cut
      // anew (a block is known by where it ends, and its buffer will hold a later block).
      std::unique_lock lock(mutex_);
      if (!ahead_.empty() && ahead_.front().end == *in + *in_left) {
        drop(ahead_.front().pieces, lock);
        ahead_.pop_front();
      }
    }
    const std::uint8_t* ip = *in;
    const std::uint64_t before = vuk_substitutions(conv);
    const std::uint8_t* const out_before = *out;
    const auto from = std::chrono::steady_clock::now();
    std::size_t r = 0;
    int code = 0;
    bool cut_short = false;
    for (;;) {
      const auto rest = static_cast<std::size_t>(*in + *in_left - ip);
      std::size_t il = std::min(rest, start_stretch_);
      cut_short = il < rest;
      r = vuk_convert(conv, &ip, &il, out, out_left);
      code = errno;
      if (!cut_short || (r == VC_FAILED && code != EINVAL)) break;
      if (!alone_ && vuk_bytes_consumed(conv) != 0) break;
      // The stretch is converted, or ends inside a character: the next call takes more.
      start_stretch_ = start_stretch_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * start_stretch_;
    }
    if (alone_) {  // (not the stream's start alone)
      const auto took = std::chrono::steady_clock::now() - from;
      std::lock_guard lock(mutex_);
      converting_.busy += took;
      converting_.in += static_cast<std::size_t>(ip - *in);
      converting_.out += static_cast<std::size_t>(*out - out_before);
    }
    advance(ip, vuk_substitutions(conv) - before);
    at_stream_start_ = at_stream_start_ && vuk_bytes_consumed(conv) == 0;
    // A stretch that ends inside a character goes on in the pieces.
    if (r == VC_FAILED && !(code == EINVAL && cut_short)) {
      if (code == EILSEQ) start_stretch_ = VC_STOPPED_STRETCH;
      return stop(*vuk_last_stop(conv), code, true);
    }
  }
  while (*in_left != 0) {
    if (!continues(*in, *in_left)) begin_delivery(*in, *in_left);

    if (direct_until_ != nullptr) {
      // Straight into the room on this thread: the rest of a piece after a stop, or a stretch
      // that the room cannot take whole, as far as whole characters fit. After a stop the calls
      // take a short stretch that doubles as it converts, as on one thread, so that a call
      // among dense bad bytes sets up no fast path.
      vuk_conv* conv = conversions_[0];
      const std::uint8_t* ip = *in;
      const std::uint64_t before = vuk_substitutions(conv);
      std::size_t r = 0;
      int code = 0;
      for (;;) {
        const auto rest = static_cast<std::size_t>(direct_until_ - ip);
        std::size_t il = std::min(rest, direct_stretch_);
        const bool cut_short = il < rest;
        r = vuk_convert(conv, &ip, &il, out, out_left);
        code = errno;
        if (!cut_short || (r == VC_FAILED && code != EINVAL)) break;
        // The stretch is converted, or ends inside a character: the next call takes more.
        direct_stretch_ = direct_stretch_ > SIZE_MAX / 2 ? SIZE_MAX : 2 * direct_stretch_;
      }
      advance(ip, vuk_substitutions(conv) - before);
      if (r == VC_FAILED) {
        if (code == EINVAL && direct_until_ != block_end_) {
          cut_again(direct_until_);
          continue;
        }
        if (code == EILSEQ) direct_stretch_ = VC_STOPPED_STRETCH;
        return stop(*vuk_last_stop(conv), code, true);
      }
      if (direct_to_piece_end_) {
        ++piece_at_;
        checkpoint_at_ = 0;
      } else {
        ++checkpoint_at_;
      }
      direct_until_ = nullptr;
      continue;
    }

    piece& p = *delivery_[piece_at_];
    wait_for(p);
    const std::vector<checkpoint>& marks = p.checkpoints;
    const checkpoint base = checkpoint_at_ == 0 ? checkpoint{} : marks[checkpoint_at_ - 1];

    if (checkpoint_at_ == marks.size()) {  // the piece is delivered as far as it converted
      if (!p.stopped) {
        ++piece_at_;
        checkpoint_at_ = 0;
        continue;
      }
      if (p.code == EINVAL && p.start + p.size != block_end_) {
        cut_again(p.start + p.size);
        continue;
      }
      direct_until_ = p.start + p.size;
      direct_to_piece_end_ = true;
      direct_stretch_ = VC_STOPPED_STRETCH;
      return stop(p.error, p.code);
    }

    // The whole stretches that fit the room.
    std::size_t fit = checkpoint_at_;
    while (fit < marks.size() && marks[fit].out - base.out <= *out_left) ++fit;
    if (fit == checkpoint_at_) {
      // The room ends inside the stretch: it is filled as far as whole characters fit, as one
      // thread fills it, so the output is written out at the same places (and a write error
      // stops at the same character).
      direct_until_ = p.start + marks[checkpoint_at_].in;
      direct_to_piece_end_ = false;
      direct_stretch_ = SIZE_MAX;
      continue;
    }
    const checkpoint& last = marks[fit - 1];
    output.place(p.output, base.out, last.out - base.out);
    advance(p.start + last.in, last.substituted - base.substituted);
    checkpoint_at_ = fit;
  }
  end_delivery();
  return static_cast<std::size_t>(total);
}

}  // namespace vuk::cli
