#include "captured_lines.h"

#include <cstdlib>

#include <fmt/format.h>

#include "talvex/diagnostics.h"

namespace talvex::dxtrade::fixture {
namespace {

// Debug lines are part of the adapter's contract, so this test program
// turns them on before the switch is first read.
[[maybe_unused]] const bool debug_on = [] { return setenv("TALVEX_DEBUG", "1", 1) == 0; }();

}  // namespace

CapturedLines::CapturedLines() {
  set_diagnostic_sink([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

CapturedLines::~CapturedLines() {
  set_diagnostic_sink({});
}

bool CapturedLines::contains(std::string_view line) const {
  std::lock_guard lock(mutex_);
  for (const auto& captured : lines_) {
    if (captured == line) return true;
  }
  return false;
}

bool CapturedLines::contains_prefix(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  for (const auto& captured : lines_) {
    if (captured.starts_with(prefix)) return true;
  }
  return false;
}

std::string CapturedLines::all() const {
  std::lock_guard lock(mutex_);
  return fmt::format("{}", fmt::join(lines_, "\n"));
}

}  // namespace talvex::dxtrade::fixture
