#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/halvorn_math_memory.h"
#include "foundation/halvorn_math_types.h"

namespace halvorn {

class half_spectrum_fft;

// A talker's processed 48 kHz blocks, published once for every listener.
//
// One writer (the talker's input call, under its input mutex) fills the
// next slot and publishes it; any number of listeners read the blocks by
// sequence number without a lock. A block stays readable until
// `capacity` - 1 further blocks have been published (the next one reuses
// its slot): about a second plus a small margin,
// which is how far a listener may fall behind a source before it loses the
// oldest audio.
//
// With spectra on, publishing also computes the two forward transforms the
// binaural renderer needs of every block, once for all listeners: the
// block's own half spectrum (zero-padded to fft_size) and the half
// spectrum of the block that starts half a block earlier (the second half
// of the previous block, then the first half of this one; silence before
// the first block). Spectra are kept for the last `spectra_capacity`
// blocks only: a listener further behind computes its own.
//
// The published block carries the talker's whisper and sidebar rooms as
// they were when it was sent, so listeners decide audibility without
// reading the talker's controls.
//
// Allocates everything at construction; publish allocates nothing.
//
// Readers hold a block while they read it (block_pin): the pin covers the
// block's samples and rooms, its spectra and those of the block before.
// Before reusing a slot the writer waits for its pin to be released, so
// every read of a block happens before its slot is written again; blocks
// are kept a margin beyond the second a listener may fall behind, so that
// wait only comes with a reader descheduled mid-read for that long, or a
// talker not paced by real time. Spectra still pinned when their slot's
// turn comes are not rewritten (no wait): that block goes without them.
class talker_stream {
 public:
  // frames: samples per channel and block (even); channels 1 or 2;
  // fft_size 0 for no spectra, else a power of two of at least 2 x frames.
  talker_stream(int frames, int channels, int capacity, int fft_size, int spectra_capacity = 8);
  ~talker_stream();
  talker_stream(const talker_stream&) = delete;
  talker_stream& operator=(const talker_stream&) = delete;

  // Writer: the slot to fill (channels x frames floats, planar), then
  // publish it.
  float* next_block();
  void publish(int whisper_room, int sidebar_room, bool with_spectra);

  // Readers: pin a block (block_pin) before reading it.
  // Blocks published so far; block s (0-based) is readable while
  // published() - s < capacity.
  uint64_t published() const { return count.load(std::memory_order_acquire); }
  const float* samples(uint64_t seq) const { return blocks.data() + slot(seq) * block_floats; }
  int whisper_room(uint64_t seq) const { return rooms[2 * slot(seq)]; }
  int sidebar_room(uint64_t seq) const { return rooms[2 * slot(seq) + 1]; }
  // Null when block seq has no spectra (published without them, or too old).
  const Ipp32fc* block_spectrum(uint64_t seq) const;
  const Ipp32fc* half_spectrum(uint64_t seq) const;
  // A listener that renders in 3D asks for the spectra; the talker then
  // computes them for every block it publishes.
  void request_spectra() const {
    if (!spectra_wanted.load(std::memory_order_relaxed))
      spectra_wanted.store(true, std::memory_order_relaxed);
  }
  bool spectra_requested() const { return spectra_wanted.load(std::memory_order_relaxed); }

  int get_frames() const { return frames; }
  int get_channels() const { return channels; }
  int get_capacity() const { return capacity; }
  std::size_t memory_bytes() const;

 private:
  friend class block_pin;
  void write_spectra(uint64_t seq);
  struct alignas(64) pin_count {
    std::atomic<uint32_t> readers{0};
  };

  std::size_t slot(uint64_t seq) const { return static_cast<std::size_t>(seq % capacity); }
  std::size_t spectra_slot(uint64_t seq) const {
    return static_cast<std::size_t>(seq % spectra_capacity);
  }

  const int frames;
  const int channels;
  const int capacity;
  const int fft_size;
  const int spectra_capacity;
  const int bins;
  const int stride;
  const std::size_t block_floats;
  hvn_buffer<float> blocks;      // capacity slots
  std::unique_ptr<int[]> rooms;  // whisper, sidebar per slot
  std::unique_ptr<pin_count[]> pins;  // readers holding each slot
  hvn_buffer<Ipp32fc> spectra;   // per spectra slot: block then half, stride bins each
  // The sequence number whose spectra each spectra slot holds (+1; 0 none).
  std::unique_ptr<std::atomic<uint64_t>[]> spectra_seq;
  // The writer's own record of whose spectra each slot's memory holds.
  static constexpr uint64_t no_block = ~uint64_t{0};
  std::unique_ptr<uint64_t[]> spectra_block;
  std::unique_ptr<half_spectrum_fft> fft;
  std::atomic<uint64_t> count{0};
  mutable std::atomic<bool> spectra_wanted{false};
};

// Holds block seq of a stream against reuse while it is read (samples,
// rooms, its spectra and the previous block's). held() is false when the
// block is not published or already gone; nothing is held then.
class block_pin {
 public:
  block_pin(const talker_stream& stream, uint64_t seq);
  ~block_pin() { release(); }
  block_pin(const block_pin&) = delete;
  block_pin& operator=(const block_pin&) = delete;
  bool held() const { return count != nullptr; }

 private:
  void release() {
    if (count != nullptr) count->fetch_sub(1, std::memory_order_release);
  }
  std::atomic<uint32_t>* count = nullptr;
};

}  // namespace halvorn
