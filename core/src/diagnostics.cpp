/*
 * Writes diagnostic lines to an installed sink, or to stderr when there is none, with one mutex
 * guarding both the sink and the output.
 */
#include "talvex/diagnostics.h"

#include "talvex/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace talvex {
namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

DiagnosticSink& sink() {
  static DiagnosticSink current;
  return current;
}

}  // namespace

bool debug_enabled() {
  // Read once and kept for the life of the process. The value's meaning is not looked at, so
  // TALVEX_DEBUG=0 turns debugging on too.
  static const bool enabled = [] {
    const char* value = std::getenv("TALVEX_DEBUG");
    return value != nullptr && is_valid_utf8(value);
  }();
  return enabled;
}

void diag(std::string_view line) {
  std::lock_guard lock(sink_mutex());
  if (sink()) {
    // The sink runs with the mutex held, so it must not call diag or set_diagnostic_sink itself:
    // std::mutex is not recursive.
    sink()(line);
    return;
  }
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void debug(std::string_view line) {
  if (debug_enabled()) diag(line);
}

void set_diagnostic_sink(DiagnosticSink new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(new_sink);
}

}  // namespace talvex
