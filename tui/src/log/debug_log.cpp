/*
 * Appends lines to one process-wide file descriptor guarded by one mutex. init_debug_log opens the
 * new file before it takes the lock, then moves it in, which closes the old descriptor. Lines
 * written while no log is open are dropped.
 */
#include "log/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

namespace talvex {
namespace {

// Owns the open descriptor; replacing it closes the previous file.
class LogFile {
 public:
  LogFile() = default;
  explicit LogFile(int fd) : fd_(fd) {}
  // The source is left at -1, so a descriptor has one owner and is not closed twice.
  LogFile(LogFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LogFile& operator=(LogFile&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~LogFile() { reset(); }

  bool open() const { return fd_ >= 0; }

  void write_line(std::string_view line) const {
    std::string text(line);
    text += '\n';
    size_t done = 0;
    // write may take only part of the text or be interrupted by a signal, so the loop resumes at
    // done; any other failure drops the rest of the line.
    while (done < text.size()) {
      ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

std::mutex debug_log_mutex;
LogFile debug_log_file;

std::string expand_home(std::string_view path) {
  // Only a leading "~/" is expanded: with HOME=/h, "~/x" gives "/h/x", while "~" alone stays as it
  // is.
  if (!path.starts_with("~/")) return std::string(path);
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/" + std::string(path.substr(2));
}

}  // namespace

void init_debug_log(std::string_view path) {
  std::filesystem::path target = expand_home(path);
  // A directory that could not be made shows up as a failed open below.
  std::error_code ignored;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ignored);
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  LogFile file(fd);
  std::lock_guard lock(debug_log_mutex);
  debug_log_file = std::move(file);
}

void debug_write(std::string_view line) {
  std::lock_guard lock(debug_log_mutex);
  if (debug_log_file.open()) debug_log_file.write_line(line);
}

bool debug_log_open() {
  std::lock_guard lock(debug_log_mutex);
  return debug_log_file.open();
}

}  // namespace talvex
