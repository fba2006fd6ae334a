#include "spatial/halvorn_mixer.h"

#include <algorithm>
#include <memory>

#include "spatial/halvorn_spatial_settings.h"
#include "foundation/halvorn_math.h"
#include "foundation/halvorn_utilities.h"
#include "spatial/halvorn_3d_mixer.h"
#include "foundation/halvorn_half_spectrum_fft.h"

namespace {

// Blocks every source may hold beyond the shared second, so that a room
// where everyone talks keeps a few blocks in flight per source.
constexpr int kReservedBlocksPerSource = 2;
constexpr float kMonoToStereoGain = 0.70710677f;
constexpr float kBinauralGain = 1.07f;

}  // namespace

hvn_source::hvn_source(int source_id, int channels, int frames)
    : id(source_id), num_channels(channels), spatial(frames) {}

hvn_mixer::hvn_mixer(const halvorn::spatial_settings* spatial, int block_frames)
    : frames(block_frames),
      queue_limit((halvorn::internal_rate + block_frames - 1) / block_frames),
      settings(spatial),
      pool(2 * block_frames),
      renderer(std::make_unique<mixer_3d>(spatial, block_frames)) {
  sources.reserve(200);
  source_ids.reserve(200);
  pool.grow(queue_limit);
}

hvn_mixer::~hvn_mixer() {
  for (auto& source : sources) release_queue(source.get());
}

int hvn_mixer::add_source(int id, int num_channels) {
  auto source = std::make_unique<hvn_source>(id, num_channels, frames);
  std::lock_guard<std::mutex> lock(mutex);
  if (spatial_rendering) allocate_spectra(source.get());
  pool.grow(kReservedBlocksPerSource);
  source_ids.reserve(sources.size() + 1);
  sources.push_back(std::move(source));
  source_ids.push_back(id);
  return id;
}

hvn_source* hvn_mixer::find(int id) {
  // The ids sit side by side, so the search touches one array, not every entry.
  for (size_t i = 0; i < source_ids.size(); ++i)
    if (source_ids[i] == id && !sources[i]->remove_pending) return sources[i].get();
  return nullptr;
}

void hvn_mixer::release_queue(hvn_source* source) {
  for (linked_buffer* block = source->head; block != nullptr;) {
    linked_buffer* next = block->next;
    pool.give(block);
    block = next;
  }
  source->head = source->tail = nullptr;
  source->queued_blocks = 0;
}

void hvn_mixer::drop_oldest(hvn_source* source) {
  linked_buffer* oldest = source->head;
  source->head = oldest->next;
  if (source->head == nullptr) source->tail = nullptr;
  --source->queued_blocks;
  ++source->dropped_blocks;
  pool.give(oldest);
}

linked_buffer* hvn_mixer::take_block(hvn_source* source) {
  if (source->queued_blocks >= queue_limit) drop_oldest(source);
  linked_buffer* block = pool.take();
  if (block != nullptr) return block;
  // Every block is queued somewhere: the longest queue gives up its oldest.
  hvn_source* longest = source;
  for (auto& other : sources)
    if (other->queued_blocks > longest->queued_blocks) longest = other.get();
  if (longest->queued_blocks == 0) return nullptr;
  drop_oldest(longest);
  return pool.take();
}

bool hvn_mixer::input_audio(int id, const float* block, float gain) {
  std::lock_guard<std::mutex> lock(mutex);
  hvn_source* source = find(id);
  if (source == nullptr) return false;
  linked_buffer* node = take_block(source);
  if (node == nullptr) return true;
  const int n = frames * source->num_channels;
  hvn_copy(block, node->data, n);
  if (gain != 1.0f) hvn_multiplyC_I(node->data, gain, n);
  node->valid_frames = frames;
  if (source->tail == nullptr) {
    source->head = node;
  } else {
    source->tail->next = node;
  }
  source->tail = node;
  ++source->queued_blocks;
  source->has_data = 1;
  return true;
}

void hvn_mixer::mix_plain(const hvn_source& source, const linked_buffer& block, float* out) const {
  float* left = out;
  float* right = out + frames;
  if (source.num_channels == 1) {
    hvn_fused_multiply_C_add(block.data, kMonoToStereoGain, left, nullptr, frames);
    hvn_fused_multiply_C_add(block.data, kMonoToStereoGain, right, nullptr, frames);
  } else {
    hvn_add_I(block.data, left, frames);
    hvn_add_I(block.data + frames, right, frames);
  }
}

