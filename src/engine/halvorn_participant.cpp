/*
 * Builds and runs one room participant. The constructor validates the configuration, derives the
 * input and 48 kHz frame counts, and builds only the sides its type needs. On the talker side,
 * process_input converts the host block into processed_buffer, downmixes and resamples it to 48
 * kHz as needed, and runs the enabled voice stages. publish_input then copies that block into the
 * talker_stream that listeners read. On the listener side, process_output snapshots the controls,
 * takes one mixed block from the mixer, post-processes it unless bypassed, and converts it to the
 * host's rate, channel count and sample type. Dropped and withheld blocks are reported as
 * warnings, each at most once a second.
 */
#include "engine/halvorn_participant.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/halvorn_exception.h"
#include "foundation/halvorn_dynamic_range_library.h"
#include "foundation/halvorn_math.h"
#include "foundation/halvorn_resampler.h"
#include "foundation/halvorn_utilities.h"
#include "spatial/halvorn_cross_talk_cancellation.h"
#include "spatial/halvorn_mixer.h"
#include "voice/halvorn_agc.h"
#include "voice/halvorn_auto_eq.h"
#include "voice/halvorn_deesser.h"
#include "voice/halvorn_noise_suppression_dtln.h"
#include "voice/halvorn_rnn.h"

namespace {

// Gain handed to convert_stereo_to_mono for a stereo talker's input.
constexpr float kInputDownmixGain = 0.5f;
// This is 1/sqrt(2), the gain handed to convert_stereo_to_mono when the listener's output is mono.
constexpr float kOutputDownmixGain = 0.70710677f;

// (int)((float)(rate x frames) / (float)output_rate), with the product in 64
// bits and 0 where the result has no int value (the configuration checks
// refuse every such rate afterwards).
int input_frames_of(int rate, const hvn_library_configuration& library) {
  // Keeps the division below away from a zero or negative output rate.
  if (library.output_sampling_rate <= 0) return 0;
  // Example: a 16 kHz input with 480 output frames at 48 kHz gives 16000 x 480 = 7,680,000, and
  // 7,680,000 / 48000 = 160 input frames per call. The 64-bit product cannot wrap even for large
  // rates and frame counts.
  const float product = static_cast<float>(int64_t{rate} * library.output_number_frames);
  const float frames = product / static_cast<float>(library.output_sampling_rate);
  // The negated test also catches NaN, and any out-of-range float whose conversion to int would be
  // undefined.
  if (!(frames > -2147483648.0f && frames < 2147483648.0f)) return 0;
  return static_cast<int>(frames);
}

// A resampler that takes in_frames frames per call. The rates give it
// everywhere but at 683 output frames at 32 kHz, where 683 input frames
// meet a 48 kHz block of 1024: there it converts at the block ratio, so that
// every call's frames are used, at a pitch error below 0.1 %.
std::unique_ptr<halvorn_resampler> make_resampler(int in_rate, int out_rate, int channels,
                                                  int in_frames, int out_frames) {
  // The first resampler gets the plain rate pair; its input count is compared with in_frames, the
  // count convert_input fills per call, and a mismatch rebuilds it with in_frames:out_frames as
  // the ratio.
  auto resampler = std::make_unique<halvorn_resampler>(in_rate, out_rate, channels, out_frames);
  if (resampler->get_in_frames() != in_frames)
    resampler = std::make_unique<halvorn_resampler>(in_frames, out_frames, channels, out_frames);
  return resampler;
}

// 60 dB above full scale, beyond any real signal: no sum of talkers at it
// can overflow a float, and no stage meets a value it cannot hold.
constexpr float kInputClamp = 1000.0f;

// A NaN or an infinity from the host would otherwise reach every listener's
// mix, and the stateful stages after it, for good; a huge finite sample
// would overflow the listener's mix to infinity.
void bound_input(float* samples, int n) {
  for (int i = 0; i < n; ++i) {
    const float x = samples[i];
    // fmax then fmin clamp to plus or minus 1000, and non-finite values become 0. For example, 1e9
    // becomes 1000, while -inf and NaN both become 0.
    samples[i] = std::isfinite(x) ? std::fmin(std::fmax(x, -kInputClamp), kInputClamp) : 0.0f;
  }
}

}  // namespace

