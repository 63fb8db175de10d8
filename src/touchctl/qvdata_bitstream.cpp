/*
 * Places bit cursors at the start of caller-owned buffers and measures a writer's progress. Only
 * the pointer is kept, so the buffer must outlive its cursor.
 */
#include "touchctl/qvdata_bitstream.h"

void qvdata_bitstream_writer_init(qvdata_bitstream_writer_t *writer, uint8_t *bytes,
                                  uint32_t nbr_bytes) {
  QV_ASSERT(writer != nullptr);
  QV_ASSERT(bytes != nullptr || nbr_bytes == 0);
  writer->bytes = bytes;
  writer->nbr_bytes = nbr_bytes;
  writer->byte_position = 0;
  writer->bit_position = 0;
}

uint32_t qvdata_bitstream_writer_length(const qvdata_bitstream_writer_t *writer) {
  // A partly filled byte counts whole: byte 3 with 2 bits used gives 4, with none 3.
  return writer->byte_position + (writer->bit_position != 0 ? 1u : 0u);
}

void qvdata_bitstream_reader_init(qvdata_bitstream_reader_t *reader, const uint8_t *bytes,
                                  uint32_t nbr_bytes) {
  QV_ASSERT(reader != nullptr);
  QV_ASSERT(bytes != nullptr || nbr_bytes == 0);
  reader->bytes = bytes;
  reader->nbr_bytes = nbr_bytes;
  reader->byte_position = 0;
  reader->bit_position = 0;
}