void hvn_mixer::sweep_removed_sources() {
  bool any = false;
  for (auto& source : sources) {
    if (!source->remove_pending) continue;
    release_queue(source.get());
    pool.shrink(kReservedBlocksPerSource);
    any = true;
  }
  if (!any) return;
  std::erase_if(sources, [](const auto& source) { return source->remove_pending != 0; });
  source_ids.clear();
  for (const auto& source : sources) source_ids.push_back(source->id);
}

linked_buffer* hvn_mixer::pop_block(hvn_source& source) {
  if (!source.has_data) return nullptr;
  linked_buffer* block = source.head;
  if (block == nullptr || block->valid_frames < frames) {
    source.has_data = 0;
    return nullptr;
  }
  source.head = block->next;
  if (source.head == nullptr) source.tail = nullptr;
  --source.queued_blocks;
  return block;
}

int hvn_mixer::output_audio(float* out, const halvorn::mixer_controls& controls) {
  const bool plain = !controls.mixing_3d || controls.stereo_bypass;
  hvn_zero(out, 2 * frames);

  std::lock_guard<std::mutex> lock(mutex);
  sweep_removed_sources();

  bool took_block = false;
  for (auto& source : sources) {
    const halvorn::hrtf_placement placement{source->azimuth, source->elevation,
                                            source->near_distance, source->far_distance};
    // Also for sources without data, so a move is taken up at once.
    if (!plain) renderer->update_source_in_3d_mixer(source->spatial, placement, controls.reverb);
    linked_buffer* block = pop_block(*source);
    if (block == nullptr) continue;
    if (plain) {
      mix_plain(*source, *block, out);
    } else {
      renderer->convolve_source(source->spatial, placement, block->data, source->num_channels,
                                controls.attenuation, controls.max_distance);
    }
    pool.give(block);
    took_block = true;
  }
  if (took_block && !plain) {
    renderer->render(out);
    hvn_multiplyC_I(out, kBinauralGain, 2 * frames);
  }
  return took_block ? frames : 0;
}

void hvn_mixer::flush_source(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  if (hvn_source* source = find(id)) release_queue(source);
}

void hvn_mixer::flush_all_sources() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& source : sources) release_queue(source.get());
}

bool hvn_mixer::has_source(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  return find(id) != nullptr;
}

void hvn_mixer::mark_source_for_removal(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  if (hvn_source* source = find(id)) source->remove_pending = 1;
}

void hvn_mixer::set_source_azimuth(int id, int azimuth) {
  std::lock_guard<std::mutex> lock(mutex);
  if (hvn_source* source = find(id)) {
    source->azimuth = azimuth;
    source->spatial.position_changed = 1;
  }
}

void hvn_mixer::set_source_elevation(int id, int elevation) {
  std::lock_guard<std::mutex> lock(mutex);
  if (hvn_source* source = find(id)) source->elevation = elevation;
}

void hvn_mixer::set_source_distance(int id, int distance) {
  if (distance < 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (hvn_source* source = find(id)) {
    source->near_distance = std::min(distance, 300);
    source->far_distance = distance < 300 ? 0 : distance - 300;
    source->spatial.position_changed = 1;
  }
}

int hvn_mixer::get_source_azimuth(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  return source != nullptr ? source->azimuth : 0;
}

int hvn_mixer::get_source_elevation(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  return source != nullptr ? source->elevation : 0;
}

int hvn_mixer::get_source_distance(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  return source != nullptr ? source->near_distance + source->far_distance : 0;
}

uint64_t hvn_mixer::get_dropped_blocks(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  return source != nullptr ? source->dropped_blocks : 0;
}

int hvn_mixer::get_queued_blocks(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  return source != nullptr ? source->queued_blocks : 0;
}

void hvn_mixer::allocate_spectra(hvn_source* source) {
  if (!source->spatial.has_spectra()) {
    source->spatial.allocate_spectra(settings->num_partitions,
                                     halvorn::half_spectrum_stride(settings->fft_size));
  }
}

void hvn_mixer::set_spatial_rendering(bool on) {
  std::lock_guard<std::mutex> lock(mutex);
  spatial_rendering = on;
  for (auto& source : sources) {
    if (on) {
      allocate_spectra(source.get());
    } else {
      source->spatial.release_spectra();
    }
  }
}

std::size_t hvn_mixer::get_source_memory(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  return source != nullptr ? source->spatial.memory_bytes() : 0;
}

int hvn_mixer::pool_capacity() {
  std::lock_guard<std::mutex> lock(mutex);
  return pool.capacity();
}
