/*
 * Gives tests scoped resources: temp_file writes its content to a fresh temporary file and deletes
 * it on destruction, and library initializes a handle and destroys it only when one was returned.
 */
#include "engine/support/library_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

hvn_library_configuration default_configuration() { return {48000, 480, 2, false, 1}; }

temp_file::temp_file(const std::string& content) {
  static std::atomic<int> counter{0};
  path_ = (std::filesystem::temp_directory_path() /
           ("halvorn_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".json"))
              .string();
  std::ofstream out(path_, std::ios::binary);
  out << content;
}

temp_file::~temp_file() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

// result_ is declared before handle_, so it is already initialized when hvn_initialize_library
// writes the outcome into it; reversing the members would overwrite that outcome with
// HVN_ERROR_NONE.
library::library(const char* room_configuration_path, hvn_library_configuration configuration)
    : handle_(hvn_initialize_library(room_configuration_path, nullptr, &result_, configuration)) {}

library::~library() {
  if (handle_ != nullptr) hvn_destroy_library(handle_);
}
