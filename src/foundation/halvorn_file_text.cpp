#include "foundation/halvorn_file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace halvorn {
namespace {

// Closes the descriptor on every way out.
class descriptor {
 public:
  explicit descriptor(int fd) : fd(fd) {}
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  int get() const { return fd; }

 private:
  int fd;
};

file_text refused(file_text::outcome result, std::string problem) {
  file_text out;
  out.result = result;
  out.problem = std::move(problem);
  return out;
}

file_text too_large(std::size_t max_bytes) {
  return refused(file_text::outcome::too_large,
                 "larger than " + std::to_string(max_bytes) + " bytes");
}

}  // namespace

file_text read_file_text(const char* path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const descriptor file(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return refused(file_text::outcome::cannot_open, std::strerror(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return refused(file_text::outcome::read_failed, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused(file_text::outcome::not_regular, "not a regular file");
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > max_bytes) {
    return too_large(max_bytes);
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);

  // The size is only a hint: the file may change while it is read, and
  // some file systems report 0 for files that have content.
  file_text out;
  std::size_t done = 0;
  out.text.resize(static_cast<std::size_t>(st.st_size) + 1);
  for (;;) {
    if (done == out.text.size()) {
      if (done > max_bytes) return too_large(max_bytes);
      out.text.resize(std::min(max_bytes + 1, std::max<std::size_t>(2 * done, 4096)));
    }
    const ssize_t n = ::read(file.get(), out.text.data() + done, out.text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return refused(file_text::outcome::read_failed, std::strerror(errno));
    }
  }
  if (done > max_bytes) return too_large(max_bytes);
  out.text.resize(done);
  out.result = file_text::outcome::read;
  return out;
}

}  // namespace halvorn
