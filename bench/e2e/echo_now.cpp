// The floor of the end-to-end harness: a program that puts its terminal in
// raw mode and writes back every byte the moment it reads it, through the
// same poll/read/write path a terminal program takes.

#include <poll.h>
#include <termios.h>
#include <unistd.h>

int main() {
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
  // Announce readiness only once raw mode is in force.
  if (write(STDOUT_FILENO, "ready\n", 6) != 6) return 1;
  char buffer[256];
  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (;;) {
    if (poll(&input, 1, -1) < 0) continue;
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return 0;
    if (n == 1 && buffer[0] == 'q') return 0;
    if (write(STDOUT_FILENO, buffer, static_cast<size_t>(n)) != n) return 1;
  }
}
