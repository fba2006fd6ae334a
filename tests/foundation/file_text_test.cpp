// The configuration files' reader: whole regular files up to a limit, and
// at once a refusal for anything that is no such file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/halvorn_file_text.h"

namespace {

using halvorn::file_text;
using halvorn::read_file_text;
using outcome = halvorn::file_text::outcome;

// A directory of its own in the temporary directory, removed with what it holds.
struct scratch_directory {
  std::filesystem::path path;
  scratch_directory() {
    path = std::filesystem::temp_directory_path() /
           ("halvorn_file_text_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name, const std::string& content) const {
    const auto p = path / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // A file of `size` bytes of zeros that takes no room on disk.
  std::string sparse(const std::string& name, std::size_t size) const {
    const auto p = path / name;
    std::ofstream(p, std::ios::binary).close();
    std::filesystem::resize_file(p, size);
    return p.string();
  }
};

}  // namespace

TEST(FileText, ReadsRegularFilesUpToTheLimitAndRefusesTheRest) {
  scratch_directory dir;
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);  // no writer: must not block
  const std::string sixteen = "0123456789abcdef";
  const struct {
    const char* what;
    std::string path;
    outcome expected;
    std::string text;
  } cases[] = {
      {"empty file", dir.file("empty", ""), outcome::read, ""},
      {"at the limit", dir.file("sixteen", sixteen), outcome::read, sixteen},
      {"one byte over", dir.file("seventeen", sixteen + "!"), outcome::too_large, ""},
      // Reports size 0 but has content: read until its end, not by its size.
      {"procfs file over the limit", "/proc/self/status", outcome::too_large, ""},
      {"missing", (dir.path / "missing").string(), outcome::cannot_open, ""},
      {"directory", dir.path.string(), outcome::not_regular, ""},
      {"fifo", (dir.path / "fifo").string(), outcome::not_regular, ""},
      {"endless device", "/dev/zero", outcome::not_regular, ""},
      {"random device", "/dev/urandom", outcome::not_regular, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const file_text got = read_file_text(c.path.c_str(), 16);
    EXPECT_EQ(got.result, c.expected);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.problem.empty(), c.expected == outcome::read) << got.problem;
  }
}

TEST(FileText, DefaultLimitIsSixtyFourMebibytes) {
  scratch_directory dir;
  const std::size_t limit = halvorn::configuration_file_limit;
  ASSERT_EQ(limit, std::size_t{64} << 20);
  const file_text at_limit = read_file_text(dir.sparse("at", limit).c_str());
  EXPECT_EQ(at_limit.result, outcome::read);
  EXPECT_EQ(at_limit.text.size(), limit);
  const file_text over = read_file_text(dir.sparse("over", limit + 1).c_str());
  EXPECT_EQ(over.result, outcome::too_large);
  EXPECT_EQ(over.problem, "larger than 67108864 bytes");
  EXPECT_TRUE(over.text.empty());
}
