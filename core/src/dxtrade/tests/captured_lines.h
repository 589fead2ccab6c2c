#pragma once
// Diagnostic lines written while a test runs.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::dxtrade::fixture {

// Collects diagnostic lines while it lives.
class CapturedLines {
 public:
  CapturedLines();
  ~CapturedLines();
  bool contains(std::string_view line) const;
  bool contains_prefix(std::string_view prefix) const;
  std::string all() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace talvex::dxtrade::fixture