halvorn_participant::halvorn_participant(halvorn_common_object* common, int participant_id,
                                         const char* name,
                                         hvn_participant_configuration participant_configuration)
    : id(participant_id),
      configuration(participant_configuration),
      library_configuration(common->configuration),
      input_frames(input_frames_of(participant_configuration.input_sampling_rate,
                                   common->configuration)),
      frames_48k(*halvorn_frames_at_48k(common->configuration.output_sampling_rate,
                                        common->configuration.output_number_frames)),
      common_fft_size(common->fft_size) {
  // flags is created first so that the name is stored. If check_configuration then throws, the
  // members already built are destroyed with the half-built object.
  flags = std::make_unique<halvorn_flags>();
  flags->set_name(name);
  check_configuration();
  // A regular participant builds both sides. A source-only one gets no mixer, so add_source and
  // remove_source return HVN_ERROR_HANDLE_NULL. A listener-only one gets no stream, talker buffers
  // or voice stages, so get_stream returns null.
  if (!is_source_only()) build_listener_side(common);
  if (!is_listener_only()) build_talker_side();
}

halvorn_participant::~halvorn_participant() = default;

void halvorn_participant::check_configuration() const {
  const int channels = configuration.input_number_channels;
  const int rate = configuration.input_sampling_rate;
  const int output_rate = library_configuration.output_sampling_rate;
  // The checks run in order (channels, type, rate validity, rate ceiling), and the first one that
  // fails throws its own error code.
  if (channels != 1 && channels != 2)
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_NUM_CHANNELS,
                            "You provided %i but Halvorn currently only supports 1 or 2 channel "
                            "input for new participants",
                            channels);
  if (configuration.type < HVN_PARTICIPANT_REGULAR ||
      configuration.type > HVN_PARTICIPANT_LISTENER_ONLY)
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_PARTICIPANT_TYPE,
                            "Must pick Regular, source only, or listener only for a new "
                            "participant");
  // A rate of zero or below passes the ratio test but has no resampler.
  if (rate <= 0 ||
      !check_valid_sampling_rate(rate, output_rate, library_configuration.output_number_frames))
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_SAMPLE_RATE,
                            "You provided %i but you must make input sampling rate an integer "
                            "ratio of the output sampling rate %i",
                            rate, output_rate);
  // With inputs above the internal rate refused, the input resampler only ever converts up to 48
  // kHz, and processed_buffer sized for frames_48k always holds its output.
  if (rate > halvorn::internal_rate)
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_SAMPLE_RATE,
                            "You provided %i but the Halvorn library does not support sampling "
                            "rates above %i",
                            rate, halvorn::internal_rate);
}

void halvorn_participant::build_listener_side(halvorn_common_object* common) {
  // Every listener-side stage works at the internal rate on frames_48k frames. Only
  // output_resampler meets the host's rate, and it exists only when that rate differs.
  mixer = std::make_unique<hvn_mixer>(common, frames_48k);
  mix_buffer = hvn_buffer<float>(2 * frames_48k);
  xtc = std::make_unique<halvorn_xtc>(frames_48k, common);
  limiter = std::make_unique<halvorn_limiter>(-0.2f, 0.2f, halvorn::internal_rate, 2, frames_48k);
  if (library_configuration.output_sampling_rate != halvorn::internal_rate)
    output_resampler = make_resampler(halvorn::internal_rate, library_configuration.output_sampling_rate,
                                      library_configuration.output_number_channels, frames_48k,
                                      library_configuration.output_number_frames);
}

