#pragma once

#include <string>

#include "halvorn.h"

// A valid configuration: 48 kHz, 480 frames, stereo, planar, quality 1.
hvn_library_configuration default_configuration();

// A file with the given content in the temporary directory, removed again
// when the object goes.
class temp_file {
 public:
  explicit temp_file(const std::string& content);
  ~temp_file();
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A library handle for the life of the object.
class library {
 public:
  explicit library(const char* room_configuration_path = nullptr,
                   hvn_library_configuration configuration = default_configuration());
  ~library();
  library(const library&) = delete;
  library& operator=(const library&) = delete;

  hvn_handle handle() const { return handle_; }
  hvn_error_code result() const { return result_; }

 private:
  hvn_error_code result_ = HVN_ERROR_NONE;
  hvn_handle handle_ = nullptr;
};
