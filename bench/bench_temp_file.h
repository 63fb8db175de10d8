// Files the benchmarks write their recordings into: made empty under /tmp and
// removed when the benchmark program ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline std::vector<std::string> &temp_files() {
  static std::vector<std::string> files;
  return files;
}

// A new empty file /tmp/<stem>-XXXXXX, removed at exit; empty when none
// could be made.
inline std::string make_temp_file(const char *stem) {
  std::string name = std::string("/tmp/") + stem + "-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return std::string();
  close(fd);
  if (temp_files().empty()) {
    // Registered after the list was made, so it runs before the list goes.
    std::atexit([] {
      for (const std::string &f : temp_files()) unlink(f.c_str());
    });
  }
  temp_files().push_back(name);
  return name;
}

}  // namespace bench
