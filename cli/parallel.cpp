#include "cli/parallel.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace vuk::cli {
namespace {

// Input of one converter call in a piece: the distance between checkpoints, and so the most
// that is converted again on the caller's thread when the room ends inside it.
constexpr std::size_t VC_STRETCH = 64 * 1024;
// Pieces per thread in a block, so that a thread that finishes early takes another.
constexpr std::size_t VC_PIECES_PER_THREAD = 4;

constexpr std::size_t VC_FAILED = static_cast<std::size_t>(-1);

bool is_utf8(const std::string& name) {
  std::string letters;
  for (char ch : name) letters += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return letters == "UTF-8" || letters == "UTF8";
}

}  // namespace

bool converts_in_pieces(const std::string& from, const std::string& to) {
  return !is_utf8(from) && !is_utf8(to);
}

parallel_conversion::parallel_conversion(vuk_conv* own, std::vector<vuk_conv*> others) {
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

void parallel_conversion::cut(const std::uint8_t* start, std::size_t size,
                              std::size_t first_longer_than) {
  const std::size_t target =
      std::max<std::size_t>(1, size / (conversions_.size() * VC_PIECES_PER_THREAD));
  piece_count_ = 0;
  for (std::size_t at = 0; at < size;) {
    const std::size_t want = std::max(target, piece_count_ == 0 ? first_longer_than + 1 : 0);
    std::size_t end = size;
    if (want < size - at) {
      const void* newline = std::memchr(start + at + want - 1, '\n', size - at - want + 1);
      if (newline != nullptr)
        end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(newline) - start) + 1;
    }
    if (piece_count_ == pieces_.size()) pieces_.emplace_back();
    piece& p = pieces_[piece_count_++];
    p.start = start + at;
    p.size = end - at;
    at = end;
  }
  block_end_ = start + size;
  cursor_ = start;
  piece_at_ = 0;
  checkpoint_at_ = 0;
  direct_until_ = nullptr;
}

void parallel_conversion::convert_piece(vuk_conv* conv, piece& p) {
  p.checkpoints.clear();
  p.stopped = false;
  p.output.resize(std::max(p.output.size(), 2 * p.size + 16));
  const std::uint64_t substitutions_before = vuk_substitutions(conv);
  std::size_t in = 0;
  std::size_t out = 0;
  while (in < p.size) {
    const std::uint8_t* ip = p.start + in;
    // A character split at the end of the stretch is left for the next call, with the rest.
    std::size_t stretch = std::min(p.size - in, VC_STRETCH);
    const std::size_t offered = stretch;
    std::uint8_t* op = p.output.data() + out;
    std::size_t room = p.output.size() - out;
    const std::size_t r = vuk_convert(conv, &ip, &stretch, &op, &room);
    const int code = errno;
    const std::size_t consumed = offered - stretch;
    in += consumed;
    out = static_cast<std::size_t>(op - p.output.data());
    if (consumed != 0)
      p.checkpoints.push_back({in, out, vuk_substitutions(conv) - substitutions_before});
    if (r != VC_FAILED) continue;
    if (code == E2BIG) {
      p.output.resize(2 * p.output.size());
      continue;
    }
    if (code == EINVAL && consumed != 0 && in + stretch < p.size) continue;
    p.stopped = true;
    p.code = code;
    p.error = *vuk_last_error(conv);
    return;
  }
}

void parallel_conversion::take_pieces(std::size_t conversion) {
  for (;;) {
    std::size_t i = 0;
    {
      std::lock_guard lock(mutex_);
      if (next_piece_ == piece_count_) return;
      i = next_piece_++;
    }
    convert_piece(conversions_[conversion], pieces_[i]);
  }
}

void parallel_conversion::work(std::size_t conversion) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || helpers_wanted_ != 0; });
      if (stopping_) return;
      --helpers_wanted_;
    }
    take_pieces(conversion);
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) work_done_.notify_one();
  }
}

void parallel_conversion::convert_pieces() {
  // A block of few pieces wakes only as many threads as can help.
  const std::size_t helpers = std::min(threads_.size(), piece_count_ - 1);
  {
    std::lock_guard lock(mutex_);
    next_piece_ = 0;
    busy_ = helpers;
    helpers_wanted_ = helpers;
  }
  for (std::size_t i = 0; i < helpers; ++i) work_ready_.notify_one();
  take_pieces(0);
  std::unique_lock lock(mutex_);
  work_done_.wait(lock, [&] { return busy_ == 0; });
}

bool parallel_conversion::continues(const std::uint8_t* in, std::size_t in_left) const {
  if (piece_count_ == 0 || in + in_left != block_end_) return false;
  // After a stop the caller may go on a little further on (-c skips the bad bytes).
  return in == cursor_ || (direct_until_ != nullptr && in > cursor_ && in <= direct_until_);
}

std::size_t parallel_conversion::convert(const std::uint8_t** in, std::size_t* in_left,
                                         std::uint8_t** out, std::size_t* out_left) {
  if (in == nullptr || *in == nullptr) return 0;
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
  // A stop after which the caller may go on keeps the block; any other ends it.
  const auto stop = [&](const vuk_error& e, int code) {
    error_ = e;
    error_.offset = consumed_;
    if (code != EILSEQ && code != E2BIG) piece_count_ = 0;
    errno = code;
    return VC_FAILED;
  };
  // Cuts the rest of the block again after a piece that ended inside a character.
  const auto cut_again = [&](const std::uint8_t* piece_end) {
    cut(*in, *in_left, static_cast<std::size_t>(piece_end - *in));
    convert_pieces();
  };

  while (*in_left != 0) {
    if (!continues(*in, *in_left)) {
      cut(*in, *in_left, 0);
      convert_pieces();
    }

    if (direct_until_ != nullptr) {
      // Straight into the room on this thread: the rest of a piece after a stop, or a stretch
      // that the room cannot take whole, as far as whole characters fit.
      vuk_conv* conv = conversions_[0];
      const std::uint8_t* ip = *in;
      std::size_t il = static_cast<std::size_t>(direct_until_ - *in);
      const std::uint64_t before = vuk_substitutions(conv);
      const std::size_t r = vuk_convert(conv, &ip, &il, out, out_left);
      const int code = errno;
      advance(ip, vuk_substitutions(conv) - before);
      if (r == VC_FAILED) {
        if (code == EINVAL && direct_until_ != block_end_) {
          cut_again(direct_until_);
          continue;
        }
        return stop(*vuk_last_error(conv), code);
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

    piece& p = pieces_[piece_at_];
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
      continue;
    }
    const checkpoint& last = marks[fit - 1];
    std::memcpy(*out, p.output.data() + base.out, last.out - base.out);
    *out += last.out - base.out;
    *out_left -= last.out - base.out;
    advance(p.start + last.in, last.substituted - base.substituted);
    checkpoint_at_ = fit;
  }
  piece_count_ = 0;
  return static_cast<std::size_t>(total);
}

}  // namespace vuk::cli