void halvorn_participant::build_talker_side() {
  const int channels = configuration.input_number_channels;
  // The scratch buffer is two channels wide whatever the input, enough for the largest talker.
  scratch_buffer = hvn_buffer<float>(2 * frames_48k);
  processed_buffer = hvn_buffer<float>(channels * frames_48k);
  // About a second for the listeners that fall behind, and a few blocks of
  // margin for the ones reading while the next arrives.
  const int bound = (halvorn::internal_rate + frames_48k - 1) / frames_48k;
  stream = std::make_unique<halvorn::talker_stream>(frames_48k, channels, bound + stream_margin_blocks,
                                                    common_fft_size);
  // At a 48 kHz input no resampler is built and resample_input does nothing.
  if (configuration.input_sampling_rate != halvorn::internal_rate)
    input_resampler = make_resampler(configuration.input_sampling_rate, halvorn::internal_rate, channels,
                                     input_frames, frames_48k);
  rnn = std::make_unique<halvorn_rnn>(frames_48k, channels);
  anc = std::make_unique<halvorn_anc>(halvorn::internal_rate, channels, frames_48k);
  agc = std::make_unique<halvorn_agc>(channels, frames_48k);
  deesser = std::make_unique<halvorn_deesser>(halvorn::internal_rate, channels, frames_48k);
  auto_eq = std::make_unique<halvorn_auto_EQ>(halvorn::internal_rate, channels, frames_48k);
}

hvn_error_code halvorn_participant::set_state(hvn_audio_control control, int value) {
  // check_state runs first, so a refused control or value throws before the flags store anything.
  check_state(control, value);
  const hvn_error_code result = flags->set_state(control, value);
  // The per-source HRTF spectra are allocated here, on the control thread,
  // rather than at the first 3D period.
  if (control == HVN_CONTROL_MIXING_3D_ENABLE && mixer != nullptr)
    mixer->set_spatial_rendering(value != 0);
  return result;
}

void halvorn_participant::check_state(hvn_audio_control control, int value) {
  // input_resampler exists exactly when the input rate is not 48 kHz, so this refuses the Auto EQ
  // control for every other input rate.
  if (input_resampler != nullptr && control == HVN_CONTROL_AUTO_EQ_ENABLE)
    throw halvorn_exception(HVN_LOG_WARNING, HVN_ERROR_INVALID_CONTROL,
                            "The Auto EQ effect is only available for 48 kHz inputs currently. It "
                            "will not be enabled for participant %i",
                            id);
  flags->check_state(control, value);
}

// ---- talker side ---------------------------------------------------------------

void halvorn_participant::convert_input(const void* data, halvorn_data_type type) {
  // Only stereo interleaved input needs deinterleaving. Mono input, and stereo input already
  // planar, share the buffer's layout and are converted element by element.
  float* buffer = processed_buffer.data();
  const int channels = configuration.input_number_channels;
  const int n = channels * input_frames;
  if (channels == 2 && library_configuration.interleaved) {
    switch (type) {
      case HALVORN_DATA_SHORT:
        hvn_deinterleave(static_cast<const int16_t*>(data), buffer, input_frames);
        break;
      case HALVORN_DATA_FLOAT:
        hvn_deinterleave(static_cast<const float*>(data), buffer, input_frames);
        break;
      case HALVORN_DATA_DOUBLE:
        hvn_deinterleave(static_cast<const double*>(data), buffer, input_frames);
        break;
    }
  } else {
    switch (type) {
      case HALVORN_DATA_SHORT: hvn_convert(static_cast<const int16_t*>(data), buffer, n); break;
      case HALVORN_DATA_FLOAT: hvn_copy(static_cast<const float*>(data), buffer, n); break;
      case HALVORN_DATA_DOUBLE: hvn_convert(static_cast<const double*>(data), buffer, n); break;
    }
  }
  // 16-bit samples cannot be NaN or infinite, so only float and double input goes through
  // bound_input.
  if (type != HALVORN_DATA_SHORT) bound_input(buffer, n);
}

void halvorn_participant::resample_input() {
  // Works in place: each call reads input_frames per channel and writes frames_48k per channel
  // into processed_buffer.
  if (input_resampler != nullptr)
    input_resampler->process(processed_buffer.data(), processed_buffer.data());
}

