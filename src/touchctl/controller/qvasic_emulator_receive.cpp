// The frame source's receive operations: one frame per call from a live
// controller, a recording, a scan-IC dump, a binary dump or nothing (zero
// frames); the verification every controller, recording and scan-IC dump
// frame goes through; and the test that recognises a scan-IC dump.
//
// They run on the source's worker thread only.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "touchctl/controller/qvasic_driver_commands.h"
#include "touchctl/controller/qvasic_driver_internal.h"
#include "touchctl/controller/qvasic_emulator_internal.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_meta.h"
#include "touchctl/frames/qvframe_scan_ic_transport.h"
#include "base/qvlog.h"

namespace {

// Attempts of a live controller whose frames fail verification: the last one
// is delivered whatever its result.
const int kLastAttempt = 5;

// The first byte is the lowest, so 78 56 34 12 gives 0x12345678 on a host of either byte order.
// Each byte is widened before its shift, which keeps a high top byte out of the sign bit of an
// int.
uint32_t get_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The frame size of a header held in bytes; false (after printing why) when
// it cannot be a frame.
bool checked_frame_size(const uint8_t *header, uint32_t *size) {
  // The field shares its word with other bits, so it is masked before the range test. The lower
  // bound matters to the callers: they subtract the header size from the result, and a smaller
  // value would wrap to a huge unsigned count. On failure *size is left as it was.
  const uint32_t fsize = get_le32(header + SCAN_IC_OFFSET_FSIZE) & SCAN_IC_FSIZE_MASK;
  if (fsize < SCAN_IC_FRAME_HEADER_SIZE || fsize > QVASIC_EMULATOR_MAX_FRAME_SIZE) {
    QV_ERROR("Frame size %u is outside %d to %u bytes\n", fsize, SCAN_IC_FRAME_HEADER_SIZE,
             QVASIC_EMULATOR_MAX_FRAME_SIZE);
    return false;
  }
  *size = fsize;
  return true;
}

// Reads up to size bytes: the number read (less at the end of the file), or
// -1 on a read error (errno set).
ssize_t read_up_to(int fd, uint8_t *buffer, size_t size) {
  // One read may return fewer bytes than asked for without being at the end, so the loop goes on
  // until the buffer is full or read returns 0. An interrupted call is repeated. An error after
  // some bytes still returns -1, and the partial count is lost.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Takes the word at the ring's read index, if any, and clears its slot.
uint32_t take_args(qvasic_emulator_t *e) {
  // Zero marks an empty slot, so a zero word cannot travel through the ring. The read index moves
  // only when a word was taken; on an empty ring it stays where the next word is expected. The
  // lock covers both the slot and the index.
  std::lock_guard<std::mutex> lock(e->mutex);
  uint32_t &slot = e->args[e->args_read];
  const uint32_t word = slot;
  if (word != 0) {
    slot = 0;
    e->args_read = (e->args_read + 1) % QVASIC_EMULATOR_ARGS_RING_SIZE;
  }
  return word;
}

// Keeps what a meta packet of a recording carries. The packet is dropped
// when it does not unpack.
void hold_meta_packet(qvasic_emulator_t *e, const qvframe_scan_ic_t *raw, uint8_t ftype) {
  // The smaller of the stored size and the size in the header is used, so an unpacker is never
  // told of more bytes than the record holds.
  const uint32_t size = std::min<uint32_t>(raw->size, SCAN_IC_GET_FSIZE(raw));
  switch (ftype) {
    case SCAN_IC_FTYPE_DSV_META: {
      // The new object is unpacked into a local first. The held one is destroyed and replaced only
      // after success, so a bad packet leaves the previous record in place and the latest good one
      // wins.
      qvtypes_dsv_meta_t *v = nullptr;
      if (qvframe_scan_ic_meta_dsv_unpack(&v, raw->bytes, size)) {
        QV_REJECT(v != NULL, );
        if (e->dsv_meta) qvtypes_dsv_meta_destroy(e->dsv_meta);
        e->dsv_meta = v;
      }
      break;
    }
    case SCAN_IC_FTYPE_QVDEC_META: {
      qvtypes_qvdec_meta_t *v = nullptr;
      if (qvframe_scan_ic_meta_qvdec_unpack(&v, raw->bytes, size)) {
        QV_REJECT(v != NULL, );
        if (e->qvdec_meta) qvtypes_qvdec_meta_destroy(e->qvdec_meta);
        e->qvdec_meta = v;
      }
      break;
    }
    case SCAN_IC_FTYPE_BRUSH_MODE_META: {
      // The local keeps a failed unpack from disturbing the value already held.
      uint32_t value = 0;
      if (qvframe_scan_ic_meta_brush_mode_unpack(&value, raw->bytes, size)) e->brush_mode = value;
      break;
    }
    case SCAN_IC_FTYPE_OUTPUT_ALL_AS_TOUCHES_META: {
      uint32_t value = 0;
      if (qvframe_scan_ic_meta_output_all_as_touches_unpack(&value, raw->bytes, size)) {
        e->output_all_as_touches = value;
      }
      break;
    }
    case SCAN_IC_FTYPE_MOUSE_EMULATION_META: {
      uint32_t value = 0;
      if (qvframe_scan_ic_meta_mouse_emulation_unpack(&value, raw->bytes, size)) e->mouse_emulation = value;
      break;
    }
    default:
      break;
  }
}

// The cached version-5 or version-6 scheme of the source, built at the first
// frame that needs it; null when the geometry cannot make one.
qvtypes_scan_ic_scheme_v5_t *scheme_for(qvasic_emulator_t *e, int fvers) {
  // Anything other than version 5 selects the version-6 slot, so the caller must have excluded
  // other versions before.
  qvtypes_scan_ic_scheme_v5_t **slot = fvers == SCAN_IC_FVERS_V5 ? &e->scheme_v5 : &e->scheme_v6;
  bool *owned = fvers == SCAN_IC_FVERS_V5 ? &e->scheme_v5_owned : &e->scheme_v6_owned;
  // Only a scheme that was made is cached. After a failure the slot stays null, and the next frame
  // tries again and logs again.
  if (*slot != nullptr) return *slot;
  // The ownership flag records where the scheme came from: one built from the geometry belongs to
  // this source, while the default is shared and must not be destroyed with it.
  if (e->geometry != nullptr) {
    *slot = fvers == SCAN_IC_FVERS_V5 ? qvtypes_scan_ic_scheme_v5_create_from_geometry(e->geometry)
                                      : qvtypes_scan_ic_scheme_v6_create_from_geometry(e->geometry);
    *owned = true;
  } else {
    *slot = fvers == SCAN_IC_FVERS_V5 ? qvtypes_scan_ic_scheme_v5_get_default()
                                      : qvtypes_scan_ic_scheme_v6_get_default();
    *owned = false;
  }
  if (*slot == nullptr) QV_ERROR("No scheme of version %d for the geometry\n", fvers);
  return *slot;
}

}  // namespace

// Starts acquisition on first use, then reads header and body and verifies the frame. Only a
// failed verification leads to another round here; a failed command, read or size check ends the
// call with false. Attempts count from 0 to kLastAttempt, so at most six frames are read, and the
// sixth stays in the buffer with its own result returned.
bool receive_next_scan_ic_frame_from_device(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame) {
  qvasic_driver_t *driver = emulator->driver;
  if (!emulator->acquisition_started) {
    emulator->acquisition_started = qvasic_driver_send_atf(driver);
    if (!emulator->acquisition_started) return false;
  }
  for (int attempt = 0;; attempt++) {
    // At most one queued word is sent per attempt, before the frame is read. It has already left
    // the ring by then, so a failed send does not put it back.
    const uint32_t args = take_args(emulator);
    if (args != 0 && !qvasic_driver_set_args(driver, args)) {
      QV_ERROR("Could not send args command to bridge\n");
      return false;
    }
    uint8_t header[SCAN_IC_FRAME_HEADER_SIZE];
    if (!qvasic_driver_read(driver, header, sizeof header)) {
      QV_ERROR("Failed to read header\n");
      // The stream is stopped and started again so that the next call begins with fresh data. If
      // the restart fails, acquisition_started becomes false and the next call tries the start
      // again before reading.
      qvasic_driver_stop(driver);
      emulator->acquisition_started = qvasic_driver_send_atf(driver);
      return false;
    }
    uint32_t fsize = 0;
    if (!checked_frame_size(header, &fsize)) return false;
    // The size is published as soon as the header is accepted, so the consumer can see it even
    // when the body or the verification then fails.
    emulator->frame_size.store(static_cast<int32_t>(fsize));
    qvasic_emulator_grow_frame(frame, fsize);
    memcpy(frame->bytes, header, sizeof header);
    // A frame may consist of its header alone; the body read is then skipped rather than issued
    // with length zero.
    if (fsize > SCAN_IC_FRAME_HEADER_SIZE &&
        !qvasic_driver_read(driver, frame->bytes + SCAN_IC_FRAME_HEADER_SIZE, fsize - SCAN_IC_FRAME_HEADER_SIZE)) {
      QV_ERROR("Failed to read frame.\n");
      return false;
    }
    const bool valid = qvasic_emulator_verify_frame(emulator, frame);
    if (valid || attempt >= kLastAttempt) return valid;
    QV_ERROR("Lost frame(s). Try to restart capture\n");
    qvasic_driver_stop(driver);
    emulator->acquisition_started = qvasic_driver_send_atf(driver);
  }
}

// Reads records until one holds a scan frame, taking in the meta packets on the way, so one call
// may consume several records. Each record read is destroyed on every path out of the loop body.
// False also means that the reader had no further record.
bool receive_next_scan_ic_frame_from_file(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame) {
  for (;;) {
    void *record = qvdata_read_frame(emulator->reader);
    if (record == nullptr) return false;
    qvdata_scan_ic_frame_t *f = static_cast<qvdata_scan_ic_frame_t *>(record);
    const qvframe_scan_ic_t *raw = f->frame;
    // This must come before the type and size are looked at, since both are read from the header
    // bytes.
    if (raw == nullptr || raw->size < SCAN_IC_FRAME_HEADER_SIZE) {
      QV_ERROR("Frame record without a frame\n");
      qvdata_destroy_frame(record);
      return false;
    }
    const uint8_t ftype = SCAN_IC_GET_FTYPE(raw);
    if (ftype < SCAN_IC_FTYPE_META_FIRST) {
      uint32_t fsize = 0;
      if (!checked_frame_size(raw->bytes, &fsize)) {
        qvdata_destroy_frame(record);
        return false;
      }
      // Only what the record holds is copied; the rest of the buffer is zero.
      const uint32_t held = std::min(fsize, raw->size);
      // The announced size is reported, not the number of bytes held. If the header says 1000 and
      // the record has 900, the size is 1000, 900 bytes are copied and the remainder is cleared.
      emulator->frame_size.store(static_cast<int32_t>(fsize));
      qvasic_emulator_grow_frame(frame, fsize);
      memcpy(frame->bytes, raw->bytes, held);
      // The buffer may be larger than this frame because of an earlier one, so clearing runs to
      // frame->size and not just to fsize. Otherwise old bytes would remain behind the new frame.
      memset(frame->bytes + held, 0, frame->size - held);
      qvdata_destroy_frame(record);
      return qvasic_emulator_verify_frame(emulator, frame);
    }
    hold_meta_packet(emulator, raw, ftype);
    qvdata_destroy_frame(record);
  }
}

bool receive_next_scan_ic_frame_from_scan_ic_dump(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame) {
  const int fd = emulator->scan_ic_dump_fd;
  uint8_t header[SCAN_IC_FRAME_HEADER_SIZE];
  const ssize_t got = read_up_to(fd, header, sizeof header);
  if (got < 0) {
    QV_ERROR("Error on file read: %s\n", strerror(errno));
    return false;
  }
  // Too few bytes for a header is taken as the end of the dump, and no message is printed. A file
  // ending inside a body is reported further down.
  if (static_cast<size_t>(got) < sizeof header) return false;
  uint32_t fsize = 0;
  if (!checked_frame_size(header, &fsize)) return false;
  emulator->frame_size.store(static_cast<int32_t>(fsize));
  qvasic_emulator_grow_frame(frame, fsize);
  memcpy(frame->bytes, header, sizeof header);
  // Cannot wrap, because the size check refused anything below the header size. For a frame of
  // just a header it is 0, and the body read returns 0 at once.
  const size_t rest = fsize - SCAN_IC_FRAME_HEADER_SIZE;
  const ssize_t body = read_up_to(fd, frame->bytes + SCAN_IC_FRAME_HEADER_SIZE, rest);
  if (body < 0) {
    QV_ERROR("Error on file read: %s\n", strerror(errno));
    return false;
  }
  if (static_cast<size_t>(body) < rest) {
    QV_ERROR("Frame of %u bytes ends after %zu bytes\n", fsize, static_cast<size_t>(body) + sizeof header);
    return false;
  }
  return qvasic_emulator_verify_frame(emulator, frame);
}

// Each record is a small header of little-endian words (payload type, length, id) followed by the
// payload. The delivered frame has a fixed size whatever the length says, and it is returned
// without going through qvasic_emulator_verify_frame.
bool receive_next_scan_ic_frame_from_intel_binary_dump(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame) {
  const int fd = emulator->binary_dump_fd;
  uint8_t header[QVASIC_EMULATOR_BINARY_DUMP_HEADER_SIZE];
  const ssize_t got = read_up_to(fd, header, sizeof header);
  if (got < 0) {
    QV_ERROR("Error on file read: %s\n", strerror(errno));
    return false;
  }
  if (static_cast<size_t>(got) < sizeof header) return false;
  const uint32_t type = get_le32(header);
  const uint32_t length = get_le32(header + 4);
  const uint32_t id = get_le32(header + 8);
  if (type != 0 || id >= QVASIC_EMULATOR_BINARY_DUMP_MAX_ID) {
    QV_ERROR("Not a frame record: payload type %u, payload id %u\n", type, id);
    return false;
  }
  const uint32_t frame_size = QVASIC_EMULATOR_BINARY_DUMP_FRAME_SIZE;
  qvasic_emulator_grow_frame(frame, frame_size);
  // A short payload is read as far as it goes; the rest of the frame is zero,
  // and the next record starts right after it.
  const uint32_t take = std::min(length, frame_size);
  const ssize_t body = read_up_to(fd, frame->bytes, take);
  if (body < 0) {
    QV_ERROR("Error on file read: %s\n", strerror(errno));
    return false;
  }
  // A payload cut off by the end of the file gives no frame. This differs from a payload whose
  // announced length is short, which is accepted and padded with zeros.
  if (static_cast<uint32_t>(body) < take) return false;
  memset(frame->bytes + take, 0, frame->size - take);
  emulator->frame_size.store(static_cast<int32_t>(frame_size));
  // Skips the part of a long payload that does not fit the frame, so the next call starts on a
  // record header. With a payload 16 bytes longer than the frame, the position moves on by 16.
  if (length > frame_size && lseek(fd, static_cast<off_t>(length - frame_size), SEEK_CUR) < 0) {
    QV_ERROR("Error on file read: %s\n", strerror(errno));
    return false;
  }
  return true;
}

// Clears the buffer at whatever size it already has, so that size must have been set before. It
// also becomes the reported frame size.
bool receive_next_scan_ic_frame_from_null(qvasic_emulator_t *emulator, qvframe_scan_ic_t *frame) {
  memset(frame->bytes, 0, frame->size);
  emulator->frame_size.store(static_cast<int32_t>(frame->size));
  return true;
}

// The version picks the path. Versions below 5 use the legacy scheme and fail without one, version
// 5 is checked directly, version 6 is checked after reassembly, and later ones are refused.
bool qvasic_emulator_verify_frame(qvasic_emulator_t *emulator, const qvframe_scan_ic_t *frame) {
  const int fvers = SCAN_IC_GET_FVERS(frame);
  if (fvers > SCAN_IC_FVERS_V6) {
    QV_ERROR("Unsupported Scan IC version %d, cannot be greater than %i\n", fvers, SCAN_IC_FVERS_V6);
    return false;
  }
  if (fvers < SCAN_IC_FVERS_V5) {
    if (emulator->scan_ic_scheme == nullptr) {
      QV_ERROR("No scheme for Scan IC version %d\n", fvers);
      return false;
    }
    return qvframe_scan_ic_verify(frame, emulator->scan_ic_scheme);
  }
  qvtypes_scan_ic_scheme_v5_t *scheme = scheme_for(emulator, fvers);
  if (scheme == nullptr) return false;
  if (fvers == SCAN_IC_FVERS_V5) return qvtypes_scan_ic_scheme_v5_verify(scheme, frame);

  // Version 6: reassemble from the transport layer first. The unpack buffer
  // holds the larger of the frame and the scheme's frame sizes.
  const uint32_t fsize = std::min<uint32_t>(SCAN_IC_GET_FSIZE(frame), frame->size);
  // For a frame of 600 bytes and scheme sizes of 500 and 800, the room is 800, provided the header
  // is no larger. The buffer is kept between frames and only grown.
  const uint32_t room = std::max<uint32_t>(
      {fsize, static_cast<uint32_t>(std::max(scheme->frame_size[0], scheme->frame_size[1])),
       SCAN_IC_FRAME_HEADER_SIZE});
  if (emulator->unpack_buffer == nullptr) {
    emulator->unpack_buffer = qvframe_scan_ic_create(room);
  } else {
    qvasic_emulator_grow_frame(emulator->unpack_buffer, room);
  }
  int early = 0;
  const bool unpacked = qvframe_scan_ic_unpack_transport_layer(frame->bytes, fsize, emulator->unpack_buffer->bytes,
                                                               emulator->unpack_buffer->size, &early, scheme);
  // A failed unpack fails the frame. When the unpack succeeds but sets early, the frame passes
  // without the scheme check on the buffer.
  if (!unpacked || early != 0) return unpacked;
  return qvtypes_scan_ic_scheme_v5_verify(scheme, emulator->unpack_buffer);
}

// Returns an open descriptor that the caller must close, or -1 when the file cannot be opened, is
// shorter than four bytes or starts with another word. The rewind is part of the test: those four
// bytes belong to the first frame's header and must be read again, so a path that cannot seek is
// refused.
int qvasic_emulator_open_scan_ic_dump(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    QV_ERROR("Failed to open file %s\n", path);
    return -1;
  }
  uint8_t word[4];
  const ssize_t got = read_up_to(fd, word, sizeof word);
  if (got < 0) QV_ERROR("Error on file read: %s\n", strerror(errno));
  if (got == static_cast<ssize_t>(sizeof word) && get_le32(word) == SCAN_IC_FMAGICH &&
      lseek(fd, 0, SEEK_SET) == 0) {
    return fd;
  }
  close(fd);
  return -1;
}
