#pragma once

#include <cstddef>
#include <string>

namespace halvorn {

// Largest configuration file read: far above any real one (a room
// configuration of 300,000 seats takes 10.6 MB), far below what would
// exhaust the host's memory.
inline constexpr std::size_t configuration_file_limit = std::size_t{64} << 20;

// The whole content of a file, or why there is none.
struct file_text {
  enum class outcome {
    read,          // text holds the whole file
    cannot_open,   // missing, not permitted, ...
    not_regular,   // a directory, FIFO, device or socket
    too_large,     // more than the limit
    read_failed,   // opened, but reading failed
  };
  outcome result = outcome::cannot_open;
  std::string text;
  std::string problem;  // why, for a log line; empty when read
};

// Reads a regular file of at most max_bytes bytes. Never blocks on a FIFO
// and never reads a device: the file is opened non-blocking and its type is
// checked on the open descriptor, before anything is read. A file that grows
// past the limit while it is read is refused too.
file_text read_file_text(const char* path, std::size_t max_bytes = configuration_file_limit);

}  // namespace halvorn
