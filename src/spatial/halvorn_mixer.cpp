#include "spatial/halvorn_mixer.h"

#include <algorithm>
#include <memory>

#include "engine/halvorn_common_object.h"
#include "engine/halvorn_flags.h"
#include "foundation/halvorn_math.h"
#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_half_bins.h"

namespace {

constexpr int kInternalRate = 48000;
// Blocks every source may hold beyond the shared second, so that a room
// where everyone talks keeps a few blocks in flight per source.
constexpr int kReservedBlocksPerSource = 2;
constexpr float kMonoToStereoGain = 0.70710677f;
constexpr float kBinauralGain = 1.07f;

}  // namespace

hvn_source::hvn_source(int source_id, int channels, int frames)
    : id(source_id), num_channels(channels), spatial(frames) {}

hvn_mixer::hvn_mixer(halvorn_flags* listener_flags, const halvorn_common_object* common,
                     int frames)
    : frames_(frames),
      max_queued_blocks_((kInternalRate + frames - 1) / frames),
      common_(common),
      listener_flags_(listener_flags),
      pool_(2 * frames),
      renderer_(std::make_unique<mixer_3d>(common, frames)) {
  sources_.reserve(200);
  source_ids_.reserve(200);
  pool_.grow(max_queued_blocks_);
}

hvn_mixer::~hvn_mixer() {
  for (hvn_source* source : sources_) {
    release_queue(source);
    delete source;
  }
}

int hvn_mixer::add_source(int id, int num_channels) {
  auto source = std::make_unique<hvn_source>(id, num_channels, frames_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (spatial_rendering_) allocate_spectra(source.get());
  pool_.grow(kReservedBlocksPerSource);
  source_ids_.reserve(sources_.size() + 1);
  sources_.push_back(source.get());
  source_ids_.push_back(id);
  source.release();
  return id;
}

hvn_source* hvn_mixer::find(int id) {
  // The ids sit side by side, so the search touches one array, not every entry.
  for (size_t i = 0; i < source_ids_.size(); ++i)
    if (source_ids_[i] == id && !sources_[i]->remove_pending) return sources_[i];
  return nullptr;
}

void hvn_mixer::release_queue(hvn_source* source) {
  for (linked_buffer* block = source->head; block != nullptr;) {
    linked_buffer* next = block->next;
    pool_.give(block);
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
  pool_.give(oldest);
}

linked_buffer* hvn_mixer::take_block(hvn_source* source) {
  if (source->queued_blocks >= max_queued_blocks_) drop_oldest(source);
  linked_buffer* block = pool_.take();
  if (block != nullptr) return block;
  // Every block is queued somewhere: the longest queue gives up its oldest.
  hvn_source* longest = source;
  for (hvn_source* other : sources_)
    if (other->queued_blocks > longest->queued_blocks) longest = other;
  if (longest->queued_blocks == 0) return nullptr;
  drop_oldest(longest);
  return pool_.take();
}

bool hvn_mixer::input_audio(int id, const float* block, float gain) {
  std::lock_guard<std::mutex> lock(mutex_);
  hvn_source* source = find(id);
  if (source == nullptr) return false;
  linked_buffer* node = take_block(source);
  if (node == nullptr) return true;
  const int n = frames_ * source->num_channels;
  hvn_copy(block, node->data, n);
  if (gain != 1.0f) hvn_multiplyC_I(node->data, gain, n);
  node->valid_frames = frames_;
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
  float* right = out + frames_;
  if (source.num_channels == 1) {
    hvn_fused_multiply_C_add(block.data, kMonoToStereoGain, left, nullptr, frames_);
    hvn_fused_multiply_C_add(block.data, kMonoToStereoGain, right, nullptr, frames_);
  } else {
    hvn_add_I(block.data, left, frames_);
    hvn_add_I(block.data + frames_, right, frames_);
  }
}

int hvn_mixer::output_audio(float* out) {
  // Read before the lock: the flags' mutex comes after the mixer's.
  const bool mix_3d = listener_flags_->get_state(HVN_CONTROL_MIXING_3D_ENABLE) != 0;
  const bool bypass = listener_flags_->get_state(HVN_CONTROL_STEREO_BYPASS_ENABLE) != 0;
  const bool plain = !mix_3d || bypass;
  hvn_zero(out, 2 * frames_);

  std::lock_guard<std::mutex> lock(mutex_);
  auto gone = std::remove_if(sources_.begin(), sources_.end(), [this](hvn_source* source) {
    if (!source->remove_pending) return false;
    release_queue(source);
    pool_.shrink(kReservedBlocksPerSource);
    delete source;
    return true;
  });
  if (gone != sources_.end()) {
    sources_.erase(gone, sources_.end());
    source_ids_.clear();
    for (const hvn_source* source : sources_) source_ids_.push_back(source->id);
  }
  if (sources_.empty()) return 0;

  bool took_block = false;
  int reverb = 0, attenuation = 0, max_distance = 0;
  if (!plain) {
    reverb = listener_flags_->get_state(HVN_CONTROL_MIXING_3D_REVERB_ENABLE);
    attenuation = listener_flags_->get_state(HVN_CONTROL_MIXING_3D_ATTENUATION);
    max_distance = listener_flags_->get_state(HVN_CONTROL_MIXING_3D_MAX_DISTANCE);
  }
  for (hvn_source* source : sources_) {
    const halvorn::hrtf_placement placement{source->azimuth, source->elevation,
                                            source->near_distance, source->far_distance};
    // Also for sources without data, so a move is taken up at once.
    if (!plain) renderer_->update_source_in_3d_mixer(source->spatial, placement, reverb);
    if (!source->has_data) continue;
    linked_buffer* block = source->head;
    if (block == nullptr || block->valid_frames < frames_) {
      source->has_data = 0;
      continue;
    }
    source->head = block->next;
    if (source->head == nullptr) source->tail = nullptr;
    --source->queued_blocks;
    if (plain) {
      mix_plain(*source, *block, out);
    } else {
      renderer_->convolve_source(source->spatial, placement, block->data, source->num_channels,
                                 attenuation, max_distance);
    }
    pool_.give(block);
    took_block = true;
  }
  if (took_block && !plain) {
    renderer_->render(out);
    hvn_multiplyC_I(out, kBinauralGain, 2 * frames_);
  }
  return took_block ? frames_ : 0;
}

void hvn_mixer::flush_source(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hvn_source* source = find(id)) release_queue(source);
}

void hvn_mixer::flush_all_sources() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (hvn_source* source : sources_) release_queue(source);
}