void halvorn_participant::process_input(const void* data, halvorn_data_type type) {
  // Checked before anything is written, so a null block leaves processed_buffer as it was.
  if (data == nullptr)
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_DATA_NULL, "input buffer not initialized");
  convert_input(data, type);

  // Bypass: straight to 48 kHz, a stereo talker stays stereo.
  if (flags->get_state(HVN_CONTROL_STEREO_BYPASS_ENABLE) != 0) {
    resample_input();
    return;
  }
  const bool anc_on = flags->get_state(HVN_CONTROL_ANC_ENABLE) != 0;
  const bool agc_on = flags->get_state(HVN_CONTROL_AGC_ENABLE) != 0;
  const bool auto_eq_on = flags->get_state(HVN_CONTROL_AUTO_EQ_ENABLE) != 0;
  const bool mixing_3d = flags->get_state(HVN_CONTROL_MIXING_3D_ENABLE) != 0;

  // Channel 0 becomes the mono voice that 3D placement and the voice stages
  // work on; channel 1 keeps the right input channel.
  if (configuration.input_number_channels == 2 && (mixing_3d || anc_on || agc_on || auto_eq_on))
    convert_stereo_to_mono(processed_buffer.data(), kInputDownmixGain, input_frames);
  resample_input();
  enhance_voice(anc_on, agc_on, auto_eq_on);
}

// On the 48 kHz planar block, in place: noise canceller, denoiser,
// equaliser, gain control, de-esser. Each stage that runs leaves both
// channels of a stereo talker carrying the processed mono voice.
void halvorn_participant::enhance_voice(bool anc_on, bool agc_on, bool auto_eq_on) {
  float* voice = processed_buffer.data();
  float vad = 0.0f;
  // ANC decides which denoiser output counts. With ANC on, the rnn output replaces the voice.
  // Otherwise rnn still runs when AGC or Auto EQ is on, because those stages need its
  // voice-activity value and pitch, and its audio goes to scratch_buffer.
  if (anc_on) {
    anc->process(voice, voice);
    vad = rnn->process(voice, voice);  // the denoised audio replaces the voice
  } else if (agc_on || auto_eq_on) {
    vad = rnn->process(voice, scratch_buffer.data());  // only vad and pitch count
  } else {
    // With all three off, the resampled voice is published unprocessed.
    return;
  }
  // Auto EQ runs before AGC, and the de-esser runs last on whatever those two produced.
  if (auto_eq_on) auto_eq->process(voice, voice, vad, rnn->get_pitch());
  if (agc_on) agc->process(voice, vad);
  if (agc_on || auto_eq_on) deesser->process(voice, voice);
}

// ---- listener side -------------------------------------------------------------

void halvorn_participant::deliver_silence(void* out, halvorn_data_type type) const {
  // Output channels x output frames samples of the host's type, the same count deliver_output
  // writes.
  const int n = library_configuration.output_number_channels * library_configuration.output_number_frames;
  switch (type) {
    case HALVORN_DATA_SHORT: hvn_zero(static_cast<int16_t*>(out), n); break;
    case HALVORN_DATA_FLOAT: hvn_zero(static_cast<float*>(out), n); break;
    case HALVORN_DATA_DOUBLE: hvn_zero(static_cast<double*>(out), n); break;
  }
}

void halvorn_participant::deliver_output(void* out, halvorn_data_type type) {
  const float* mix = mix_buffer.data();
  const int frames = library_configuration.output_number_frames;
  const int channels = library_configuration.output_number_channels;
  // Only interleaved stereo output needs interleaving; mono or planar stereo copies the planar mix
  // as it is.
  if (channels == 2 && library_configuration.interleaved) {
    switch (type) {
      case HALVORN_DATA_SHORT: hvn_interleave(mix, static_cast<int16_t*>(out), frames); break;
      case HALVORN_DATA_FLOAT: hvn_interleave(mix, static_cast<float*>(out), frames); break;
      case HALVORN_DATA_DOUBLE: hvn_interleave(mix, static_cast<double*>(out), frames); break;
    }
    return;
  }
  const int n = channels * frames;
  switch (type) {
    case HALVORN_DATA_SHORT: hvn_convert(mix, static_cast<int16_t*>(out), n); break;
    case HALVORN_DATA_FLOAT: hvn_copy(mix, static_cast<float*>(out), n); break;
    case HALVORN_DATA_DOUBLE: hvn_convert(mix, static_cast<double*>(out), n); break;
  }
}

