// The files the tool and the console write at a name a person gave: what
// another user can plant at that name in /tmp is refused, said why, and
// left as it was; a plain file is written as asked.
#include "out_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zavo {
namespace {

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a missing
// file and an empty one look alike here.
std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class OutFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/zavo-out-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    target_ = dir_ + "/victim";
    std::ofstream(target_) << "precious\n";
  }
  void TearDown() override {
    // The overload with an error code keeps a failed cleanup from throwing out of the teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string dir_;
  std::string target_;  // a file of the writer's that a planted name points at
};

TEST_F(OutFileTest, WhatAnotherUserCanPlantIsRefusedAndLeftAlone) {
  // Each row plants one thing at the name and gives a part of the reason expected. The lambdas
  // capture nothing so that they convert to plain function pointers, which is why the paths come
  // in as arguments.
  const struct {
    const char* name;
    void (*plant)(const std::string& at, const std::string& target);
    const char* why;
  } cases[] = {
      {"a symbolic link", [](const std::string& at, const std::string& t) { ::symlink(t.c_str(), at.c_str()); },
       "it is a symbolic link; name the file itself"},
      {"a dangling symbolic link",
       [](const std::string& at, const std::string& t) { ::symlink((t + "-new").c_str(), at.c_str()); },
       "it is a symbolic link; name the file itself"},
      {"a hard link", [](const std::string& at, const std::string& t) { ::link(t.c_str(), at.c_str()); },
       "it has other names too (2 hard links)"},
      {"a FIFO without a reader", [](const std::string& at, const std::string&) { ::mkfifo(at.c_str(), 0666); },
       "it is a FIFO or a socket, not a file"},
      {"a folder", [](const std::string& at, const std::string&) { ::mkdir(at.c_str(), 0755); }, "it is a folder"},
  };
  // Both modes run because replacing empties a file: a refusal that came after the truncation
  // would already have destroyed the target.
  for (const OutMode mode : {OutMode::kAppendText, OutMode::kReplace}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == OutMode::kReplace ? ", replace" : ", append"));
      const std::string at = dir_ + "/planted";
      c.plant(at, target_);
      std::string why;
      const auto start = std::chrono::steady_clock::now();
      std::FILE* file = OpenOutFile(at, mode, why);
      // A blocking open of a FIFO for writing waits until a reader appears, so the row without a
      // reader would get stuck here.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));  // never hangs
      EXPECT_EQ(file, nullptr);
      if (file != nullptr) std::fclose(file);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_EQ(Contents(target_), "precious\n");
      // Opening a dangling link with creation allowed would make the file it points at.
      EXPECT_FALSE(std::filesystem::exists(target_ + "-new"));
      std::error_code ignored;
      // Removes a planted link itself and not what it points at, so the target survives for the
      // next row.
      std::filesystem::remove_all(at, ignored);
    }
  }
}

TEST_F(OutFileTest, AFifoWithAReaderIsRefusedToo) {
  const std::string at = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
  // A non-blocking open for reading succeeds without a writer. With this reader present an open
  // for writing would succeed too, so the refusal has to come from the file's type.
  const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string why;
  EXPECT_EQ(OpenOutFile(at, OutMode::kAppendText, why), nullptr);
  EXPECT_EQ(why, "it is a FIFO or a socket, not a file");
  ::close(reader);
}

TEST_F(OutFileTest, APlainFileIsWrittenAsAsked) {
  std::string why;
  // A new one is made with 0644 less the umask.
  const mode_t mask = ::umask(022);
  const std::string fresh = dir_ + "/new.log";
  std::FILE* file = OpenOutFile(fresh, OutMode::kAppendText, why);
  ::umask(mask);
  ASSERT_NE(file, nullptr) << why;
  std::fputs("one\n", file);
  std::fclose(file);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // The mask 022 takes nothing away from 0644, so the expected mode does not depend on the mask
  // the test run started with.
  EXPECT_EQ(st.st_mode & 0777, 0644U);
  // Appending keeps what is there, replacing empties it first.
  file = OpenOutFile(fresh, OutMode::kAppendText, why);
  ASSERT_NE(file, nullptr) << why;
  std::fputs("two\n", file);
  std::fclose(file);
  EXPECT_EQ(Contents(fresh), "one\ntwo\n");
  file = OpenOutFile(target_, OutMode::kReplace, why);
  ASSERT_NE(file, nullptr) << why;
  std::fputs("new", file);
  std::fclose(file);
  // Without emptying the file first, the three bytes would overwrite only the start and leave
  // "newcious" and a line end.
  EXPECT_EQ(Contents(target_), "new");
}

}  // namespace
}  // namespace zavo
