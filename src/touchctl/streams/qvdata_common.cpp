/*
 * Asserts that handles carry their magic numbers and replaces frame buffers that are too small,
 * moving the wanted leading bytes across.
 */
#include "touchctl/streams/qvdata_common.h"

#include <cstring>

#include "base/qvlog.h"

void qvdata_check_reader(const qvdata_reader_t *reader) {
  QV_ASSERT(reader != nullptr && reader->magic == QVDATA_READER_MAGIC);
}

void qvdata_check_writer(const qvdata_writer_t *writer) {
  QV_ASSERT(writer != nullptr && writer->magic == QVDATA_WRITER_MAGIC);
}

void qvdata_frame_buffer_grow(qvframe_scan_ic_t **frame, uint32_t size, uint32_t keep) {
  QV_ASSERT(frame != nullptr);
  if (*frame != nullptr && (*frame)->size >= size) return;
  qvframe_scan_ic_t *grown = qvframe_scan_ic_create(size);
  if (*frame != nullptr) {
    // Clipped to the old size, so a keep of 100 on a 64-byte frame copies 64.
    uint32_t n = keep < (*frame)->size ? keep : (*frame)->size;
    memcpy(grown->bytes, (*frame)->bytes, n);
    qvframe_scan_ic_destroy(*frame);
  }
  *frame = grown;
}
