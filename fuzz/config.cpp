// The configuration loader on any TOML text. A configuration that parses
// must survive a save and a reload unchanged, except for the login, which
// is never saved.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "talvex/config.h"

namespace {

std::filesystem::path scratch_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("talvex-fuzz-config-" + std::to_string(::getpid()) + ".toml");
  return path;
}

void remove_scratch_file() {
  std::error_code ignored;
  std::filesystem::remove(scratch_file(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch_file();  // built before the exit handler is registered, so it outlives it
  std::atexit(remove_scratch_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace talvex;
  auto config = parse_config(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!config) {
    FUZZ_CHECK(!config.error().empty());
    return 0;
  }
  config->broker.username.reset();
  config->broker.password.reset();

  auto saved = config->save(scratch_file().string());
  FUZZ_CHECK(saved);
  auto loaded = load_config(scratch_file());
  if (!loaded) std::fprintf(stderr, "reload failed: %s\n", loaded.error().display().c_str());
  FUZZ_CHECK(loaded);
  FUZZ_CHECK(*loaded == *config);  // NaN never loads, so every value equals itself
  return 0;
}
