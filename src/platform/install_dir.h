// Where the program's installed files (etc/...) live.
#pragma once

#include <string>

namespace platform {

// The installation folder, in this order: the TOUCH_INSTALL_DIR environment
// variable when set and non-empty; the folder above the running executable's
// folder when it holds etc/geometry_descriptions/default.geometry; else the
// source tree the library was built from (so programs run from the build tree
// find the repository's etc/).
std::string install_dir();

}  // namespace platform