hvn_error_code halvorn_participant::process_output(void* out, halvorn_data_type type) {
  // Both refusals throw before output_mutex is taken, so a misused call never blocks behind a
  // running one.
  if (is_source_only())
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_PARTICIPANT_TYPE,
                            "Participant %i has no output because it is source only", id);
  if (out == nullptr)
    throw halvorn_exception(HVN_LOG_ERROR, HVN_ERROR_DATA_NULL,
                            "your output buffer is not initialized");
  // Serialises this listener's calls, since the mixer, cross-talk canceller, limiter and resampler
  // all keep state between periods.
  std::lock_guard<std::mutex> lock(output_mutex);
  // The listener's controls are read once per period; the flags' mutex
  // comes after the mixer's.
  halvorn::mixer_controls controls;
  controls.mixing_3d = flags->get_state(HVN_CONTROL_MIXING_3D_ENABLE) != 0;
  controls.stereo_bypass = flags->get_state(HVN_CONTROL_STEREO_BYPASS_ENABLE) != 0;
  controls.reverb = flags->get_state(HVN_CONTROL_MIXING_3D_REVERB_ENABLE);
  controls.attenuation = flags->get_state(HVN_CONTROL_MIXING_3D_ATTENUATION);
  controls.max_distance = flags->get_state(HVN_CONTROL_MIXING_3D_MAX_DISTANCE);
  controls.whisper_room = flags->get_state(HVN_CONTROL_WHISPER_ROOM);
  controls.sidebar_room = flags->get_state(HVN_CONTROL_SIDEBAR_ROOM);
  const bool bypass = controls.stereo_bypass;
  float* mix = mix_buffer.data();

  // The mixer fills mix as planar stereo at 48 kHz. A result of 0 is treated as no input audio.
  const int mixed = mixer->output_audio(mix, controls);
  // Checked every period, silent ones included, so drops are reported even while the host receives
  // silence.
  warn_of_dropped_audio();
  if (mixed == 0) {
    deliver_silence(out, type);
    hvn_logger::get_logger()->log(HVN_LOG_DEBUG,
                                  "There was no input audio for this participant %i to process", id);
    return HVN_ERROR_NO_INPUT_AUDIO;
  }

  if (!bypass) {
    // Cross-talk cancellation runs only for the loudspeaker device, with the half-span angle from
    // the listener's controls.
    if (flags->get_state(HVN_CONTROL_DEVICE) == HVN_DEVICE_SPEAKER)
      xtc->process(mix, mix, flags->get_state(HVN_CONTROL_HALF_SPAN_ANGLE));
    limiter->process(mix, mix);
    // MASTER_GAIN is a percentage: 100 gives 1.0 and skips the multiply, while 50 gives 0.5 over
    // both channels.
    const float gain =
        static_cast<float>(flags->get_state(HVN_CONTROL_MASTER_GAIN)) / 100.0f;
    if (gain != 1.0f) hvn_multiplyC_I(mix, gain, 2 * frames_48k);
  }
  // The downmix runs at 48 kHz before resampling, so a mono output's resampler handles only one
  // channel.
  if (library_configuration.output_number_channels == 1)
    convert_stereo_to_mono(mix, kOutputDownmixGain, frames_48k);
  // Converts in place from frames_48k to output_number_frames per channel.
  if (output_resampler != nullptr) output_resampler->process(mix, mix);
  deliver_output(out, type);
  return HVN_ERROR_NONE;
}

// ---- links and views -----------------------------------------------------------

int halvorn_participant::add_source(int source_id, int num_channels,
                                    const halvorn::talker_stream* source_stream) {
  // A source-only participant has no mixer to hold sources.
  if (mixer == nullptr) return HVN_ERROR_HANDLE_NULL;
  return mixer->add_source(source_id, num_channels, source_stream);
}

