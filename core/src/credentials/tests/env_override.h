/*
 * Each change first records the variable's prior state, and the destructor plays the records back
 * when the object leaves scope.
 */
#pragma once
// Sets or unsets environment variables for one test and restores them.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvex::testing {

class EnvOverride {
 public:
  EnvOverride() = default;
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;
  ~EnvOverride() {
    // Newest first, so a name set twice regains its original value: A=1 set to 2, then 3, goes
    // back to 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  // nullopt unsets the variable.
  void set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change, which may invalidate the pointer from getenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  // nullopt means the variable was unset, not empty.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace talvex::testing
