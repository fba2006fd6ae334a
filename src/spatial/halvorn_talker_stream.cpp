#include "spatial/halvorn_talker_stream.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "foundation/halvorn_math.h"
#include "foundation/halvorn_half_spectrum_fft.h"

namespace halvorn {

talker_stream::talker_stream(int frames_per_block, int channel_count, int blocks_kept,
                             int transform_size, int spectra_kept)
    : frames(frames_per_block),
      channels(channel_count),
      capacity(blocks_kept),
      fft_size(transform_size),
      spectra_capacity(transform_size > 0 ? spectra_kept : 0),
      bins(transform_size > 0 ? half_spectrum_bins(transform_size) : 0),
      stride(transform_size > 0 ? half_spectrum_stride(transform_size) : 0),
      block_floats(static_cast<std::size_t>(frames_per_block) * channel_count) {
  if (frames < 2 || frames % 2 != 0 || channels < 1 || channels > 2 || capacity < 2 ||
      (fft_size != 0 && (fft_size < 2 * frames || spectra_kept < 3)))
    throw std::invalid_argument("talker_stream: bad sizes");
  blocks = hvn_buffer<float>(static_cast<int>(block_floats) * capacity);
  hvn_zero(blocks.data(), blocks.size());
  rooms = std::make_unique<int[]>(static_cast<std::size_t>(2) * capacity);
  pins = std::make_unique<pin_count[]>(static_cast<std::size_t>(capacity));
  if (fft_size > 0) {
    spectra = hvn_buffer<Ipp32fc>(2 * stride * spectra_capacity);
    hvn_zero(spectra.data(), spectra.size());
    spectra_seq = std::make_unique<std::atomic<uint64_t>[]>(spectra_capacity);
    spectra_block = std::make_unique<uint64_t[]>(spectra_capacity);
    std::fill_n(spectra_block.get(), spectra_capacity, no_block);
    for (int i = 0; i < spectra_capacity; ++i) spectra_seq[i].store(0, std::memory_order_relaxed);
    fft = std::make_unique<half_spectrum_fft>(fft_size, false);
  }
}

talker_stream::~talker_stream() = default;

float* talker_stream::next_block() {
  const uint64_t seq = count.load(std::memory_order_relaxed);
  // A reader still reading the block this slot held (the oldest kept) is
  // let finish; its pin's release orders its reads before the writes to
  // come. Paced in real time no reader is that far behind mid-read.
  const std::atomic<uint32_t>& readers = pins[slot(seq)].readers;
  while (readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  return blocks.data() + slot(seq) * block_floats;
}

void talker_stream::publish(int whisper_room, int sidebar_room, bool with_spectra) {
  const uint64_t seq = count.load(std::memory_order_relaxed);
  rooms[2 * slot(seq)] = whisper_room;
  rooms[2 * slot(seq) + 1] = sidebar_room;
  if (with_spectra && fft_size > 0) write_spectra(seq);
  // Sequentially consistent with the readers' pins: a reader that pins a
  // block and then sees it still published is seen by the writer's next
  // look at that slot's pin.
  count.store(seq + 1, std::memory_order_seq_cst);
}

void talker_stream::write_spectra(uint64_t seq) {
  // The slot's memory holds the spectra of block spectra_block[slot]. They
  // are rewritten only once no reader of that block or the next one holds
  // them (those readers release their pins after the reads); until then
  // this block goes without. Once the tag is cleared, a reader that pins
  // later finds none.
  const std::size_t s = spectra_slot(seq);
  std::atomic<uint64_t>& tag = spectra_seq[s];
  tag.store(0, std::memory_order_seq_cst);
  const uint64_t held = spectra_block[s];
  if (held != no_block && (pins[slot(held)].readers.load(std::memory_order_seq_cst) != 0 ||
                           pins[slot(held + 1)].readers.load(std::memory_order_seq_cst) != 0))
    return;
  spectra_block[s] = seq;
  const float* current = blocks.data() + slot(seq) * block_floats;
  Ipp32fc* out = spectra.data() + s * 2 * stride;
  float* in = fft->input();
  hvn_copy(current, in, frames);
  hvn_copy(fft->forward(), out, bins);
  const int e = frames / 2;
  if (seq == 0) {
    hvn_zero(in, frames - e);
  } else {
    hvn_copy(blocks.data() + slot(seq - 1) * block_floats + e, in, frames - e);
  }
  hvn_copy(current, in + (frames - e), e);
  hvn_copy(fft->forward(), out + stride, bins);
  tag.store(seq + 1, std::memory_order_release);
}

const Ipp32fc* talker_stream::block_spectrum(uint64_t seq) const {
  if (fft_size == 0) return nullptr;
  // Sequentially consistent, after the reader's pin: see publish.
  if (spectra_seq[spectra_slot(seq)].load(std::memory_order_seq_cst) != seq + 1) return nullptr;
  return spectra.data() + spectra_slot(seq) * 2 * stride;
}

const Ipp32fc* talker_stream::half_spectrum(uint64_t seq) const {
  const Ipp32fc* b = block_spectrum(seq);
  return b != nullptr ? b + stride : nullptr;
}

std::size_t talker_stream::memory_bytes() const {
  return sizeof(*this) + static_cast<std::size_t>(blocks.size()) * sizeof(float) +
         static_cast<std::size_t>(2) * capacity * sizeof(int) + capacity * sizeof(pin_count) +
         static_cast<std::size_t>(spectra.size()) * sizeof(Ipp32fc) +
         (fft_size > 0 ? static_cast<std::size_t>(4) * fft_size * sizeof(Ipp32fc) : 0);
}

block_pin::block_pin(const talker_stream& stream, uint64_t seq) {
  std::atomic<uint32_t>& readers = stream.pins[stream.slot(seq)].readers;
  readers.fetch_add(1, std::memory_order_seq_cst);
  const uint64_t published = stream.count.load(std::memory_order_seq_cst);
  if (seq < published && published - seq <= static_cast<uint64_t>(stream.capacity) - 1) {
    count = &readers;
  } else {
    readers.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace halvorn
