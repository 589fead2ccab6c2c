#pragma once
// A simulator run from a script takes commands while it serves: one line
// each, written to a named pipe (`--control PATH`), words separated by
// blanks, e.g. `echo "price AAPL 184.5" > PATH`. The pipe is made when it
// does not exist yet and read for the whole run; writers may come and go.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "talvex/error.h"

namespace talvex::sim {

// What a command did, printed on standard output ("ok ..." or "error ...").
using ControlHandler = std::function<std::string(const std::vector<std::string>& words)>;

// Makes the pipe at `path` if needed and starts a detached thread that
// hands every non-empty line to `handle` and prints its answer. Fails when
// the pipe cannot be made or opened.
Result<void> follow_control_fifo(const std::string& path, ControlHandler handle);

// The number a control word stands for, if it is one.
std::optional<double> control_number(const std::string& word);

}  // namespace talvex::sim
