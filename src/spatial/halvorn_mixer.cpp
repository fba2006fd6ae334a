/*
 * A listener's mixer keeps one entry per source in sources, with source_ids as a parallel id
 * array, and every public method takes mutex. output_audio first deletes marked entries, then for
 * each entry takes the next sequence number from its stream, pins that block, weighs its
 * audibility and either sums it plainly or hands it to render_3d. The 3D path keeps a chain per
 * entry (last_rendered, last_gain, prev_valid) so consecutive blocks can reuse the talker's
 * spectra. settle_previous ends that chain whenever a block is skipped, dropped, silent or mixed
 * plainly.
 */
#include "spatial/halvorn_mixer.h"

#include <algorithm>
#include <memory>

#include "foundation/halvorn_half_spectrum_fft.h"
#include "foundation/halvorn_math.h"
#include "foundation/halvorn_utilities.h"
#include "spatial/halvorn_3d_mixer.h"
#include "spatial/halvorn_audibility.h"
#include "spatial/halvorn_mixer_gains.h"
#include "spatial/halvorn_spatial_settings.h"

namespace {

// How far behind its talker a listener may be and still use the talker's
// spectra (it keeps eight blocks' worth).
constexpr uint64_t kSharedSpectraLag = 4;

}  // namespace

hvn_source::hvn_source(int source_id, int channels, int frames)
    : id(source_id), num_channels(channels), spatial(frames) {}

// queue_limit rounds internal_rate / block_frames up, for example 100 blocks at a rate of 48000
// with 480 frames. scratch holds one stereo block.
hvn_mixer::hvn_mixer(const halvorn::spatial_settings* spatial, int block_frames)
    : frames(block_frames),
      queue_limit((halvorn::internal_rate + block_frames - 1) / block_frames),
      settings(spatial),
      renderer(std::make_unique<mixer_3d>(spatial, block_frames)),
      scratch(2 * block_frames) {
  sources.reserve(200);
  source_ids.reserve(200);
}

hvn_mixer::~hvn_mixer() = default;

int hvn_mixer::add_entry(std::unique_ptr<hvn_source> source) {
  const int id = source->id;
  std::lock_guard<std::mutex> lock(mutex);
  // Allocating here, under the lock, makes entries added after set_spatial_rendering(true) follow
  // it.
  if (spatial_rendering) allocate_spectra(source.get());
  // A new listener hears the talker from now on.
  if (source->stream != nullptr) source->next = source->stream->published();
  // Both vectors are reserved before either grows, so a failed allocation leaves them the same
  // length and the push_backs below need no reallocation.
  sources.reserve(sources.size() + 1);
  source_ids.reserve(sources.size() + 1);
  sources.push_back(std::move(source));
  source_ids.push_back(id);
  return id;
}

int hvn_mixer::add_source(int id, int num_channels) {
  return add_entry(std::make_unique<hvn_source>(id, num_channels, frames));
}

int hvn_mixer::add_source(int id, int num_channels, const halvorn::talker_stream* stream) {
  auto source = std::make_unique<hvn_source>(id, num_channels, frames);
  source->stream = stream;
  return add_entry(std::move(source));
}

// Returns the first unmarked entry with the id, or null.
hvn_source* hvn_mixer::find(int id) {
  // The ids sit side by side, so the search touches one array, not every entry.
  for (size_t i = 0; i < source_ids.size(); ++i)
    if (source_ids[i] == id && !sources[i]->remove_pending) return sources[i].get();
  return nullptr;
}

