// Conversion of one input on several threads (vukconv -j N), behind the same three calls as one
// host conversion, so that the tool's loop decides everything (-c, messages, positions, counts)
// exactly as it does on one thread.
//
// No character of either family, nor of UTF-8, holds the byte 0x0A, so text cut just after a
// newline converts the same in pieces as whole. Blocks are cut into pieces there; each thread
// converts pieces on a host conversion of its own (one conversion is not for concurrent use)
// into a buffer of its own, noting after every converter call where it stood in input, output and
// substitutions. A block read ahead is cut and converted as soon as it is read, while the blocks
// before it are still being delivered: conversion, reading and writing overlap, and memory stays
// bounded by the reader's blocks and the output's ring. The outputs are delivered in input order,
// piece by piece as each is done, as far as the output's room takes them; they are placed in the
// output where they stand (written from the piece's buffer, not copied), and a piece converts into
// another buffer while its last one still waits to be written. The first piece that stops decides
// the result: everything before its stop is delivered, nothing after it, and its error is the
// call's. Should a piece end inside what the converter takes for one character (malformed input
// around a newline), the rest of the block is cut again from where that piece stopped, so the
// result is always that of one conversion of the whole block.
#ifndef VUK_CLI_PARALLEL_H
#define VUK_CLI_PARALLEL_H

#include "cli/io.h"
#include "host/vukhost.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vuk::cli {

constexpr unsigned VC_MAX_JOBS = 256;
// Input of one block per thread under -j when no --buffer-size is given.
constexpr std::size_t VC_PARALLEL_BLOCK_PER_THREAD = 256 << 10;
// Inputs of at least this size (files, of the reader's own block size) begin on one thread,
// which tells whether more threads would outrun the writing.
constexpr std::uint64_t VC_PARALLEL_WEIGHED_INPUT = 32 << 20;

// Whether either name is UTF-8. A UTF-8 side keeps a state from the start of the stream in the
// host (a byte order mark written or dropped there): under -j only the caller's conversion
// takes the stream's start, and every other one is moved past a start of its own first.
bool has_utf8_side(const std::string& from, const std::string& to);
// Whether either side converts on one thread under -j: UTF-16 (whose byte order the stream's
// start tells) and the stateful code sets (ISO-2022-JP and its kin, whose shift state runs
// through the whole stream).
bool converts_on_one_thread(const std::string& from, const std::string& to);

class parallel_conversion final : public read_ahead_observer {
public:
  // `own` serves the caller's thread and stays the caller's; the others, opened alike, one for
  // each further thread and each moved past its start, are taken over. With `stream_start`
  // (a UTF-8 side), until `own` has consumed something it converts alone on the caller's
  // thread, up to the first newline: the stream's start, where a byte order mark is written or
  // dropped, is converted as on one thread.
  parallel_conversion(vuk_conv* own, std::vector<vuk_conv*> others, bool stream_start = false);
  parallel_conversion(const parallel_conversion&) = delete;
  parallel_conversion& operator=(const parallel_conversion&) = delete;
  ~parallel_conversion();

  // As vuk_convert on one conversion into the output's room; (size_t)-1 with errno set when
  // it stops.
  std::size_t convert(const std::uint8_t** in, std::size_t* in_left, output_buffer& out);
  // The last stop, its message built (until the next convert), and without it.
  const vuk_error* last_error() const;
  const vuk_error* last_stop() const { return &error_; }
  std::uint64_t substitutions() const { return substitutions_; }
  // Input bytes consumed (converted or dropped), as vuk_bytes_consumed on one conversion.
  std::uint64_t consumed() const { return consumed_; }

  // Blocks of the reader's own size, of a large input: the first converts on the caller's thread
  // alone, and whether later ones go in pieces is told by the pace of one thread's conversion
  // against the writing's (call before anything is read).
  void weigh_paces() {
    std::lock_guard lock(mutex_);
    weigh_paces_ = true;
    alone_ = true;
  }

  // A block the reader read ahead (on its thread): its pieces after its first newline are
  // converted while the caller is still on the blocks before it.
  void block_read(const std::uint8_t* data, std::size_t size) override;
  // The reader's blocks go away: nothing converts them further.
  void blocks_gone() override;

private:
  // Where a piece's conversion stood after one converter call: input and output bytes and
  // substitutions from the piece's start, at a character boundary.
  struct checkpoint {
    std::size_t in, out;
    std::uint64_t substituted;
  };
  enum class piece_state { queued, converting, done };
  struct piece {
    const std::uint8_t* start = nullptr;
    std::size_t size = 0;
    // Not zero-filled: only what is written takes memory. Shared with the output while bytes
    // of it wait there to be written.
    std::shared_ptr<std::uint8_t[]> output;
    std::size_t capacity = 0;
    std::vector<checkpoint> checkpoints;
    bool stopped = false;  // at the last checkpoint (or the start), with code and error
    int code = 0;
    vuk_error error{};
    piece_state state = piece_state::done;
  };
  // A block read ahead: the pieces after its first newline, queued as it was read.
  struct block_ahead {
    const std::uint8_t* start;
    const std::uint8_t* end;
    std::vector<piece*> pieces;
  };

