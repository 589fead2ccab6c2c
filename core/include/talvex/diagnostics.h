#pragma once
// Diagnostic lines of the core library and the adapters.
//
// diag() lines ("[ibkr] ...", "[order] ...", "[auth] ...") are always
// written; debug() lines ("[state] ...", "[ws] ...") only while the
// TALVEX_DEBUG environment variable is set (read once per process). Both go
// through one sink: standard error by default; the terminal installs its
// own while it is full-screen so the lines do not garble the screen.

#include <functional>
#include <string_view>

namespace talvex {

// True when TALVEX_DEBUG is set to any valid UTF-8 value (empty included).
bool debug_enabled();

// Writes one line (without its line feed) to the sink.
void diag(std::string_view line);
// Writes one line to the sink when debug_enabled().
void debug(std::string_view line);

// Replaces the sink; an empty function restores standard error. The sink is
// called under a process-wide lock, one line at a time.
using DiagnosticSink = std::function<void(std::string_view line)>;
void set_diagnostic_sink(DiagnosticSink sink);

}  // namespace talvex
