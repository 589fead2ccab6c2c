/*
 * Checks the debug log against real files in a temporary directory, covering home expansion,
 * replacement of the open log and paths that fail to open. The log is process-wide and outlives a
 * test, so each test opens its own before writing.
 */
#include "log/debug_log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace talvex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "talvex-log-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the writable string.
    dir_ = ::mkdtemp(pattern.data());
    if (const char* home = std::getenv("HOME")) old_home_ = home;
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    old_home_ ? ::setenv("HOME", old_home_->c_str(), 1) : ::unsetenv("HOME");
    // Leave the directory before it is removed, since a test may have moved into it.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::optional<std::string> old_home_;
  fs::path old_cwd_;
};

TEST_F(DebugLogTest, TildeExpandsAgainstHomeOrTheWorkingDirectory) {
  ::setenv("HOME", dir_.c_str(), 1);
  init_debug_log("~/x/y.log");
  debug_write("first");
  debug_write("second");
  // Readable while the log is still open, because lines go straight to write without a buffer.
  EXPECT_EQ(read_file(dir_ / "x" / "y.log"), "first\nsecond\n");

  ::unsetenv("HOME");
  fs::create_directory(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  init_debug_log("~/z/w.log");
  debug_write("third");
  EXPECT_EQ(read_file(dir_ / "cwd" / "z" / "w.log"), "third\n");
  EXPECT_EQ(read_file(dir_ / "x" / "y.log"), "first\nsecond\n");  // the old file was swapped out
}

TEST_F(DebugLogTest, AnUnopenablePathKeepsTheCurrentLog) {
  fs::path kept = dir_ / "kept.log";
  init_debug_log(kept.string());
  init_debug_log("");
  // The parent is a regular file, so no directory can be made there and the open fails.
  init_debug_log((dir_ / "kept.log" / "below-a-file.log").string());
  debug_write("still here");
  EXPECT_TRUE(debug_log_open());
  EXPECT_EQ(read_file(kept), "still here\n");
}

}  // namespace
}  // namespace talvex
