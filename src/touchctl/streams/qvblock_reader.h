// Reads the whole fields of a binary block from a memory range or a
// descriptor. A memory read never goes past end; a short read (end of range
// or of file) is reported as false. Shared by the block loaders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/qvlog.h"
#include "base/qvsafe.h"

struct QvBlockReader {
  bool memory;   // read [pos, end) rather than fd
  uint8_t *pos;  // may be null for an empty range
  const uint8_t *end;
  int fd;

  bool read(void *out, size_t size) {
    if (memory) {
      if (static_cast<size_t>(end - pos) < size) return false;
      return size == 0 || safe_read_cursor(&pos, -1, out, size);
    }
    return safe_read_cursor(nullptr, fd, out, size);
  }
};

// A memory range is [*cursor, end); both are null for an empty one.
inline void qvblock_check_range(uint8_t **cursor, const uint8_t *end) {
  QV_ASSERT((*cursor != nullptr) == (end != nullptr));
  QV_ASSERT(end >= *cursor);
}
