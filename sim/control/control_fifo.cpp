/*
 * Serves text commands from a named pipe. follow_control_fifo makes and opens the pipe, then hands
 * the descriptor and the handler to a detached thread. That thread gathers bytes, cuts them into
 * lines and words, and prints the handler's answers.
 */
#include "control_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include <fmt/format.h>

namespace talvex::sim {

namespace {

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

void read_commands(int fd, const ControlHandler& handle) {
  std::string pending;
  char buffer[512];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read may end mid-line or bring several lines: after "a\nb", a is handled and b stays
    // pending until its newline arrives.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      auto words = words_of(pending.substr(0, end));
      pending.erase(0, end + 1);
      if (words.empty()) continue;
      fmt::print("{}\n", handle(words));
      std::fflush(stdout);
    }
  }
}

}  // namespace

Result<void> follow_control_fifo(const std::string& path, ControlHandler handle) {
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
    return fail(Error::io(fmt::format("cannot make the control pipe {}: {}", path, std::strerror(errno))));
  }
  // Read and write: the pipe then never reads as ended when a writer closes.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return fail(Error::io(fmt::format("cannot open the control pipe {}: {}", path, std::strerror(errno))));
  }
  // The handler runs on this thread and is never joined, so whatever it refers to must outlive the
  // reading.
  std::thread([fd, handle = std::move(handle)] { read_commands(fd, handle); }).detach();
  return {};
}

std::optional<double> control_number(const std::string& word) {
  double value = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be consumed: "184.5" gives 184.5, while "184.5x" and an empty word give
  // nothing.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace talvex::sim
