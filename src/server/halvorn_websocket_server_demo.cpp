// Demo playback: a WAV file played in real time into a demo participant by
// a feeder thread, one block per output period.
#include <chrono>
#include <cstdio>
#include <system_error>
#include <vector>

#include "server/halvorn_audio_file.h"
#include "server/halvorn_demo_feeders.h"
#include "server/halvorn_websocket_server.h"

namespace {

hvn_logger& logger() { return *hvn_logger::get_logger(); }

// Start of block k on the monotonic clock: absolute deadlines, so that
// neither the sleeps' lateness nor the pushes' cost accumulates.
std::chrono::steady_clock::time_point block_deadline(std::chrono::steady_clock::time_point start,
                                                     uint64_t k, uint64_t frames, uint64_t rate) {
  // Example: 480 frames at 48000 Hz, block 3: total 1440, seconds 0, rest 1440 × 10^9 / 48000 =
  // 30,000,000 ns, so block 3 is due 30 ms after start. Splitting off whole seconds keeps the
  // nanosecond product below rate × 10^9.
  const uint64_t total = k * frames;
  const uint64_t seconds = total / rate;
  const uint64_t rest_ns = (total % rate) * 1000000000ull / rate;
  return start + std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest_ns);
}

// Runs on a feeder thread with its own copy of the handle, and pushes blocks until the file ends,
// a push fails or wait returns false.
void feed(hvn_handle handle, int room_id, int participant_id, const std::string& path,
          const halvorn::demo_feeders::wait_until& wait) {
  // The deadlines use the library's output period, while the block size uses the file's rate.
  const hvn_library_configuration library = hvn_get_library_configuration(handle);
  halvorn_audio_file reader;
  if (!reader.open_wav(path)) {
    // The file was accepted at the start; it changed since.
    logger().log(HVN_LOG_ERROR, "Error: %s", reader.problem().c_str());
    return;
  }
  const int channels = reader.channels();
  const int rate = reader.sample_rate();
  // A zero or negative rate or channel count ends the feed before any division or allocation.
  if (library.output_sampling_rate <= 0 || channels <= 0 || rate <= 0) return;
  // The frame count the engine requires at the file's rate: one block is
  // exactly one output period.
  reader.frame_size = static_cast<int>(static_cast<uint32_t>(library.output_number_frames) *
                                       static_cast<uint32_t>(rate) /
                                       static_cast<uint32_t>(library.output_sampling_rate));
  // Example: 480 output frames at 48000 Hz and a 16000 Hz file give 480 × 16000 / 48000 = 160
  // frames, so the block holds channels × 160 samples.
  std::vector<int16_t> block(static_cast<size_t>(channels) * reader.frame_size);

  // Taken once; every deadline is measured from this one point.
  const auto start = std::chrono::steady_clock::now();
  uint64_t pushed = 0;
  for (;;) {
    const size_t got = reader.read(block.data(), reader.frame_size);
    if (got == 0) break;  // the data was a whole number of blocks
    // A short read still pushes this block and then ends the loop.
    const bool last = got < static_cast<size_t>(reader.frame_size);
    // The last partial block is completed with silence, not stale samples.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got * channels), block.end(), 0);
    // Every block, the last one included, is pushed with the full frame_size.
    if (hvn_input_audio_short(handle, room_id, participant_id, block.data(), reader.frame_size) !=
        HVN_ERROR_NONE) {
      break;
    }
    ++pushed;
    if (last) break;
    // wait is given the start time of the next block; a false from it ends the feed without
    // pushing more.
    if (!wait(block_deadline(start, pushed, library.output_number_frames,
                             library.output_sampling_rate))) {
      break;
    }
  }
  // Logged whatever ended the loop, including a failed push.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger().log(HVN_LOG_INFO,
               "In %f seconds we successfully read in %i frames of size %i at sampling rate %i "
               "into participant %i ",
               seconds, static_cast<int>(pushed), reader.frame_size, rate, participant_id);
}

}  // namespace

hvn_error_code hvn_websocket_server::play_demo_track(int room_id, int participant_id,
                                                     const std::string& file_path) {
  return play_demo_track(room_id, participant_id, file_path, nullptr);
}

hvn_error_code hvn_websocket_server::play_demo_track(int room_id, int participant_id,
                                                     const std::string& file_path,
                                                     std::string* description) {
  int channels = 0;
  int rate = 0;
  {
    // Opened only to read the format and closed at the end of the scope; the feeder opens the file
    // again.
    halvorn_audio_file reader;
    if (!reader.open_wav(file_path)) {
      logger().log(HVN_LOG_ERROR, "Error: %s", reader.problem().c_str());
      logger().log(HVN_LOG_ERROR, "The file %s does not exist", file_path.c_str());
      return HVN_ERROR_INVALID_VALUE;
    }
    channels = reader.channels();
    rate = reader.sample_rate();
  }
  hvn_participant_configuration configuration{};
  const hvn_error_code found =
      hvn_get_participant_configuration(handle, room_id, participant_id, &configuration);
  // A participant the engine does not know fails here with the engine's own code.
  if (found != HVN_ERROR_NONE) return found;
  // Rate and channel count must match the participant exactly; no conversion is done.
  if (rate != configuration.input_sampling_rate) {
    logger().log(HVN_LOG_ERROR, "File %s is sampled at %i but participant %i requires a rate of %i",
                 file_path.c_str(), rate, participant_id, configuration.input_sampling_rate);
    return HVN_ERROR_SAMPLE_RATE;
  }
  if (channels != configuration.input_number_channels) {
    logger().log(HVN_LOG_ERROR, "The file %s has %i channels but participant %i requies %i channel input",
                 file_path.c_str(), channels, participant_id, configuration.input_number_channels);
    return HVN_ERROR_NUM_CHANNELS;
  }
  // The thread captures copies of the handle, ids and path, not this.
  const hvn_handle h = handle;
  bool started = false;
  try {
    started = feeders->start(room_id, participant_id,
                             [h, room_id, participant_id, file_path](
                                 const halvorn::demo_feeders::wait_until& wait) {
                               feed(h, room_id, participant_id, file_path, wait);
                             });
  } catch (const std::system_error& e) {
    logger().log(HVN_LOG_ERROR, "A demo track cannot be started: %s", e.what());
    return HVN_ERROR_INVALID_VALUE;
  }
  // A false from start means the feeders refused the track; this is the only case that fills
  // *description.
  if (!started) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "A demo track cannot be started: %zu demo tracks are playing already",
                  feeders->running());
    logger().log(HVN_LOG_ERROR, "%s", text);
    if (description != nullptr) *description = text;
    return HVN_ERROR_INVALID_VALUE;
  }
  return HVN_ERROR_NONE;
}

hvn_error_code hvn_websocket_server::stop_demo_tracks(int room_id, int participant_id) {
  // Stopping before flushing means the flush also drops audio those feeders had already queued.
  feeders->stop(room_id, participant_id);
  return hvn_flush_data(handle, room_id, participant_id);
}
