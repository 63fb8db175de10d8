// Frame records of scan-IC recorded-frame streams.
#include "touchctl/streams/qvdata_scan_ic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "touchctl/streams/qvdata_common.h"
#include "touchctl/streams/qvdata_scan_ic_read_ahead.h"
#include "base/qvipc.h"
#include "base/qvendian.h"
#include "base/qvlog.h"
#include "base/qvsafe.h"

#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"

namespace {

// Only the masked bits of this little-endian word are the size. It counts the frame header as well
// as the payload, so callers check it against SCAN_IC_FRAME_HEADER_SIZE before subtracting.
uint32_t header_fsize(const uint8_t *hdr) { return qv_le32(hdr + SCAN_IC_OFFSET_FSIZE) & SCAN_IC_FSIZE_MASK; }

// The reader demands a legacy scheme only for these types; other frames of versions 0 to 4 pass
// without one.
bool is_scan_type(uint8_t ftype) {
  return ftype == SCAN_IC_FTYPE_PROGRESSIVE || ftype == SCAN_IC_FTYPE_INTERLACED || ftype == SCAN_IC_FTYPE_PROGRESSIVE_ALT;
}

// Reads through the reader's function and keeps count of the file offset.
bool reader_read(qvdata_reader_t *r, void *buffer, size_t size) {
  if (!r->read(r->fd, buffer, size)) {
    // A failed read may have consumed part of its bytes, so the count no longer matches the file.
    // The flag turns off both the lookup of work done ahead and any later start of reading ahead.
    r->offset_lost = true;
    return false;
  }
  r->offset += size;
  return true;
}

// Lets the decompressor pull a record's bytes through reader_read, so that they count towards the
// offset too.
bool read_from_reader(void *user, void *buffer, size_t size) {
  return reader_read(static_cast<qvdata_reader_t *>(user), buffer, size);
}

// Looks up differences decoded ahead for the current record. The key is item_offset, where the
// frame header began, because offset has already moved past the record's stream by now. Null makes
// the decompressor decode the record itself.
const qvdata_scan_ic_differences_t *take_ahead(void *user, const uint8_t *head, const uint8_t *stream,
                                               uint32_t payload_size) {
  auto *r = static_cast<qvdata_reader_t *>(user);
  if (r->offset_lost) return nullptr;
  return qvdata_scan_ic_read_ahead_take(r->read_ahead, r->item_offset, head, stream, payload_size);
}

// The decompressor calls this once for each non-null result of take_ahead, after it has finished
// with the differences.
void done_ahead(void *user) { qvdata_scan_ic_read_ahead_release(static_cast<qvdata_reader_t *>(user)->read_ahead); }

// Makes the version-5 or version-6 scheme on the first such frame.
bool prepare_v5_scheme(qvdata_reader_t *r, uint8_t fvers) {
  // The caller comes here for every version above the legacy ones, so versions above 6 are turned
  // away at this point.
  if (fvers != SCAN_IC_FVERS_V5 && fvers != SCAN_IC_FVERS_V6) {
    QV_ERROR("Unknown frame version %d\n", (int)fvers);
    return false;
  }
  if (r->fixpoint_geometry == nullptr) {
    QV_ERROR("Frame version %d in a stream without a version-5 header\n", (int)fvers);
    return false;
  }
  qvtypes_scan_ic_scheme_v5_t *scheme = fvers == SCAN_IC_FVERS_V5 ? qvtypes_scan_ic_scheme_v5_create(r->fixpoint_geometry)
                                                                  : qvtypes_scan_ic_scheme_v6_create(r->fixpoint_geometry);
  if (scheme == nullptr) {
    QV_ERROR("Create Scan IC version %d scheme failed\n", (int)fvers);
    return false;
  }
  qvtypes_scan_ic_scheme_v5_create_conversion_info(scheme);
  // Version 6 also needs two work frames. Both get the larger of the two frame sizes, and at least
  // a header: sizes 900 and 1200 give two buffers of 1200 bytes.
  if (fvers == SCAN_IC_FVERS_V6) {
    uint32_t size = (uint32_t)(scheme->frame_size[0] > scheme->frame_size[1] ? scheme->frame_size[0]
                                                                              : scheme->frame_size[1]);
    if (size < SCAN_IC_FRAME_HEADER_SIZE) size = SCAN_IC_FRAME_HEADER_SIZE;
    qvdata_frame_buffer_grow(&r->work_frames[0], size, 0);
    qvdata_frame_buffer_grow(&r->work_frames[1], size, 0);
  }
  // qvdata_scan_ic_read_frame tests this pointer, so storing it makes the preparation a one-time
  // step for the reader.
  r->scheme_v5 = scheme;
  r->scan_ic_decoded_v5 = qvframe_scan_ic_decoded_v5_create(scheme);
  return true;
}

}  // namespace