  // Pieces of [start, start + size) cut after newlines, the first one longer than
  // first_longer_than bytes, appended to `to` (under the lock).
  void cut(const std::uint8_t* start, std::size_t size, std::size_t first_longer_than,
           std::vector<piece*>& to);
  piece* new_piece(const std::uint8_t* start, std::size_t size);
  // Queues pieces ahead of everything read ahead: the caller needs them first.
  void queue_first(const std::vector<piece*>& pieces);
  // The block that a call with this input starts delivering.
  void begin_delivery(const std::uint8_t* in, std::size_t in_left);
  // Drops the pieces of the delivery (converted or not) and ends it.
  void end_delivery();
  // Takes back pieces: queued ones leave the queue, one being converted is waited for.
  void drop(std::vector<piece*>& pieces, std::unique_lock<std::mutex>& lock);
  // Waits until p is converted, converting queued pieces on this thread meanwhile.
  void wait_for(piece& p);
  // Whether a call with this input goes on with the block being delivered.
  bool continues(const std::uint8_t* in, std::size_t in_left) const;
  void work(std::size_t conversion);
  // Gives p a buffer of its own for its output, that the output no longer holds (under the
  // lock, before p converts).
  void give_output_buffer(piece& p);
  static void convert_piece(vuk_conv* conv, piece& p);

  std::vector<vuk_conv*> conversions_;
  std::vector<std::thread> threads_;

  // The block being delivered: delivery_ in input order.
  std::vector<piece*> delivery_;
  const std::uint8_t* block_end_ = nullptr;
  const std::uint8_t* cursor_ = nullptr;  // the input delivered up to here
  std::size_t piece_at_ = 0;              // the piece and checkpoint delivered next
  std::size_t checkpoint_at_ = 0;
  // Not null: the input up to here is converted on the caller's thread, straight into the room;
  // then the next checkpoint, or with direct_to_piece_end_ the next piece, is delivered.
  const std::uint8_t* direct_until_ = nullptr;
  bool direct_to_piece_end_ = false;
  std::size_t direct_stretch_ = SIZE_MAX;  // the input of a call there
  // The stream's start is still to be converted on the caller's conversion alone; the block
  // being delivered is converted so (the output sets the pace); the input of a call there.
  bool at_stream_start_ = false;
  bool alone_ = false;  // under mutex_ (the reader reads it)
  std::size_t start_stretch_ = SIZE_MAX;
  // The end of the block last begun, when, and the output's time waiting for its writing then.
  const std::uint8_t* block_seen_ = nullptr;
  std::chrono::steady_clock::time_point block_begun_;
  std::chrono::nanoseconds waited_seen_{0};
  // The pace of the caller's conversion alone so far: the time spent in its converter calls and
  // the bytes they took and gave (under mutex_).
  struct conversion_pace {
    std::chrono::nanoseconds busy{0};
    std::uint64_t in = 0, out = 0;
  };
  conversion_pace converting_;
  bool weigh_paces_ = false;
  // Whether the output sets the pace, at a block's start: with weigh_paces(), from the writing's
  // pace and one thread's conversion (measured on blocks converted alone, the first among them),
  // else from the time the last block waited for the writing.
  bool output_sets_pace(output_buffer& output, std::chrono::nanoseconds waited,
                        std::chrono::nanoseconds elapsed);

  // Under mutex_: the queue of pieces to convert, the blocks read ahead in order, the pieces
  // free for use, and every piece's state.
  std::mutex mutex_;
  std::condition_variable work_ready_, piece_done_;
  std::deque<piece*> queue_;
  std::deque<block_ahead> ahead_;
  std::vector<std::unique_ptr<piece>> all_pieces_;
  std::vector<piece*> free_pieces_;
  // Buffers given up by pieces while the output still held them, for later pieces.
  std::vector<std::pair<std::shared_ptr<std::uint8_t[]>, std::size_t>> spare_buffers_;
  bool stopping_ = false;

  // The last stop; when it was on the caller's thread, its message is built when asked for.
  mutable vuk_error error_{};
  mutable bool message_pending_ = false;
  std::uint64_t substitutions_ = 0;
  std::uint64_t consumed_ = 0;
};

// The conversion of -j: `own` (the caller's) and `others`, opened alike, one for each further
// thread, which are taken over. Each of the others is first moved past its start, as if it stood
// in the middle of the stream: a byte order mark that it owes its output is written away, and a
// newline (which every code set converts to itself) is converted, so that a byte order mark at a
// piece's start is a character like any other. Null, the others closed, when there are none or
// one cannot be moved so (a user table that takes the newline): then one thread converts.
std::unique_ptr<parallel_conversion> start_parallel(vuk_conv* own, std::vector<vuk_conv*> others,
                                                    bool utf8_side);

// The conversion that the tool's loop drives: one host conversion, or several on threads.
struct stream_conversion {
  vuk_conv* conv = nullptr;  // used when parallel is null
  parallel_conversion* parallel = nullptr;
  // A side is stateful (ISO-2022-JP, CP50220, CP50221): one conversion, whose flush ends each
  // input's output in ASCII, and input skipped by -c only through calls (what bytes are depends on
  // the state).
  bool stateful = false;

  std::size_t convert(const std::uint8_t** in, std::size_t* in_left, output_buffer& out) const {
    return parallel != nullptr ? parallel->convert(in, in_left, out)
                               : vuk_convert(conv, in, in_left, &out.pos(), &out.room());
  }
  const vuk_error& last_error() const {
    return parallel != nullptr ? *parallel->last_error() : *vuk_last_error(conv);
  }
  // The last stop without its message.
  const vuk_error& last_stop() const {
    return parallel != nullptr ? *parallel->last_stop() : *vuk_last_stop(conv);
  }
  std::uint64_t substitutions() const {
    return parallel != nullptr ? parallel->substitutions() : vuk_substitutions(conv);
  }
  // Whether it has consumed anything: a UTF-8 side drops or writes a byte order mark only at
  // its start.
  bool past_start() const {
    return parallel != nullptr ? parallel->consumed() != 0 : vuk_bytes_consumed(conv) != 0;
  }
};

}  // namespace vuk::cli

#endif
