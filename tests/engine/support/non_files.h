#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Paths that open but are no configuration file, each with the reason a
// configuration reader gives for refusing it: endless devices, a FIFO
// without a writer, a directory, and a file one byte over the 64 MiB limit
// (sparse: it takes no room on disk). The FIFO, directory and file live in
// a folder of their own, removed with the object.
class non_files {
 public:
  struct path_and_problem {
    std::string path;
    std::string problem;
  };

  non_files()
      : dir(std::filesystem::temp_directory_path() /
            ("halvorn_non_files_" + std::to_string(::getpid()) + "_" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "fifo").string();
    made = ::mkfifo(fifo.c_str(), 0600) == 0;
    const std::string huge = (dir / "huge.json").string();
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, (std::size_t{64} << 20) + 1);
    cases = {
        {"/dev/zero", "not a regular file"},
        {"/dev/urandom", "not a regular file"},
        {fifo, "not a regular file"},
        {dir.string(), "not a regular file"},
        {huge, "larger than 67108864 bytes"},
    };
  }
  ~non_files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  non_files(const non_files&) = delete;
  non_files& operator=(const non_files&) = delete;

  std::filesystem::path dir;
  bool made = false;  // the FIFO could be made
  std::vector<path_and_problem> cases;
};