bool hvn_mixer::input_audio(int id, const float* block, float gain) {
  std::lock_guard<std::mutex> lock(mutex);
  hvn_source* source = find(id);
  if (source == nullptr) return false;
  // An entry that follows a talker's stream never takes queued blocks.
  if (source->stream != nullptr && source->own_stream == nullptr) return false;
  if (source->own_stream == nullptr) {
    source->own_stream = std::make_unique<halvorn::talker_stream>(
        frames, source->num_channels, queue_limit + 4, 0);
    source->stream = source->own_stream.get();
    // A fresh own stream is read from sequence 0.
    source->next = 0;
  }
  halvorn::talker_stream& own = *source->own_stream;
  const int n = frames * source->num_channels;
  float* slot = own.next_block();
  hvn_copy(block, slot, n);
  if (gain != 1.0f) hvn_multiplyC_I(slot, gain, n);
  // The gain was applied in the slot, so output_audio later gives own-stream blocks an audibility
  // of 1.
  own.publish(0, 0, false);
  return true;
}

// When the backlog exceeds queue_limit, the oldest blocks are counted as dropped. For example,
// with published 120, next 10 and a bound of 100, 10 are lost, seq becomes 20 and next becomes 21.
bool hvn_mixer::take(hvn_source* source, uint64_t* seq) {
  const halvorn::talker_stream* stream = source->stream;
  if (stream == nullptr) return false;
  const uint64_t published = stream->published();
  if (source->next >= published) return false;
  const uint64_t bound = static_cast<uint64_t>(queue_limit);
  if (published - source->next > bound) {
    // Skipping blocks breaks the 3D chain, so prev_block is settled before next jumps.
    settle_previous(source);
    const uint64_t lost = published - source->next - bound;
    source->dropped_blocks += lost;
    total_dropped += lost;
    source->next = published - bound;
  }
  *seq = source->next++;
  return true;
}

// After shared-spectra renders, prev_block is stale. It is rebuilt from the last rendered block
// times its gain, but only if that block can still be pinned. Either way the chain is then closed,
// so the next render does not count as a continuation.
void hvn_mixer::settle_previous(hvn_source* source) {
  if (!source->prev_valid && source->last_rendered != hvn_source::none &&
      source->stream != nullptr) {
    const halvorn::block_pin pin(*source->stream, source->last_rendered);
    if (pin.held())
      hvn_multiplyC(pin.samples(), source->spatial.prev_block.data(), source->last_gain, frames);
  }
  source->prev_valid = true;
  source->last_rendered = hvn_source::none;
}

// Unlike the backlog bound, skipping queued blocks is not counted as dropped.
void hvn_mixer::skip_queued(hvn_source* source) {
  if (source->stream == nullptr) return;
  settle_previous(source);
  source->next = source->stream->published();
}

// Returns samples itself at a gain of exactly 1. Otherwise it returns scratch, which is valid only
// until the next call, and channels may be at most 2.
const float* hvn_mixer::gained(const float* samples, int channels, float gain) {
  if (gain == 1.0f) return samples;
  hvn_multiplyC(samples, scratch.data(), gain, frames * channels);
  return scratch.data();
}

// out is planar. A mono source goes into both sides at mono_to_stereo_gain; otherwise only the
// first two planar channels are added.
void hvn_mixer::mix_plain(const hvn_source& source, const float* samples, float* out) const {
  float* left = out;
  float* right = out + frames;
  if (source.num_channels == 1) {
    hvn_fused_multiply_C_add(samples, halvorn::mono_to_stereo_gain, left, nullptr, frames);
    hvn_fused_multiply_C_add(samples, halvorn::mono_to_stereo_gain, right, nullptr, frames);
  } else {
    hvn_add_I(samples, left, frames);
    hvn_add_I(samples + frames, right, frames);
  }
}