bool qvdata_scan_ic_reader_prepare_decoded(qvdata_reader_t *reader) {
  if (reader->scan_ic_scheme == nullptr) return true;  // no frames of versions 0 to 4 in this stream
  reader->scan_ic_decoded = qvframe_scan_ic_decoded_create(reader->scan_ic_scheme);
  return reader->scan_ic_decoded != nullptr;
}

// Clears both pointers after freeing, so a second call does nothing. The schemes themselves are
// not freed here.
void qvdata_scan_ic_reader_release_decoded(qvdata_reader_t *reader) {
  if (reader->scan_ic_decoded) {
    qvframe_scan_ic_decoded_destroy((qvframe_scan_ic_decoded_t *)reader->scan_ic_decoded);
  }
  if (reader->scan_ic_decoded_v5) {
    qvframe_scan_ic_decoded_v5_destroy((qvframe_scan_ic_decoded_v5_t *)reader->scan_ic_decoded_v5);
  }
  reader->scan_ic_decoded = nullptr;
  reader->scan_ic_decoded_v5 = nullptr;
}

// Starts decoding records ahead on worker threads. False leaves the reader usable as before, with
// each record decoded when it is read.
bool qvdata_reader_read_ahead(qvdata_reader_t *r, int nbr_workers) {
  qvdata_check_reader(r);
  QV_ASSERT(nbr_workers >= 1);
  if (!r->read_header || r->header_magic != QVDATA_SCAN_IC_MAGIC || r->ipc_type != QVIPC_TYPE_FILE ||
      r->read_ahead != nullptr || r->offset_lost) {
    return false;
  }
  struct stat st;
  // A descriptor of the file type may still refer to something other than a regular file, which is
  // refused here.
  if (fstat(r->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t at = lseek(r->fd, 0, SEEK_CUR);
  if (at < 0) return false;
  // The descriptor's real position replaces the running count, because take_ahead later finds
  // records by their offset in the file.
  r->offset = (uint64_t)at;
  r->read_ahead = qvdata_scan_ic_read_ahead_create(r->fd, r->offset, nbr_workers);
  qvdata_scan_ic_decompressor_set_ahead(r->decompressor, take_ahead, done_ahead, r);
  return true;
}

// The zeroed allocation leaves the reading-side fields null, as a frame made for writing needs;
// qvdata_scan_ic_read_frame fills them afterwards.
qvdata_scan_ic_frame_t *qvdata_scan_ic_create_frame(qvframe_scan_ic_t *raw_frame) {
  auto *f = (qvdata_scan_ic_frame_t *)QV_CALLOC(1, sizeof(qvdata_scan_ic_frame_t));
  f->magic = QVDATA_SCAN_IC_MAGIC;
  f->version = QVDATA_SCAN_IC_LATEST_VERSION;
  f->frame = raw_frame;
  return f;
}

qvframe_scan_ic_t *qvdata_scan_ic_get_frame(const qvdata_scan_ic_frame_t *frame) {
  QV_ASSERT(frame != nullptr && frame->magic == QVDATA_SCAN_IC_MAGIC);
  return frame->frame;
}

bool qvdata_scan_ic_write_frame(qvdata_writer_t *writer, const qvdata_scan_ic_frame_t *frame, int compress) {
  qvdata_check_writer(writer);
  QV_ASSERT(frame != nullptr && frame->magic == QVDATA_SCAN_IC_MAGIC);
  QV_ASSERT(frame->version == QVDATA_SCAN_IC_LATEST_VERSION);
  QV_ASSERT(writer->wrote_header);
  const qvframe_scan_ic_t *raw = frame->frame;
  QV_ASSERT(raw != nullptr && raw->bytes != nullptr);
  // The frame came from a device: its size field must describe its buffer.
  QV_REJECT(raw->size >= SCAN_IC_FRAME_HEADER_SIZE, false);
  // The header may be read only now that the buffer is known to hold one. The size it declares
  // must then lie between the header size and raw->size, since the encoder is given no buffer
  // length.
  uint32_t fsize = header_fsize(raw->bytes);
  QV_REJECT(fsize >= SCAN_IC_FRAME_HEADER_SIZE, false);
  QV_REJECT(fsize <= raw->size, false);
  // Records code 16-bit samples, so a payload of 7 bytes would leave one byte without a sample and
  // is refused. Active-pen and meta frames are written unchanged and may have odd payloads.
  if (compress == 1 && !qvdata_scan_ic_compression_is_raw_type(raw->bytes)) {
    QV_REJECT(((fsize - SCAN_IC_FRAME_HEADER_SIZE) & 1) == 0, false);
  }
  const uint8_t *out = nullptr;
  uint32_t n = qvdata_scan_ic_compressor_encode(writer->compressor, raw->bytes, compress, &out);
  return safe_write(writer->fd, out, n);
}

qvdata_scan_ic_frame_t *qvdata_scan_ic_read_frame(qvdata_reader_t *r) {
  qvdata_check_reader(r);
  QV_ASSERT(r->read_header);
  if (r->frame_a == nullptr || r->frame_b == nullptr) return nullptr;  // no header was accepted

  uint8_t hdr[SCAN_IC_FRAME_HEADER_SIZE];
  // Taken before the header is read, so it marks the start of the whole item for take_ahead.
  r->item_offset = r->offset;
  if (!reader_read(r, hdr, sizeof(hdr))) return nullptr;
  uint32_t fsize = header_fsize(hdr);
  uint8_t fvers = hdr[SCAN_IC_OFFSET_FVERS];
  uint8_t ftype = hdr[SCAN_IC_OFFSET_FTYPE];
  // Without this lower bound the unsigned payload subtraction below would wrap; the upper bound
  // limits how far a damaged header can grow the buffers.
  QV_REJECT(fsize >= SCAN_IC_FRAME_HEADER_SIZE, nullptr);
  QV_REJECT(fsize <= QVDATA_SCAN_IC_MAX_FRAME_SIZE, nullptr);
  if (fvers > SCAN_IC_LEGACY_MAX_FVERS && ftype < SCAN_IC_FTYPE_META_FIRST && r->scheme_v5 == nullptr) {
    if (!prepare_v5_scheme(r, fvers)) return nullptr;
  }
  if (fvers <= SCAN_IC_LEGACY_MAX_FVERS && is_scan_type(ftype) && r->scan_ic_scheme == nullptr) {
    QV_ERROR("Frame version %d has no layout for this geometry\n", (int)fvers);
    return nullptr;
  }
  // Both buffers hold the largest frame seen; the one not read into keeps
  // the previous scan frame.
  qvdata_frame_buffer_grow(&r->frame_a, fsize, UINT32_MAX);
  qvdata_frame_buffer_grow(&r->frame_b, fsize, UINT32_MAX);
  // Chosen after the growth, which is handed the addresses of these pointers and may replace them.
  qvframe_scan_ic_t *target = r->buffer_toggle ? r->frame_a : r->frame_b;
  const uint32_t payload = fsize - SCAN_IC_FRAME_HEADER_SIZE;
  bool ok;
  if (ftype >= SCAN_IC_FTYPE_META_FIRST) {
    // Meta packets have a buffer of their own, so they disturb neither scan frame nor the toggle.
    qvdata_frame_buffer_grow(&r->scan_ic_meta, fsize, 0);
    target = r->scan_ic_meta;
    memcpy(target->bytes, hdr, sizeof(hdr));
    ok = payload == 0 || reader_read(r, target->bytes + SCAN_IC_FRAME_HEADER_SIZE, payload);
  } else if (ftype == SCAN_IC_FTYPE_ACTIVE_PEN) {
    // The toggle stays as it is, so the next scan frame overwrites this pen frame and the other
    // buffer still holds the last scan frame.
    memcpy(target->bytes, hdr, sizeof(hdr));
    ok = payload == 0 || reader_read(r, target->bytes + SCAN_IC_FRAME_HEADER_SIZE, payload);
  } else {
    // Successive scan frames alternate: with the toggle true this one goes to frame_a and the next
    // to frame_b.
    r->buffer_toggle = !r->buffer_toggle;
    memcpy(target->bytes, hdr, sizeof(hdr));
    if (qvdata_scan_ic_compression_flags(hdr) & QVDATA_SCAN_IC_RECORD_FLAG) {
      // The decompressor reads the rest of the record, rebuilds the samples from its reference and
      // clears the record flag in the header. Unflagged frames bypass it and leave its references
      // unchanged.
      ok = qvdata_scan_ic_decompressor_read_record(r->decompressor, target->bytes, target->size, read_from_reader, r);
    } else {
      ok = payload == 0 || reader_read(r, target->bytes + SCAN_IC_FRAME_HEADER_SIZE, payload);
    }
  }
  if (!ok) return nullptr;
  qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(target);
  f->samples = r->samples;
  // samples_size is in bytes and a sample takes 4, so 4096 bytes give 1024 samples.
  f->nbr_samples = r->samples_size / 4;
  f->nbr_detectors = r->nbr_detectors;
  f->detectors = r->detectors;
  f->scan_ic_decoded = r->scan_ic_decoded;
  f->scan_ic_decoded_v5 = r->scan_ic_decoded_v5;
  f->work_frames[0] = r->work_frames[0];
  f->work_frames[1] = r->work_frames[1];
  return f;
}

void qvdata_scan_ic_get_samples(const qvdata_scan_ic_frame_t *frame, int32_t **samples, int32_t *nbr_samples) {
  QV_ASSERT(frame != nullptr && frame->magic == QVDATA_SCAN_IC_MAGIC);
  QV_ASSERT(samples != nullptr && nbr_samples != nullptr);
  *samples = nullptr;
  *nbr_samples = 0;
  // The version in the raw frame's header decides, not frame->version, which is that of the stream
  // format.
  if (SCAN_IC_GET_FVERS(frame->frame) < SCAN_IC_FVERS_V5) {
    const auto *d = (const qvframe_scan_ic_decoded_t *)frame->scan_ic_decoded;
    if (d == nullptr) qvlog_assert_fail("VALID_POINTER(LATEST_SCAN_IC_FRAME(f).scan_ic_decoded)", QV_FILE, __func__, __LINE__);
    // The smaller count protects both arrays: room for 1000 samples and 960 decoded ones copies
    // 960.
    int32_t n = frame->nbr_samples < d->nbr_samples ? frame->nbr_samples : d->nbr_samples;
    for (int32_t i = 0; i < n; i++) frame->samples[i] = d->sample_values[i];
    *samples = frame->samples;
    *nbr_samples = n;
    return;
  }
  const auto *d5 = (const qvframe_scan_ic_decoded_v5_t *)frame->scan_ic_decoded_v5;
  if (d5 == nullptr) qvlog_assert_fail("VALID_POINTER(LATEST_SCAN_IC_FRAME(f).scan_ic_decoded_v5)", QV_FILE, __func__, __LINE__);
  // The matrix has meaning only after conversion. Unlike the legacy path nothing is copied, so the
  // caller gets a pointer into the decoded object itself.
  if (!d5->convert.valid) {
    qvlog_assert_fail("LATEST_SCAN_IC_FRAME(f).scan_ic_decoded_v5->convert.valid", QV_FILE, __func__, __LINE__);
  }
  *samples = d5->log_matrix;
  *nbr_samples = d5->ref_scheme->nbr_emitters * d5->ref_scheme->nbr_detectors;
}
