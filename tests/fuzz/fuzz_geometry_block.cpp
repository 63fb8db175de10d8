// Geometry binary blocks, as recordings carry them.
#include "geometry_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  // The loader takes a pointer to writable bytes, which the const input cannot provide, so it
  // works on a copy.
  fuzz::Bytes block(data, data + size);
  uint8_t *cursor = block.data();
  qvtypes_geometry_t *g = qvtypes_geometry_load_memory_bounded(&cursor, block.data() + block.size());
  if (!g) return 0;
  // Equality is allowed: a block may use its bytes to the very last one.
  fuzz::check(cursor <= block.data() + block.size(), "geometry block read within its bytes");
  fuzz::use_geometry(g);
  qvtypes_geometry_free(g);
  return 0;
}
