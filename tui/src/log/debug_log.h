#pragma once
// The terminal's debug log: one process-wide optional file, plain lines,
// no time stamps. Every writer takes the lock for one line, so lines never
// interleave.

#include <string_view>

namespace talvex {

// Opens `path` for appending (creating it and its parent directories; a
// leading "~/" means $HOME, or "." without HOME) and makes it the debug log,
// closing the previous one. A path that cannot be opened leaves the log as
// it was.
void init_debug_log(std::string_view path);

// Appends one line when a debug log is open; write errors are ignored.
void debug_write(std::string_view line);

// True while a debug log file is open.
bool debug_log_open();

}  // namespace talvex
