/*
 * Loads the built shared library from the path given at compile time and checks its symbol table
 * with dlsym. The C functions and a few mangled host-class symbols must resolve. Internal engine
 * functions and the linked-in noise suppression code must not. The demangle helper shows that each
 * internal name looked up spells the intended function, so a mistyped name cannot make its absence
 * pass.
 */
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#ifndef HALVORN_SHARED_LIBRARY_PATH
#error "the test needs the path of the shared library"
#endif

namespace {

// Returns the demangled text, or an empty string when __cxa_demangle reports a nonzero status; the
// buffer it allocates is released with free through the unique_ptr deleter, also on the
// empty-string path.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 ? text.get() : "";
}

// Lets unique_ptr close the handle with dlclose when the test ends, including on an early return
// from a failed ASSERT.
struct library_closer {
  void operator()(void* handle) const { dlclose(handle); }
};

}  // namespace

// Only the C interface and the three host classes are exported.
TEST(SharedLibraryTest, ExportsThePublicInterfaceOnly) {
  // RTLD_NOW resolves every undefined reference at load, so a missing dependency fails here rather
  // than at a later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
  std::unique_ptr<void, library_closer> so(dlopen(HALVORN_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL));
  ASSERT_NE(so, nullptr) << dlerror();

  using version_function = const char* (*)();
  const auto version = reinterpret_cast<version_function>(dlsym(so.get(), "hvn_get_version"));
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), "v1.0.10");
  for (const char* name : {"hvn_initialize_library", "hvn_destroy_library", "hvn_create_room",
                           "hvn_get_participant_spherical", "hvn_send_custom_websocket_event",
                           "hvn_error_code_to_string", "_ZN10hvn_logger10get_loggerEv",
                           "_ZN10hvn_logger7m_pThisE", "_ZTV17hvn_event_manager",
                           "_ZN18hvn_logger_handler6handleE13hvn_log_levelPKc"}) {
    EXPECT_NE(dlsym(so.get(), name), nullptr) << name;
  }

  const char* internal[] = {"_ZN21halvorn_sound_manager11create_roomEi",
                            "_ZNK17halvorn_exception4whatEv",
                            "_Z27halvorn_initialize_kit_oncev"};
  EXPECT_EQ(demangle(internal[0]), "halvorn_sound_manager::create_room(int)");
  EXPECT_EQ(demangle(internal[1]), "halvorn_exception::what() const");
  EXPECT_EQ(demangle(internal[2]), "halvorn_initialize_kit_once()");
  // Each of these names was just shown to demangle to the intended function, so a null result
  // means the symbol is hidden, not misspelled.
  for (const char* name : internal) EXPECT_EQ(dlsym(so.get(), name), nullptr) << name;

  // RNNoise is linked in whole, hidden: neither its interface, nor our
  // accessors beside it, nor its internals and tables.
  for (const char* name : {"rnnoise_create", "rnnoise_destroy", "rnnoise_process_frame",
                           "rnnoise_init", "rnnoise_get_size", "rnnoise_get_pitch",
                           "rnnoise_init_tables", "rnnoise_state_is_finite", "rnnoise_model_orig",
                           "compute_rnn", "compute_band_energy", "pitch_filter", "pitch_search",
                           "remove_doubling", "pitch_downsample", "opus_fft_c",
                           "opus_fft_alloc_twiddles", "_celt_lpc", "celt_fir", "common"}) {
    EXPECT_EQ(dlsym(so.get(), name), nullptr) << name;
  }
}
