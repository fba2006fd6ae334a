#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reader of a demo WAV file: the canonical 44-byte RIFF/WAVE header, then
// interleaved 16-bit little-endian samples up to the end of the file.
// Only regular files are opened (never a FIFO, device or directory, which
// could block or read endlessly), and only files with the RIFF and WAVE
// tags, so that a client cannot play other files of the server as audio.
// Allocates nothing itself; the caller owns the block buffer.
class halvorn_audio_file {
 public:
  halvorn_audio_file() = default;
  ~halvorn_audio_file();
  halvorn_audio_file(const halvorn_audio_file&) = delete;
  halvorn_audio_file& operator=(const halvorn_audio_file&) = delete;

  // Opens and checks the file; on failure `problem` says why.
  bool open_wav(const std::string& path);
  const std::string& problem() const { return why; }

  int channels() const;     // header bytes 22-23
  int sample_rate() const;  // header bytes 24-27, as a signed value

  // Reads up to frames whole frames of channels() samples into block;
  // returns the frames read, 0 at the end. A trailing partial frame is
  // dropped.
  size_t read(int16_t* block, size_t frames);

  int frame_size = 960;

 private:
  int fd = -1;
  unsigned char header[44] = {};
  std::string why;
};
