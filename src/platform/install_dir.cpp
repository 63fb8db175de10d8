/*
 * Finds the installation folder from the environment, the executable's location or a path fixed at
 * build time; only the second is checked on disk.
 */
#include "platform/install_dir.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef TOUCH_SOURCE_DIR
#define TOUCH_SOURCE_DIR "."
#endif

namespace platform {

namespace {

const char kDefaultGeometry[] = "etc/geometry_descriptions/default.geometry";

// The folder above the folder of /proc/self/exe, or "" when unknown.
std::string exe_parent_dir() {
  char buffer[PATH_MAX];
  // readlink() adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  buffer[n] = '\0';
  const std::filesystem::path exe(buffer);
  // For example, /opt/app/bin/tool gives /opt/app.
  return exe.parent_path().parent_path().string();
}

}  // namespace

std::string install_dir() {
  const char *env = std::getenv("TOUCH_INSTALL_DIR");
  if (env != nullptr && env[0] != '\0') return std::string(env);
  const std::string above = exe_parent_dir();
  if (!above.empty()) {
    std::error_code ec;
    // Passing ec makes a failed lookup count as not found instead of throwing.
    if (std::filesystem::is_regular_file(std::filesystem::path(above) / kDefaultGeometry, ec)) return above;
  }
  return std::string(TOUCH_SOURCE_DIR);
}

}  // namespace platform