void hvn_mixer::render_3d(hvn_source* source, uint64_t seq, const float* samples,
                          const halvorn::hrtf_placement& placement, float audibility,
                          const halvorn::mixer_controls& controls) {
  const int attenuation = controls.attenuation;
  const int max_distance = controls.max_distance;
  const halvorn::talker_stream& stream = *source->stream;
  stream.request_spectra();
  // The gain combines audibility with the distance-based block gain. If it differs from last_gain,
  // the shared path is refused.
  const float gain = audibility * mixer_3d::block_gain(placement, source->num_channels,
                                                       attenuation, max_distance);
  // Only close behind the talker: it keeps the spectra of its last few
  // blocks (the block's pin holds them while they are read).
  if (seq > 0 && source->last_rendered == seq - 1 && source->last_gain == gain &&
      stream.published() - seq <= kSharedSpectraLag) {
    const Ipp32fc* previous = stream.block_spectrum(seq - 1);
    const Ipp32fc* half = stream.half_spectrum(seq);
    // If either spectrum is unavailable, the code falls through to the pair's own transforms.
    if (previous != nullptr && half != nullptr) {
      renderer->convolve_spectra(source->spatial, previous, half, gain);
      // prev_block was not written on this path, so settle_previous or the check below must
      // rebuild it.
      source->prev_valid = false;
      source->last_rendered = seq;
      ++shared_render_count;
      return;
    }
  }
  // Coming off a shared run, block seq-1 times last_gain is rebuilt into prev_block before the
  // renderer convolves with its own transforms.
  if (!source->prev_valid && seq > 0 && source->last_rendered == seq - 1) {
    const halvorn::block_pin pin(stream, seq - 1);
    if (pin.held())
      hvn_multiplyC(pin.samples(), source->spatial.prev_block.data(), source->last_gain, frames);
  }
  // Only audibility is applied here; the distance part is left to convolve_source, which takes
  // attenuation and max_distance.
  renderer->convolve_source(source->spatial, placement,
                             gained(samples, 1, audibility), source->num_channels,
                             attenuation, max_distance);
  source->prev_valid = true;
  source->last_rendered = seq;
  source->last_gain = gain;
}

void hvn_mixer::sweep_removed_sources() {
  // Rebuilding source_ids in entry order keeps it aligned with sources, and it is only rebuilt
  // when something was erased.
  if (std::erase_if(sources, [](const auto& source) { return source->remove_pending != 0; }) == 0)
    return;
  source_ids.clear();
  for (const auto& source : sources) source_ids.push_back(source->id);
}

int hvn_mixer::output_audio(float* out, const halvorn::mixer_controls& controls) {
  const bool plain = !controls.mixing_3d || controls.stereo_bypass;
  // out is zeroed before the lock, so a return of 0 leaves silence.
  hvn_zero(out, 2 * frames);

  std::lock_guard<std::mutex> lock(mutex);
  // Deletion requested by mark_source_for_removal happens here, at the start of a period.
  sweep_removed_sources();
  if (sources.empty()) return 0;

  bool took_block = false;
  const size_t count = sources.size();
  for (size_t i = 0; i < count; ++i) {
    hvn_source* source = sources[i].get();
    // The entries are apart in memory and each is touched once a period:
    // ask for the next ones (and where their spectra start) ahead.
    if (i + 2 < count) {
      const char* ahead = reinterpret_cast<const char*>(sources[i + 2].get());
      for (size_t line = 0; line < sizeof(hvn_source); line += 64) __builtin_prefetch(ahead + line);
    }
    if (i + 1 < count && !plain) {
      const hrtf_source& next = sources[i + 1]->spatial;
      __builtin_prefetch(next.hrtf_left.data());
      __builtin_prefetch(next.hrtf_right.data());
    }
    const halvorn::hrtf_placement placement{source->azimuth, source->elevation,
                                            source->near_distance, source->far_distance};
    // Also for sources without data, so a move is taken up at once.
    if (!plain) renderer->update_source_in_3d_mixer(source->spatial, placement, controls.reverb);
    uint64_t seq = 0;
    // The chain is not settled here, so if the next block arrives as last_rendered + 1 it still
    // continues the chain.
    if (!take(source, &seq)) {
      source->has_data = 0;
      continue;
    }
    const halvorn::talker_stream& stream = *source->stream;
    const halvorn::block_pin pin(stream, seq);
    if (!pin.held()) {
      // Overtaken by the talker since take: lost like the backlog's oldest.
      ++source->dropped_blocks;
      ++total_dropped;
      settle_previous(source);
      source->has_data = 0;
      continue;
    }
    // Blocks queued with input_audio carry their gain already.
    const float audibility =
        source->own_stream != nullptr
            ? 1.0f
            : halvorn::audibility_gain(pin.whisper_room(), pin.sidebar_room(),
                                       controls.whisper_room, controls.sidebar_room);
    // The negated comparison also rejects a NaN audibility.
    if (!(audibility > 0.0f)) {
      // Not for this listener: as if it had never been sent here.
      settle_previous(source);
      source->has_data = 0;
      continue;
    }
    source->has_data = 1;
    if (plain) {
      // A plainly mixed block breaks the 3D chain.
      settle_previous(source);
      mix_plain(*source, gained(pin.samples(), source->num_channels, audibility), out);
    } else {
      render_3d(source, seq, pin.samples(), placement, audibility, controls);
    }
    took_block = true;
  }
  // The renderer runs only when some block was taken, and its output is raised by binaural_gain.
  if (took_block && !plain) {
    renderer->render(out);
    hvn_multiplyC_I(out, halvorn::binaural_gain, 2 * frames);
  }
  return took_block ? frames : 0;
}

