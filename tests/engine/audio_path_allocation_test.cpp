// Steady-state audio calls must not touch the heap. Every allocator the
// library can reach is counted, on the calling thread only, while a test
// asks for it: operator new (also the aligned forms), malloc, calloc,
// realloc, aligned_alloc, posix_memalign and memalign, so also the kit's
// aligned vector memory and the table memory. The shared library loaded
// with dlopen is counted too: its allocations, the dynamic loader's for it
// among them, reach the same entry points.
//
// Plain builds replace these functions in this program and forward them to
// the C library's own entry points. Under AddressSanitizer the sanitizer
// owns the allocator, so its allocation hook counts instead; it sees the
// same calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/support/library_fixture.h"
#include "foundation/halvorn_math_memory.h"
#include "halvorn.h"

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;

inline void count_allocation() {
  if (counting) ++allocations;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer runtime's hook entry (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));

namespace {

void on_allocation(const volatile void*, std::size_t) { count_allocation(); }
void on_free(const volatile void*) {}

const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_free) != 0;

}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

void* malloc(std::size_t size) {
  count_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  count_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  count_allocation();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  count_allocation();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) return 12;  // ENOMEM
  *p = block;
  return 0;
}
}  // extern "C"

namespace {

void* counted_new(std::size_t size) {
  count_allocation();
  if (void* p = __libc_malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

void* counted_aligned_new(std::size_t size, std::align_val_t alignment) {
  count_allocation();
  const auto a = static_cast<std::size_t>(alignment);
  if (void* p = __libc_memalign(a, size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

const bool hooks_installed = true;

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_new(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_new(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif

namespace {

// Counts the allocations of one piece of code on this thread.
template <typename F>
long allocations_of(F&& f) {
  allocations = 0;
  counting = true;
  f();
  counting = false;
  return allocations;
}

// Without these the zero below would also hold for a counter that never
// runs, or one that misses an allocator. Volatile pointers keep the
// compiler from dropping a pair of allocation and release.
TEST(AudioPathAllocationCounter, CountsEveryAllocatorOfThisThread) {
  ASSERT_TRUE(hooks_installed);
  void* volatile p = nullptr;
  const struct {
    const char* name;
    long want;
    void (*run)(void* volatile&);
  } cases[] = {
      {"operator new", 2,
       [](void* volatile&) { delete new std::vector<int>(16); }},
      {"aligned operator new", 1,
       [](void* volatile&) {
         struct alignas(128) wide { float x[32]; };
         delete new wide;
       }},
      {"malloc", 1, [](void* volatile& q) { q = std::malloc(24); std::free(q); }},
      {"calloc", 1, [](void* volatile& q) { q = std::calloc(3, 8); std::free(q); }},
      {"realloc", 2,
       [](void* volatile& q) {
         q = std::malloc(8);
         q = std::realloc(q, 4096);
         std::free(q);
       }},
      {"aligned_alloc", 1, [](void* volatile& q) { q = std::aligned_alloc(64, 128); std::free(q); }},
      {"posix_memalign", 1,
       [](void* volatile& q) {
         void* block = nullptr;
         ASSERT_EQ(posix_memalign(&block, 64, 128), 0);
         q = block;
         std::free(q);
       }},
      {"the kit's vector memory", 1, [](void* volatile& q) { q = hvn_malloc_32f(48); hvn_free(q); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allocations_of([&] { c.run(p); }), c.want) << c.name;
  }
}

struct talker {
  int rate;
  int channels;
  int frames;  // per input call
};

// A control set on every participant before the steady state is measured.
struct control_setting {
  hvn_audio_control control;
  int value;
};

// One row: the library's output format, the talkers, the listeners' 3D
// mixing and device, and any further controls.
struct allocation_case {
  std::string name;
  hvn_library_configuration configuration;
  std::vector<talker> talkers;
  int mixing_3d;
  int device;
  std::vector<control_setting> controls;
};

struct output_format {
  const char* name;
  hvn_library_configuration configuration;
  std::vector<talker> talkers;
};

const output_format kOut48k{"out48k_in44k_16k_48k_stereo",
                            {48000, 480, 2, true, 1},
                            {{44100, 1, 441}, {16000, 1, 160}, {48000, 2, 480}}};
const output_format kOut32k{"out32k_683", {32000, 683, 2, false, 1}, {{32000, 2, 683}, {32000, 1, 683}}};
// Formats for the rows with voice stages on: the equaliser only where every talker is at 48 kHz.
const output_format kVoice48k480{"voice48k_480", {48000, 480, 2, true, 1}, {{48000, 1, 480}, {48000, 2, 480}}};
const output_format kVoice48k512{"voice48k_512", {48000, 512, 2, false, 1}, {{48000, 2, 512}, {48000, 1, 512}}};
const output_format kVoice24k1024{"voice24k_1024", {48000, 1024, 1, false, 1}, {{24000, 1, 512}, {48000, 2, 1024}}};
const output_format kOut16k{"out16k_mono", {16000, 160, 1, false, 2}, {{16000, 1, 160}, {8000, 2, 80}}};

allocation_case row(const output_format& format, int mixing_3d, int device,
                    std::vector<control_setting> controls = {}, const char* suffix = "") {
  std::string name = std::string(format.name) + (mixing_3d ? "_3d" : "_plain") +
                     (device == HVN_DEVICE_SPEAKER ? "_speaker" : "_headphone") + suffix;
  return allocation_case{name,      format.configuration, format.talkers,
                         mixing_3d, device,               std::move(controls)};
}

// Rows with talker controls (noise cancellation, gain control, equaliser)
// go at the end, as row(format, 3D, device, {{control, value}, ...}, "_name").
std::vector<allocation_case> allocation_cases() {
  std::vector<allocation_case> rows;
  for (const output_format* format : {&kOut48k, &kOut32k, &kOut16k}) {
    rows.push_back(row(*format, 0, HVN_DEVICE_HEADPHONE));
    rows.push_back(row(*format, 1, HVN_DEVICE_HEADPHONE));
    rows.push_back(row(*format, 1, HVN_DEVICE_SPEAKER));
  }
  rows.push_back(row(kVoice48k480, 1, HVN_DEVICE_HEADPHONE,
                     {{HVN_CONTROL_ANC_ENABLE, 1}, {HVN_CONTROL_AGC_ENABLE, 1},
                      {HVN_CONTROL_AUTO_EQ_ENABLE, 1}},
                     "_voice_stages"));
  rows.push_back(row(kVoice48k512, 0, HVN_DEVICE_HEADPHONE,
                     {{HVN_CONTROL_AGC_ENABLE, 1}, {HVN_CONTROL_AUTO_EQ_ENABLE, 1}},
                     "_equaliser_gain_control_queued"));
  rows.push_back(row(kVoice24k1024, 1, HVN_DEVICE_SPEAKER,
                     {{HVN_CONTROL_ANC_ENABLE, 1}, {HVN_CONTROL_AGC_ENABLE, 1}},
                     "_noise_cancellation_gain_control"));
  return rows;
}

class AudioPathAllocation : public ::testing::TestWithParam<allocation_case> {};

TEST_P(AudioPathAllocation, SteadyStateInputAndOutputDoNotAllocate) {
  const allocation_case& c = GetParam();
  library lib(nullptr, c.configuration);
  ASSERT_EQ(lib.result(), HVN_ERROR_NONE);
  const hvn_handle h = lib.handle();
  ASSERT_EQ(hvn_create_room(h, 1), HVN_ERROR_NONE);
  int id = 1;
  for (const talker& t : c.talkers) {
    ASSERT_EQ(hvn_add_participant(h, 1, id, "talker", {t.rate, t.channels, HVN_PARTICIPANT_REGULAR}),
              HVN_ERROR_NONE);
    ++id;
  }
  const int listener = id;
  ASSERT_EQ(hvn_add_participant(h, 1, listener, "listener",
                                {c.configuration.output_sampling_rate, 1,
                                 HVN_PARTICIPANT_LISTENER_ONLY}),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_all_participants_state(h, 1, HVN_CONTROL_MIXING_3D_ENABLE, c.mixing_3d),
            HVN_ERROR_NONE);
  ASSERT_EQ(hvn_set_all_participants_state(h, 1, HVN_CONTROL_DEVICE, c.device), HVN_ERROR_NONE);
  for (const control_setting& s : c.controls)
    ASSERT_EQ(hvn_set_all_participants_state(h, 1, s.control, s.value), HVN_ERROR_NONE)
        << s.control;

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
  EXPECT_EQ(allocations_of([&] {
              for (int i = 0; i < 16; ++i) period();
            }),
            0);
}

INSTANTIATE_TEST_SUITE_P(Configurations, AudioPathAllocation, ::testing::ValuesIn(allocation_cases()),
                         [](const ::testing::TestParamInfo<allocation_case>& info) {
                           return info.param.name;
                         });

// The C interface of libhalvorn.so loaded with dlopen, as a host that loads
// it as a plug-in sees it.
struct loaded_library {
  struct closer {
    void operator()(void* so) const { dlclose(so); }
  };
  std::unique_ptr<void, closer> so{dlopen(HALVORN_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL)};

  template <typename F>
  F* symbol(const char* name) const {
    return so ? reinterpret_cast<F*>(dlsym(so.get(), name)) : nullptr;
  }
#define HALVORN_SYMBOL(name) symbol<decltype(name)>(#name)
  decltype(&hvn_initialize_library) initialize = HALVORN_SYMBOL(hvn_initialize_library);
  decltype(&hvn_destroy_library) destroy = HALVORN_SYMBOL(hvn_destroy_library);
  decltype(&hvn_create_room) create_room = HALVORN_SYMBOL(hvn_create_room);
  decltype(&hvn_add_participant) add_participant = HALVORN_SYMBOL(hvn_add_participant);
  decltype(&hvn_set_all_participants_state) set_all_participants_state =
      HALVORN_SYMBOL(hvn_set_all_participants_state);
  decltype(&hvn_input_audio_float) input_audio_float = HALVORN_SYMBOL(hvn_input_audio_float);
  decltype(&hvn_output_audio_float) output_audio_float = HALVORN_SYMBOL(hvn_output_audio_float);
#undef HALVORN_SYMBOL

  bool complete() const {
    return initialize && destroy && create_room && add_participant && set_all_participants_state &&
           input_audio_float && output_audio_float;
  }
};

// Mended: the denoiser's 64 KiB scratch arena was a thread-local, so with
// the library loaded by dlopen the first audio call on each new thread
// made one 65,984-byte malloc for the library's thread-locals. A host's
// audio thread is often new: its first input and output calls, with every
// voice stage on, allocate nothing.
TEST(AudioPathAllocationDlopen, FirstCallsOnAFreshThreadDoNotAllocate) {
  ASSERT_TRUE(hooks_installed);
  const loaded_library lib;
  ASSERT_NE(lib.so, nullptr) << dlerror();
  ASSERT_TRUE(lib.complete()) << "the C interface is not all exported";
  hvn_error_code result = HVN_ERROR_HANDLE_NULL;
  const hvn_library_configuration configuration{48000, 480, 2, true, 1};
  const hvn_handle h = lib.initialize(nullptr, nullptr, &result, configuration);
  ASSERT_EQ(result, HVN_ERROR_NONE);
  ASSERT_NE(h, nullptr);
  const std::unique_ptr<hvn_library_instance, decltype(lib.destroy)> owner(h, lib.destroy);
  ASSERT_EQ(lib.create_room(h, 1), HVN_ERROR_NONE);
  ASSERT_EQ(lib.add_participant(h, 1, 1, "talker", {48000, 1, HVN_PARTICIPANT_REGULAR}),
            HVN_ERROR_NONE);
  ASSERT_EQ(lib.add_participant(h, 1, 2, "listener", {48000, 1, HVN_PARTICIPANT_REGULAR}),
            HVN_ERROR_NONE);
  for (const control_setting& s : std::vector<control_setting>{{HVN_CONTROL_MIXING_3D_ENABLE, 1},
                                                               {HVN_CONTROL_ANC_ENABLE, 1},
                                                               {HVN_CONTROL_AGC_ENABLE, 1},
                                                               {HVN_CONTROL_AUTO_EQ_ENABLE, 1}})
    ASSERT_EQ(lib.set_all_participants_state(h, 1, s.control, s.value), HVN_ERROR_NONE)
        << s.control;

  std::vector<float> in(480), out(960);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 7 == 0) ? 0.25f : -0.05f;
  const auto period = [&] {
    ASSERT_EQ(lib.input_audio_float(h, 1, 1, in.data(), 480), HVN_ERROR_NONE);
    for (int p = 1; p <= 2; ++p) {
      const hvn_error_code code = lib.output_audio_float(h, 1, p, out.data());
      ASSERT_TRUE(code == HVN_ERROR_NONE || code == HVN_ERROR_NO_INPUT_AUDIO) << code;
    }
  };
  // The handle's own first periods run here; the thread below is new to
  // the library.
  for (int i = 0; i < 8; ++i) period();
  long fresh_thread_allocations = -1;
  std::thread audio([&] {
    fresh_thread_allocations = allocations_of([&] {
      for (int i = 0; i < 16; ++i) period();
    });
  });
  audio.join();
  EXPECT_EQ(fresh_thread_allocations, 0);
}

}  // namespace
