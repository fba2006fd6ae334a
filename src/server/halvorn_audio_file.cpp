#include "server/halvorn_audio_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads until count bytes or the end of the file.
size_t read_fully(int fd, unsigned char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, out + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return done;
}

}  // namespace

halvorn_audio_file::~halvorn_audio_file() {
  if (fd >= 0) ::close(fd);
}

bool halvorn_audio_file::open_wav(const std::string& path) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const size_t got = read_fully(fd, header, sizeof header);
  if (got < 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
    why = "not a WAV file";
    return false;
  }
  return true;
}

int halvorn_audio_file::channels() const { return header[22] | (header[23] << 8); }

int halvorn_audio_file::sample_rate() const {
  const uint32_t rate = static_cast<uint32_t>(header[24]) | (static_cast<uint32_t>(header[25]) << 8) |
                        (static_cast<uint32_t>(header[26]) << 16) |
                        (static_cast<uint32_t>(header[27]) << 24);
  return static_cast<int>(rate);
}

size_t halvorn_audio_file::read(int16_t* block, size_t frames) {
  const size_t frame_bytes = static_cast<size_t>(channels()) * 2;
  if (fd < 0 || frame_bytes == 0) return 0;
  // Read as bytes into the block itself, then turned into samples in place:
  // each sample's two bytes are read before it is written.
  auto* bytes = reinterpret_cast<unsigned char*>(block);
  const size_t got = read_fully(fd, bytes, frames * frame_bytes) / frame_bytes;
  for (size_t i = 0; i < got * frame_bytes / 2; ++i) {
    const unsigned low = bytes[2 * i];
    const unsigned high = bytes[2 * i + 1];
    block[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }
  return got;
}
