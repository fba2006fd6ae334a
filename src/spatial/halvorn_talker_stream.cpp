#include "spatial/halvorn_talker_stream.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_half_spectrum_fft.h"

namespace halvorn {

namespace {

std::atomic<talker_stream::pin_pause> pin_pause_for_tests{nullptr};

}  // namespace

void talker_stream::set_pin_pause_for_tests(pin_pause pause) {
  pin_pause_for_tests.store(pause, std::memory_order_seq_cst);
}

talker_stream::talker_stream(int frames_per_block, int channel_count, int blocks_kept,
                             int transform_size, int spectra_kept)
    : frames(frames_per_block),
      channels(channel_count),
      capacity(blocks_kept),
      buffer_count(blocks_kept + spare_buffers),
      fft_size(transform_size),
      spectra_capacity(transform_size > 0 ? spectra_kept : 0),
      bins(transform_size > 0 ? half_spectrum_bins(transform_size) : 0),
      stride(transform_size > 0 ? half_spectrum_stride(transform_size) : 0),
      block_floats(static_cast<std::size_t>(frames_per_block) * channel_count) {
  if (frames < 2 || frames % 2 != 0 || channels < 1 || channels > 2 || capacity < 2 ||
      (fft_size != 0 && (fft_size < 2 * frames || spectra_kept < 3)))
    throw std::invalid_argument("talker_stream: bad sizes");
  blocks = hvn_buffer<float>(static_cast<int>(block_floats) * buffer_count);
  hvn_zero(blocks.data(), blocks.size());
  discard = hvn_buffer<float>(static_cast<int>(block_floats));
  buffers = std::make_unique<buffer_state[]>(static_cast<std::size_t>(buffer_count));
  slot_buffer = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(capacity));
  for (int s = 0; s < capacity; ++s) slot_buffer[s].store(s, std::memory_order_relaxed);
  spares = std::make_unique<int[]>(spare_buffers);
  for (int i = 0; i < spare_buffers; ++i) spares[i] = capacity + i;
  if (fft_size > 0) {
    spectra = hvn_buffer<Ipp32fc>(2 * stride * spectra_capacity);
    hvn_zero(spectra.data(), spectra.size());
    spectra_seq = std::make_unique<std::atomic<uint64_t>[]>(spectra_capacity);
    spectra_block = std::make_unique<uint64_t[]>(spectra_capacity);
    spectra_readers = std::make_unique<int[]>(static_cast<std::size_t>(2) * spectra_capacity);
    std::fill_n(spectra_block.get(), spectra_capacity, no_block);
    std::fill_n(spectra_readers.get(), 2 * spectra_capacity, -1);
    for (int i = 0; i < spectra_capacity; ++i) spectra_seq[i].store(0, std::memory_order_relaxed);
    fft = std::make_unique<half_spectrum_fft>(fft_size, false);
  }
}

talker_stream::~talker_stream() = default;

bool talker_stream::buffer_held(int buffer) const {
  // Sequentially consistent, after the buffer's block was withdrawn: a pin
  // counted before the withdrawal is seen here, one counted after it finds
  // the block gone. An acquire as well: a released pin's reads come first.
  return buffers[buffer].readers.load(std::memory_order_seq_cst) != 0;
}

float* talker_stream::next_block() {
  const uint64_t seq = count.load(std::memory_order_relaxed);
  const std::size_t s = slot(seq);
  int buffer = slot_buffer[s].load(std::memory_order_relaxed);
  // The block this buffer held (the oldest kept) is past the bound from
  // now on: no new pin takes it.
  buffers[buffer].seq.store(0, std::memory_order_seq_cst);
  if (buffer_held(buffer)) {
    // A reader is still in it: it keeps the buffer and the slot takes a
    // spare, so the talker never waits for a listener.
    buffer = swap_in_spare(buffer);
    if (buffer >= 0) slot_buffer[s].store(buffer, std::memory_order_relaxed);
  }
  filling = buffer;
  return buffer >= 0 ? buffer_samples(buffer) : discard.data();
}

int talker_stream::swap_in_spare(int held) {
  // Every spare's block was withdrawn when it left its slot, so no pin
  // counted from here on can take it.
  for (int i = 0; i < spare_buffers; ++i) {
    const int candidate = spares[i];
    if (!buffer_held(candidate)) {
      spares[i] = held;
      return candidate;
    }
  }
  return -1;
}