bool hvn_mixer::has_source(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(id) != nullptr;
}

void hvn_mixer::mark_source_for_removal(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hvn_source* source = find(id)) source->remove_pending = 1;
}

void hvn_mixer::set_source_azimuth(int id, int azimuth) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hvn_source* source = find(id)) {
    source->azimuth = azimuth;
    source->spatial.position_changed = 1;
  }
}

void hvn_mixer::set_source_elevation(int id, int elevation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (hvn_source* source = find(id)) source->elevation = elevation;
}

void hvn_mixer::set_source_distance(int id, int distance) {
  if (distance < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (hvn_source* source = find(id)) {
    source->near_distance = std::min(distance, 300);
    source->far_distance = distance < 300 ? 0 : distance - 300;
    source->spatial.position_changed = 1;
  }
}

int hvn_mixer::get_source_azimuth(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const hvn_source* source = find(id);
  return source != nullptr ? source->azimuth : 0;
}

int hvn_mixer::get_source_elevation(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const hvn_source* source = find(id);
  return source != nullptr ? source->elevation : 0;
}

int hvn_mixer::get_source_distance(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const hvn_source* source = find(id);
  return source != nullptr ? source->near_distance + source->far_distance : 0;
}

uint64_t hvn_mixer::get_dropped_blocks(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const hvn_source* source = find(id);
  return source != nullptr ? source->dropped_blocks : 0;
}

int hvn_mixer::get_queued_blocks(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const hvn_source* source = find(id);
  return source != nullptr ? source->queued_blocks : 0;
}

void hvn_mixer::allocate_spectra(hvn_source* source) {
  if (!source->spatial.has_spectra()) {
    source->spatial.allocate_spectra(common_->num_partitions,
                                     halvorn::half_spectrum_stride(common_->fft_size));
  }
}

void hvn_mixer::set_spatial_rendering(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  spatial_rendering_ = on;
  for (hvn_source* source : sources_) {
    if (on) {
      allocate_spectra(source);
    } else {
      source->spatial.release_spectra();
    }
  }
}

std::size_t hvn_mixer::get_source_memory(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const hvn_source* source = find(id);
  return source != nullptr ? source->spatial.memory_bytes() : 0;
}

int hvn_mixer::pool_capacity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pool_.capacity();
}
