// Start-up and unload of the shared object: the log is built from the folder
// of the host executable.
#include "displaylink/common/dl_path.h"
#include "displaylink/wirepilot/wp_internal.h"

namespace {

struct LibraryLife {
  LibraryLife() { wplt::startup(dlink::exe_folder()); }
  ~LibraryLife() { wplt::shutdown(); }
} g_library_life;

}  // namespace
