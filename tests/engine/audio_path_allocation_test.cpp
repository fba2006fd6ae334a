// Steady-state audio calls must not touch the heap. The global operator new
// of this program counts, on the calling thread only, while a test asks it to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <new>
#include <vector>

#include "engine/support/library_fixture.h"
#include "halvorn.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

void* counted_allocation(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct talker {
  int rate;
  int channels;
  int frames;  // per input call
};

struct allocation_case {
  const char* name;
  hvn_library_configuration configuration;
  std::vector<talker> talkers;
  // Controls set on every talker (the equaliser only in rows of 48 kHz talkers).
  std::vector<std::pair<hvn_audio_control, int>> talker_controls = {};
};

// Without this the zero below would also hold for a counter that never runs.
TEST(audio_path_allocation_counter, counts_allocations_of_this_thread) {
  allocations = 0;
  counting = true;
  auto* probe = new std::vector<int>(16);
  counting = false;
  delete probe;
  EXPECT_EQ(allocations, 2);
}

class audio_path_allocation : public ::testing::TestWithParam<allocation_case> {};

// Listener settings the steady state is measured under.
struct listener_setting {
  int mixing_3d;
  int device;
};

TEST_P(audio_path_allocation, steady_state_input_and_output_do_not_allocate) {
  const allocation_case& c = GetParam();
  for (const listener_setting setting :
       {listener_setting{0, HVN_DEVICE_HEADPHONE}, listener_setting{1, HVN_DEVICE_HEADPHONE},
        listener_setting{1, HVN_DEVICE_SPEAKER}}) {
    SCOPED_TRACE(::testing::Message() << "3D " << setting.mixing_3d << " device "
                                      << setting.device);
    library lib(nullptr, c.configuration);
    ASSERT_EQ(lib.result(), HVN_ERROR_NONE);
    const hvn_handle h = lib.handle();
    ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
    int id = 1;
    for (const talker& t : c.talkers) {
      ASSERT_EQ(hvn_add_participant(h, 1, id, "talker",
                                    {t.rate, t.channels, HVN_PARTICIPANT_REGULAR}),
                HVN_ERROR_NONE);
      for (const auto& [control, value] : c.talker_controls)
        ASSERT_EQ(hvn_set_participant_state(h, 1, id, control, value), HVN_ERROR_NONE);
      ++id;
    }
    const int listener = id;
    ASSERT_EQ(hvn_add_participant(h, 1, listener, "listener",
                                  {c.configuration.output_sampling_rate, 1,
                                   HVN_PARTICIPANT_LISTENER_ONLY}),
              HVN_ERROR_NONE);
    ASSERT_EQ(hvn_set_all_participants_state(h, 1, HVN_CONTROL_MIXING_3D_ENABLE,
                                             setting.mixing_3d),
              HVN_ERROR_NONE);
    ASSERT_EQ(hvn_set_all_participants_state(h, 1, HVN_CONTROL_DEVICE, setting.device),
              HVN_ERROR_NONE);

    std::vector<std::vector<float>> inputs;
    for (const talker& t : c.talkers) {
      std::vector<float> block(static_cast<size_t>(t.channels * t.frames));
      for (size_t i = 0; i < block.size(); ++i) block[i] = (i % 7 == 0) ? 0.25f : -0.05f;
      inputs.push_back(std::move(block));
    }
    std::vector<float> out(static_cast<size_t>(c.configuration.output_number_channels *
                                               c.configuration.output_number_frames));
    const auto period = [&] {
      for (size_t t = 0; t < c.talkers.size(); ++t)
        ASSERT_EQ(hvn_input_audio_float(h, 1, static_cast<int>(t) + 1, inputs[t].data(),
                                        c.talkers[t].frames),
                  HVN_ERROR_NONE);
      for (int p = 1; p <= listener; ++p) {
        const hvn_error_code code = hvn_output_audio_float(h, 1, p, out.data());
        ASSERT_TRUE(code == HVN_ERROR_NONE || code == HVN_ERROR_NO_INPUT_AUDIO) << code;
      }
    };
    for (int i = 0; i < 8; ++i) period();
    allocations = 0;
    counting = true;
    for (int i = 0; i < 16; ++i) period();
    counting = false;
    EXPECT_EQ(allocations, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    configurations, audio_path_allocation,
    ::testing::Values(
        allocation_case{"out48k_in44k_16k_48k_stereo",
                        {48000, 480, 2, true, 1},
                        {{44100, 1, 441}, {16000, 1, 160}, {48000, 2, 480}}},
        allocation_case{"out32k_683", {32000, 683, 2, false, 1}, {{32000, 2, 683}, {32000, 1, 683}}},
        allocation_case{"out16k_mono", {16000, 160, 1, false, 2}, {{16000, 1, 160}, {8000, 2, 80}}},
        allocation_case{"voice_stages_48k_480",
                        {48000, 480, 2, true, 1},
                        {{48000, 1, 480}, {48000, 2, 480}},
                        {{HVN_CONTROL_ANC_ENABLE, 1},
                         {HVN_CONTROL_AGC_ENABLE, 1},
                         {HVN_CONTROL_AUTO_EQ_ENABLE, 1}}},
        allocation_case{"voice_stages_48k_512_queued",
                        {48000, 512, 2, false, 1},
                        {{48000, 2, 512}, {48000, 1, 512}},
                        {{HVN_CONTROL_AGC_ENABLE, 1}, {HVN_CONTROL_AUTO_EQ_ENABLE, 1}}},
        allocation_case{"voice_gain_control_24k_1024",
                        {48000, 1024, 1, false, 1},
                        {{24000, 1, 512}, {48000, 2, 1024}},
                        {{HVN_CONTROL_ANC_ENABLE, 1}, {HVN_CONTROL_AGC_ENABLE, 1}}}),
    [](const ::testing::TestParamInfo<allocation_case>& info) { return info.param.name; });

}  // namespace
