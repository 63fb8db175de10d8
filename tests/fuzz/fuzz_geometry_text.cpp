// Geometry descriptions as text (a file, or what the bridge downloads).
#include <string>

#include "geometry_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  std::string text(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
  qvtypes_geometry_t *g = qvtypes_geometry_load_buffer(text.data());
  if (!g) return 0;
  fuzz::use_geometry(g);
  qvtypes_geometry_free(g);
  return 0;
}
