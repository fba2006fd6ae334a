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
// Allocates everything at construction; publishing allocates nothing and
// never waits for a reader.
//
// Readers hold a block while they read it (block_pin) and read it through
// the pin: the pin covers the block's samples and rooms, its spectra and
// those of the block before. Each slot names the buffer that holds its
// block, and a few spare buffers stand by. A slot whose buffer a reader
// still holds when its turn comes gets a spare instead; the held buffer
// becomes a spare once it is let go, so the reader finishes on whole audio
// and the talker goes on. A reader that finds its block gone (the slot
// moved on before its pin counted) gives it up: that audio is past the
// bound anyway. Only when the slot's buffer and every spare are held at
// once (as many readers descheduled mid-read for about a second as there
// are spares) does the talker's block go unpublished: counted in
// withheld_blocks, never written over a block being read. Spectra still
// held when their slot's turn comes are not rewritten either: that block
// goes without them.
class talker_stream {
 public:
  // Buffers beyond capacity for the slots whose block is still being read.
  static constexpr int spare_buffers = 4;

  // frames: samples per channel and block (even); channels 1 or 2;
  // fft_size 0 for no spectra, else a power of two of at least 2 x frames.
  talker_stream(int frames, int channels, int capacity, int fft_size, int spectra_capacity = 8);
  ~talker_stream();
  talker_stream(const talker_stream&) = delete;
  talker_stream& operator=(const talker_stream&) = delete;

  // Writer: the buffer to fill (channels x frames floats, planar), then
  // publish it.
  float* next_block();
  void publish(int whisper_room, int sidebar_room, bool with_spectra);
  // Blocks the writer filled but could not publish because every buffer
  // that could take them was being read.
  uint64_t withheld_blocks() const { return withheld.load(std::memory_order_relaxed); }

  // Readers: pin a block (block_pin) and read it through the pin.
  // Blocks published so far; block s (0-based) is readable while
  // published() - s < capacity.
  uint64_t published() const { return count.load(std::memory_order_acquire); }
  // Null when block seq has no spectra (published without them, or too old).
  // Only under a pin of block seq or seq + 1.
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

  // For tests: called by every pin after it has counted itself on a buffer
  // and before it checks that the buffer still holds its block, the one
  // moment a reader's delay could have made the writer wait.
  using pin_pause = void (*)(const talker_stream& stream, uint64_t seq);
  static void set_pin_pause_for_tests(pin_pause pause);

 private:
  friend class block_pin;
  void write_spectra(uint64_t seq, int buffer);
  // A buffer no reader holds to take the place of the held one, or -1.
  int swap_in_spare(int held);
  bool buffer_held(int buffer) const;
  // What a reader touches of a buffer besides its samples, on one line:
  // the pin count, the block's rooms and the sequence number (+1; 0 none)
  // of the block it holds, cleared before the buffer is written again.
  struct alignas(64) buffer_state {
    std::atomic<uint32_t> readers{0};
    int whisper_room = 0;
    int sidebar_room = 0;
    std::atomic<uint64_t> seq{0};
  };

  std::size_t slot(uint64_t seq) const { return static_cast<std::size_t>(seq % capacity); }
  std::size_t spectra_slot(uint64_t seq) const {
    return static_cast<std::size_t>(seq % spectra_capacity);
  }
  float* buffer_samples(int buffer) {
    return blocks.data() + static_cast<std::size_t>(buffer) * block_floats;
  }
  const float* buffer_samples(int buffer) const {
    return blocks.data() + static_cast<std::size_t>(buffer) * block_floats;
  }

  const int frames;
  const int channels;
  const int capacity;
  const int buffer_count;  // capacity + spare_buffers
  const int fft_size;
  const int spectra_capacity;
  const int bins;
  const int stride;
  const std::size_t block_floats;
  hvn_buffer<float> blocks;      // buffer_count buffers
  hvn_buffer<float> discard;     // what a withheld block is written to
  std::unique_ptr<buffer_state[]> buffers;  // buffer_count
  // The buffer each slot's block is in; changed by the writer alone.
  std::unique_ptr<std::atomic<int>[]> slot_buffer;
  // The writer's own: the buffers no slot names, the one being filled (-1
  // when the block will be withheld) and the last one published.
  std::unique_ptr<int[]> spares;
  int filling = -1;
  int previous = -1;
  hvn_buffer<Ipp32fc> spectra;   // per spectra slot: block then half, stride bins each
  // The sequence number whose spectra each spectra slot holds (+1; 0 none).
  std::unique_ptr<std::atomic<uint64_t>[]> spectra_seq;
  // The writer's own record of whose spectra each slot's memory holds, and
  // the buffers of that block and the next, whose pins cover them.
  static constexpr uint64_t no_block = ~uint64_t{0};
  std::unique_ptr<uint64_t[]> spectra_block;
  std::unique_ptr<int[]> spectra_readers;  // 2 per spectra slot, -1 none
  std::unique_ptr<half_spectrum_fft> fft;
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> withheld{0};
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
  // Only while held(): channels x frames floats, planar.
  const float* samples() const { return data; }
  int whisper_room() const { return held_state->whisper_room; }
  int sidebar_room() const { return held_state->sidebar_room; }

 private:
  void release() {
    if (count != nullptr) count->fetch_sub(1, std::memory_order_release);
  }
  std::atomic<uint32_t>* count = nullptr;
  const float* data = nullptr;
  const talker_stream::buffer_state* held_state = nullptr;
};

}  // namespace halvorn