void hvn_mixer::flush_source(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  if (hvn_source* source = find(id)) skip_queued(source);
}

void hvn_mixer::flush_all_sources() {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& source : sources) skip_queued(source.get());
}

bool hvn_mixer::has_source(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  return find(id) != nullptr;
}

void hvn_mixer::mark_source_for_removal(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  // Marked entries vanish from lookups at once but are deleted in the next output_audio, so a
  // re-added id gets a fresh entry.
  if (hvn_source* source = find(id)) source->remove_pending = 1;
}

bool hvn_mixer::remove_source(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t i = 0; i < source_ids.size(); ++i) {
    if (source_ids[i] == id && !sources[i]->remove_pending) {
      // Both vectors are erased at the same index to keep them aligned.
      sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
      source_ids.erase(source_ids.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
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
  // A negative distance returns before taking the lock.
  if (distance < 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (hvn_source* source = find(id)) {
    // Example: 450 becomes near 300 and far 150, while 120 becomes near 120 and far 0.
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
  // The sum gives the distance back, for example 300 + 150 = 450.
  return source != nullptr ? source->near_distance + source->far_distance : 0;
}

uint64_t hvn_mixer::get_dropped_blocks(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  if (source == nullptr) return 0;
  uint64_t pending = 0;
  if (source->stream != nullptr) {
    const uint64_t backlog = source->stream->published() - source->next;
    // Example: with a backlog of 130 and a queue_limit of 100, 30 blocks count as dropped before
    // the next output call drops them.
    if (backlog > static_cast<uint64_t>(queue_limit)) pending = backlog - queue_limit;
  }
  return source->dropped_blocks + pending;
}

int hvn_mixer::get_queued_blocks(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const hvn_source* source = find(id);
  if (source == nullptr || source->stream == nullptr) return 0;
  const uint64_t backlog = source->stream->published() - source->next;
  // The backlog is capped at queue_limit, since any excess counts as dropped.
  return static_cast<int>(std::min<uint64_t>(backlog, static_cast<uint64_t>(queue_limit)));
}

uint64_t hvn_mixer::total_dropped_blocks() {
  std::lock_guard<std::mutex> lock(mutex);
  return total_dropped;
}

uint64_t hvn_mixer::shared_renders() {
  std::lock_guard<std::mutex> lock(mutex);
  return shared_render_count;
}

int hvn_mixer::get_source_count() {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(sources.size());
}

void hvn_mixer::allocate_spectra(hvn_source* source) {
  // Existing spectra are left alone, so switching 3D on again does not zero them.
  if (!source->spatial.has_spectra()) {
    source->spatial.allocate_spectra(settings->num_partitions,
                                     halvorn::half_spectrum_stride(settings->fft_size));
  }
}

void hvn_mixer::set_spatial_rendering(bool on) {
  std::lock_guard<std::mutex> lock(mutex);
  spatial_rendering = on;
  // Off frees every entry's spectra; on allocates only those that are missing.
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