void talker_stream::publish(int whisper_room, int sidebar_room, bool with_spectra) {
  const int buffer = filling;
  filling = -1;
  if (buffer < 0) {
    // Every buffer this block could go to is being read: rather than wait
    // or write over a block in use, the block is not sent.
    withheld.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint64_t seq = count.load(std::memory_order_relaxed);
  buffers[buffer].whisper_room = whisper_room;
  buffers[buffer].sidebar_room = sidebar_room;
  if (fft_size > 0) {
    // Readers of this block also read the previous block's spectrum.
    if (seq > 0) {
      const std::size_t p = spectra_slot(seq - 1);
      if (spectra_block[p] == seq - 1) spectra_readers[2 * p + 1] = buffer;
    }
    if (with_spectra) write_spectra(seq, buffer);
  }
  // Sequentially consistent with the readers' pins: see next_block.
  buffers[buffer].seq.store(seq + 1, std::memory_order_seq_cst);
  previous = buffer;
  count.store(seq + 1, std::memory_order_seq_cst);
}

void talker_stream::write_spectra(uint64_t seq, int buffer) {
  // The slot's memory holds the spectra of block spectra_block[slot]. They
  // are rewritten only once no reader of that block or the next one holds
  // them (those readers release their pins after the reads); until then
  // this block goes without. Once the tag is cleared, a reader that pins
  // later finds none.
  const std::size_t s = spectra_slot(seq);
  std::atomic<uint64_t>& tag = spectra_seq[s];
  tag.store(0, std::memory_order_seq_cst);
  if (spectra_block[s] != no_block) {
    const int of_block = spectra_readers[2 * s];
    const int of_next = spectra_readers[2 * s + 1];
    if (buffer_held(of_block) || (of_next >= 0 && buffer_held(of_next))) return;
  }
  spectra_block[s] = seq;
  spectra_readers[2 * s] = buffer;
  spectra_readers[2 * s + 1] = -1;
  const float* current = buffer_samples(buffer);
  Ipp32fc* out = spectra.data() + s * 2 * stride;
  float* in = fft->input();
  hvn_copy(current, in, frames);
  hvn_copy(fft->forward(), out, bins);
  const int e = frames / 2;
  if (seq == 0 || previous < 0) {
    hvn_zero(in, frames - e);
  } else {
    hvn_copy(buffer_samples(previous) + e, in, frames - e);
  }
  hvn_copy(current, in + (frames - e), e);
  hvn_copy(fft->forward(), out + stride, bins);
  tag.store(seq + 1, std::memory_order_seq_cst);
}

const Ipp32fc* talker_stream::block_spectrum(uint64_t seq) const {
  if (fft_size == 0) return nullptr;
  // Sequentially consistent, after the reader's pin: see write_spectra.
  if (spectra_seq[spectra_slot(seq)].load(std::memory_order_seq_cst) != seq + 1) return nullptr;
  return spectra.data() + spectra_slot(seq) * 2 * stride;
}

const Ipp32fc* talker_stream::half_spectrum(uint64_t seq) const {
  const Ipp32fc* b = block_spectrum(seq);
  return b != nullptr ? b + stride : nullptr;
}

std::size_t talker_stream::memory_bytes() const {
  const std::size_t n = static_cast<std::size_t>(buffer_count);
  return sizeof(*this) + static_cast<std::size_t>(blocks.size() + discard.size()) * sizeof(float) +
         n * sizeof(buffer_state) +
         static_cast<std::size_t>(capacity) * sizeof(std::atomic<int>) +
         static_cast<std::size_t>(spare_buffers) * sizeof(int) +
         static_cast<std::size_t>(spectra.size()) * sizeof(Ipp32fc) +
         (fft_size > 0 ? static_cast<std::size_t>(4) * fft_size * sizeof(Ipp32fc) : 0);
}

block_pin::block_pin(const talker_stream& stream, uint64_t seq) {
  // Any buffer the slot names will do: whether it still holds block seq is
  // checked once the pin counts, and a wrong one is let go at once.
  const int buffer = stream.slot_buffer[stream.slot(seq)].load(std::memory_order_relaxed);
  talker_stream::buffer_state& state = stream.buffers[buffer];
  std::atomic<uint32_t>& readers = state.readers;
  readers.fetch_add(1, std::memory_order_seq_cst);
  if (const talker_stream::pin_pause pause = pin_pause_for_tests.load(std::memory_order_relaxed))
    pause(stream, seq);
  // Sequentially consistent against the writer's withdrawal: see next_block.
  const bool holds_block = state.seq.load(std::memory_order_seq_cst) == seq + 1;
  const uint64_t published = stream.count.load(std::memory_order_seq_cst);
  if (holds_block && seq < published &&
      published - seq <= static_cast<uint64_t>(stream.capacity) - 1) {
    count = &readers;
    data = stream.buffer_samples(buffer);
    held_state = &state;
  } else {
    readers.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace halvorn
