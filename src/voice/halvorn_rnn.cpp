/*
 * Runs one talker's channel 0 through RNNoise, one 480-sample frame at a time, and returns the
 * block's largest voice-activity probability. Each frame is copied into frame_buffer, expanded to
 * 16-bit magnitudes and cleaned of non-finite or out-of-range values, then denoised while this
 * object's scratch arena is entered, then compressed back. process sends blocks of 480 or 960
 * frames straight through, and sends other sizes through the input and output queues.
 */
#include "voice/halvorn_rnn.h"

#include <cmath>
#include <mutex>

#include "foundation/halvorn_math.h"
#include "voice/halvorn_rnnoise_access.h"
#include "voice/halvorn_rnnoise_scratch.h"

namespace {

constexpr int kQueueCapacity = 4096;
// The denoiser works on 16-bit magnitudes.
constexpr float kShortMin = -32768.0f;
constexpr float kShortMax = 32767.0f;

DenoiseState* as_state(void* p) { return static_cast<DenoiseState*>(p); }

void* create_state() {
  static std::once_flag tables;
  // call_once builds the library's shared tables a single time, even when several threads
  // construct denoisers at once, and before any state reads them.
  std::call_once(tables, rnnoise_init_tables);
  DenoiseState* st = rnnoise_create(nullptr);
  if (st == nullptr) throw std::bad_alloc();
  return st;
}

halvorn_rnnoise_scratch* create_scratch() {
  halvorn_rnnoise_scratch* scratch = halvorn_rnnoise_scratch_create();
  if (scratch == nullptr) throw std::bad_alloc();
  return scratch;
}

// This thread's RNNoise calls use one denoiser's arena while it lives.
class scratch_scope {
 public:
  // enter hands back the arena that was current before, and the destructor restores it, so nested
  // scopes leave the outer denoiser's arena in place.
  explicit scratch_scope(halvorn_rnnoise_scratch* scratch)
      : previous(halvorn_rnnoise_scratch_enter(scratch)) {}
  ~scratch_scope() { halvorn_rnnoise_scratch_leave(previous); }
  scratch_scope(const scratch_scope&) = delete;
  scratch_scope& operator=(const scratch_scope&) = delete;

 private:
  halvorn_rnnoise_scratch* previous;
};

}  // namespace

void halvorn_rnn::state_deleter::operator()(void* p) const { rnnoise_destroy(as_state(p)); }

void halvorn_rnn::scratch_deleter::operator()(halvorn_rnnoise_scratch* p) const {
  halvorn_rnnoise_scratch_destroy(p);
}

halvorn_rnn::halvorn_rnn(int frames_per_block, int channels)
    : state(create_state()),
      scratch(create_scratch()),
      frames(frames_per_block),
      num_channels(channels),
      work_block(kFrame),
      frame_buffer(kFrame),
      input_queue(1, kQueueCapacity),
      output_queue(1, kQueueCapacity) {}

halvorn_rnn::~halvorn_rnn() = default;

float halvorn_rnn::perform_rnn(float* in, float* out, int n) {
  // The scope spans the whole frame, so every malloc and free the denoiser makes inside it lands
  // in this object's arena.
  const scratch_scope scope(scratch.get());
  float* frame = frame_buffer.data();
  hvn_copy(in, frame, n);
  expand_float_to_short_values(frame, n);
  // A NaN or infinity, or a sample far beyond full scale, would enter the
  // network's memory for good.
  for (int i = 0; i < n; ++i) {
    const float x = frame[i];
    frame[i] = std::isfinite(x) ? std::fmin(std::fmax(x, kShortMin), kShortMax) : 0.0f;
  }
  float vad = rnnoise_process_frame(as_state(state.get()), out, frame);
  if (!(vad > 0.0f)) vad = 0.0f;  // also a NaN
  compress_float_to_short_values(out, n);
  return vad;
}

float halvorn_rnn::process(float* in, float* out) {
  float result = 0.0f;
  if (frames == kFrame) {
    result = perform_rnn(in, out, kFrame);
  } else if (frames == 2 * kFrame) {
    const float first = perform_rnn(in, out, kFrame);
    const float second = perform_rnn(in + kFrame, out + kFrame, kFrame);
    // The block reports the louder of its two frames' voice probabilities.
    result = second > first ? second : first;
  } else {
    // Input short of a whole frame waits in the queue for the next call. With 512 frames, the
    // first call runs one frame and keeps 32, and the second runs one and keeps 64.
    input_queue.write_BLOCK(in, frames);
    float* work = work_block.data();
    while (input_queue.read_BLOCK(work, kFrame) != 0) {
      const float vad = perform_rnn(work, work, kFrame);
      if (vad > result) result = vad;
      output_queue.write_BLOCK(work, kFrame);
    }
    output_queue.read_BLOCK(out, frames);
    if (num_channels == 2) hvn_copy(out, out + frames, frames);
  }
  // The block is planar, so channel 1 starts at in + frames and is overwritten with channel 0.
  if (num_channels > 1) hvn_copy(in, in + frames, frames);
  return result;
}

int halvorn_rnn::get_pitch_period() const { return rnnoise_get_pitch(as_state(state.get())); }

int halvorn_rnn::pitch_of_period(int period) {
  // Before the first frame there is no period to divide by.
  if (period <= 0) return 0;
  // For example, a period of 100 samples gives 480 Hz.
  return static_cast<int>(48000.0f / static_cast<float>(period));
}

int halvorn_rnn::get_pitch() { return pitch_of_period(get_pitch_period()); }

bool halvorn_rnn::state_is_finite() const {
  return rnnoise_state_is_finite(as_state(state.get())) != 0;
}