// A false from the mixer means it held no entry with that id.
hvn_error_code halvorn_participant::remove_source(int source_id) {
  if (mixer == nullptr) return HVN_ERROR_HANDLE_NULL;
  // Deleted at once: the room removes sources with its list held
  // exclusively, so no output call is running, and a listener that never
  // pulls keeps nothing of departed participants.
  return mixer->remove_source(source_id) ? HVN_ERROR_NONE : HVN_ERROR_INVALID_PARTICIPANT_ID;
}

void halvorn_participant::publish_input() {
  // The rooms are read at publish time, so a change of whisper or sidebar room takes effect from
  // the next published block.
  const int whisper = flags->get_state(HVN_CONTROL_WHISPER_ROOM);
  const int sidebar = flags->get_state(HVN_CONTROL_SIDEBAR_ROOM);
  // Copies channels x frames_48k samples into the slot next_block gives. publish then releases
  // that slot with the talker's rooms and whether spectra were requested.
  hvn_copy(processed_buffer.data(), stream->next_block(),
           configuration.input_number_channels * frames_48k);
  stream->publish(whisper, sidebar, stream->spectra_requested());
  warn_of_withheld_input();
}

void halvorn_participant::warn_of_withheld_input() {
  const uint64_t withheld = stream->withheld_blocks();
  // The count is cumulative. A warning reports only the increase since the last report, for
  // example 12 then 15 gives a warning about 3 blocks.
  if (withheld == reported_withheld) return;
  const auto now = std::chrono::steady_clock::now();
  // The first change always logs because withheld_warned starts false. Changes within the next
  // second are held back, and their blocks are added to the following warning's count.
  if (withheld_warned && now - last_withheld_warning < std::chrono::seconds(1)) return;
  hvn_logger::get_logger()->log(HVN_LOG_WARNING,
                                "Participant %i could not send %llu blocks of its audio: "
                                "listeners were still reading every buffer free for them",
                                id, static_cast<unsigned long long>(withheld - reported_withheld));
  reported_withheld = withheld;
  last_withheld_warning = now;
  withheld_warned = true;
}

void halvorn_participant::warn_of_dropped_audio() {
  const uint64_t dropped = mixer->total_dropped_blocks();
  // Same scheme as warn_of_withheld_input: a cumulative count, the increase since the last report,
  // and at most one warning a second.
  if (dropped == reported_drops) return;
  const auto now = std::chrono::steady_clock::now();
  if (warned_once && now - last_drop_warning < std::chrono::seconds(1)) return;
  hvn_logger::get_logger()->log(HVN_LOG_WARNING,
                                "Participant %i fell behind its sources and lost %llu blocks of "
                                "their oldest audio",
                                id, static_cast<unsigned long long>(dropped - reported_drops));
  reported_drops = dropped;
  last_drop_warning = now;
  warned_once = true;
}

nlohmann::json halvorn_participant::to_json() {
  char name[halvorn::name_buffer_length];
  // get_name fills the local array, bounded by name_buffer_length, so the JSON holds its own copy
  // of the name.
  flags->get_name(name, halvorn::name_buffer_length);
  const hvn_seat seat = flags->get_seat();
  nlohmann::json view = {
      {"participantId", id},
      {"participantName", name},
      {"input_sampling_rate", configuration.input_sampling_rate},
      {"input_number_channels", configuration.input_number_channels},
      {"type", configuration.type},
      {"seatId", seat.id},
      {"x", seat.position.x},
      {"y", seat.position.y},
      {"z", seat.position.z},
      {"azimuth_heading", seat.heading.azimuth_heading},
      {"elevation_heading", seat.heading.elevation_heading},
  };
  // Covers every control value from STEREO_BYPASS_ENABLE to SIDEBAR_ROOM inclusive, each keyed by
  // the name hvn_audio_control_to_string gives it.
  for (int c = HVN_CONTROL_STEREO_BYPASS_ENABLE; c <= HVN_CONTROL_SIDEBAR_ROOM; ++c) {
    const auto control = static_cast<hvn_audio_control>(c);
    view[hvn_audio_control_to_string(control)] = flags->get_state(control);
  }
  return view;
}
