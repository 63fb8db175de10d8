// The calibration stand-in as the station tests start it: a private copy in
// a folder of the test's own, because every copy writes its result file
// beside itself and tests run in parallel.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/temp_file.h"

// Copies the built program to <folder>/alignrunner/alignrunner; returns the copy's path.
inline std::string CopyAlignrunner(const TempDir &folder) {
  const std::filesystem::path dir = folder.path("alignrunner");
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "alignrunner";
  std::filesystem::copy_file(ALIGNRUNNER_PROGRAM, copy, std::filesystem::copy_options::overwrite_existing);
  return copy.string();
}
