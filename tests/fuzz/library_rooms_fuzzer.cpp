// The whole road from a room configuration file to seated participants,
// through the C interface: hvn_initialize_library on the file, then a short
// script of room, participant, seat, position, control and layout calls.
//
// Input: the file's text, then optionally a zero byte and the script, whose
// bytes pick the calls and their arguments. Without a script a fixed one
// runs: a room, three participants on seats 1 to 3 and beyond, and a switch
// to every layout id the document holds. Building a handle costs about a
// third of a second under AddressSanitizer (the HRTF spectra), so this
// harness is slow by nature; the reader alone has its own fast one.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "foundation/halvorn_json_depth.h"
#include "halvorn.h"

namespace {

class discarding_sink : public hvn_logger_handler {
 public:
  void handle(hvn_log_level, const char*) override {}
};

void require(bool condition) {
  if (!condition) std::abort();
}

const std::string& file_path() {
  static const std::string path =
      (std::filesystem::temp_directory_path() /
       ("halvorn_library_rooms_fuzzer_" + std::to_string(getpid()) + ".json"))
          .string();
  return path;
}

// Layout ids the document offers, read back from the handle.
std::vector<int> layout_ids(hvn_handle handle) {
  std::vector<int> ids;
  const char* text = hvn_get_json_all_room_layouts(handle);
  require(text != nullptr);
  const auto document = halvorn::parse_json_with_depth_limit<nlohmann::json>(text);
  for (const auto& [name, entry] : document.at("room_list").items()) {
    (void)name;
    if (entry.is_object() && entry.contains("id") && entry.at("id").is_number_integer())
      ids.push_back(static_cast<int>(entry.at("id").get<int64_t>()));
  }
  ids.push_back(1);  // the fallback's, possibly absent
  return ids;
}

hvn_participant_configuration participant_of(uint8_t pick) {
  static const int rates[] = {48000, 16000, 44100, 8000};
  return {rates[pick & 3], 1 + ((pick >> 2) & 1), 1 + (pick >> 3) % 3};
}

void check_seat(hvn_handle handle, int room, int participant) {
  hvn_seat seat;
  if (hvn_get_participant_seat(handle, room, participant, &seat) != HVN_ERROR_NONE) return;
  if (seat.id == -1) return;  // a free position keeps the heading the host gave
  require(seat.heading.azimuth_heading >= -180 && seat.heading.azimuth_heading <= 180);
  require(seat.heading.elevation_heading >= -90 && seat.heading.elevation_heading <= 90);
}

void fixed_script(hvn_handle handle, const std::vector<int>& ids) {
  hvn_create_room(handle, 1);
  for (int p = 1; p <= 3; ++p) {
    hvn_add_participant(handle, 1, p, "p", participant_of(0));
    check_seat(handle, 1, p);
  }
  hvn_set_participant_seat(handle, 1, 3, 7);
  for (int id : ids) {
    hvn_set_room_layout(handle, 1, id);
    for (int p = 1; p <= 3; ++p) check_seat(handle, 1, p);
  }
  hvn_add_participant(handle, 1, 4, "late", participant_of(1));
  hvn_destroy_room(handle, 1);
}

void fuzzed_script(hvn_handle handle, const std::vector<int>& ids, FuzzedDataProvider& in) {
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    const int room = in.ConsumeIntegralInRange(0, 2);
    const int participant = in.ConsumeIntegralInRange(0, 4);
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0: hvn_create_room(handle, room); break;
      case 1: hvn_destroy_room(handle, room); break;
      case 2:
        hvn_add_participant(handle, room, participant, "p",
                            participant_of(in.ConsumeIntegral<uint8_t>()));
        break;
      case 3: hvn_remove_participant(handle, room, participant); break;
      case 4:
        hvn_set_participant_seat(handle, room, participant,
                                 in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 12)
                                                  : in.ConsumeIntegral<int>());
        break;
      case 5: {
        const std::size_t pick = in.ConsumeIntegralInRange<std::size_t>(0, ids.size());
        hvn_set_room_layout(handle, room,
                            pick < ids.size() ? ids[pick] : in.ConsumeIntegral<int>());
        break;
      }
      case 6: {
        const hvn_position position{in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>(),
                                    in.ConsumeIntegral<int>()};
        const hvn_heading heading{in.ConsumeIntegral<int>(), in.ConsumeIntegral<int>()};
        hvn_set_participant_position(handle, room, participant, position, heading);
        break;
      }
      case 7:
        hvn_set_participant_state(handle, room, participant,
                                  static_cast<hvn_audio_control>(in.ConsumeIntegralInRange(0, 15)),
                                  in.ConsumeIntegralInRange(-2, 400));
        break;
      case 8: {
        int azimuth, elevation, distance;
        hvn_get_participant_spherical(handle, room, participant, in.ConsumeIntegralInRange(0, 4),
                                      &azimuth, &elevation, &distance);
        break;
      }
      case 9: {
        // One period through the mixer, so seats and headings reach the renderer.
        std::vector<float> block(2 * 480, 0.25f);
        hvn_input_audio_float(handle, room, participant, block.data(), 480);
        hvn_output_audio_float(handle, room, in.ConsumeIntegralInRange(0, 4), block.data());
        break;
      }
    }
    check_seat(handle, room, participant);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static discarding_sink sink;
  hvn_logger::get_logger()->initialize(&sink);
  hvn_enable_logging(true);
  hvn_set_log_level(HVN_LOG_VERBOSE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto* begin = reinterpret_cast<const char*>(data);
  const auto* end = begin + size;
  const auto* split = std::find(begin, end, '\0');
  {
    std::ofstream file(file_path(), std::ios::binary | std::ios::trunc);
    file.write(begin, split - begin);
  }
  hvn_error_code result = HVN_ERROR_INVALID_VALUE;
  const hvn_library_configuration configuration{48000, 480, 2, false, 1};
  hvn_handle handle = hvn_initialize_library(file_path().c_str(), nullptr, &result, configuration);
  require(handle != nullptr && result == HVN_ERROR_NONE);
  const std::vector<int> ids = layout_ids(handle);
  if (split == end) {
    fixed_script(handle, ids);
  } else {
    FuzzedDataProvider in(reinterpret_cast<const uint8_t*>(split + 1),
                          static_cast<std::size_t>(end - split - 1));
    fuzzed_script(handle, ids, in);
  }
  require(hvn_destroy_library(handle) == HVN_ERROR_NONE);
  return 0;
}
