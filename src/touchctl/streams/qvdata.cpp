// Recorded-frame streams: readers, writers, sequence headers, plain frames.
#include "touchctl/streams/qvdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "touchctl/streams/qvdata_common.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/streams/qvdata_scan_ic_read_ahead.h"
#include "base/qvendian.h"
#include "base/qvipc.h"
#include "base/qvlog.h"
#include "base/qvsafe.h"
#include "base/qvstring.h"

namespace {

// Offsets of the scan-IC sequence header.
constexpr size_t kOffSize = 8;
// The three texts sit in fixed slots of 256 bytes, which gives the steps 12 + 256 = 268, 268 + 256
// = 524 and 524 + 256 = 780. These offsets are the stored layout that read_scan_ic_header and
// write_scan_ic_header share, so a change to one of them also changes how existing recordings are
// read.
constexpr size_t kOffProduct = 12;
constexpr size_t kOffLibrary = 268;
constexpr size_t kOffCreator = 524;
constexpr size_t kOffTime = 780;
constexpr size_t kOffEdac = 784;
constexpr size_t kOffSourceSetting = 788;
constexpr size_t kOffSourceFigure = 792;
constexpr size_t kOffFrameVersion = 796;
constexpr size_t kOffFrameParameter = 800;
constexpr size_t kOffFrameFlag = 804;
constexpr size_t kOffIntegration = 808;
constexpr size_t kOffVariableFlags = 812;
constexpr size_t kOffFixedGain = 816;
constexpr size_t kOffGeometryV4 = 820;

uint32_t le32(const uint8_t *p) { return qv_le32(p); }
void put32(uint8_t *p, uint32_t v) { qv_put_le32(p, v); }
// Goes through an integer so that the byte order is settled before the bits are taken as a float.
// The memcpy moves the bits without breaking the aliasing rules; float_bits is the way back.
float lefloat(const uint8_t *p) {
  uint32_t w = le32(p);
  float f;
  memcpy(&f, &w, 4);
  return f;
}
uint32_t float_bits(float f) {
  uint32_t w;
  memcpy(&w, &f, 4);
  return w;
}

// Goes through r->read, the plain read or socket receive picked in qvdata_create_reader. On
// failure the target is left untouched, so a caller's preset value survives.
bool read_u32(qvdata_reader_t *r, uint32_t *value) {
  uint8_t b[4];
  if (!r->read(r->fd, b, 4)) return false;
  *value = le32(b);
  return true;
}
// A stored 0xFFFFFFFF comes back as -1, which is how an unset emitter setting survives the
// unsigned cast in write_plain_header.
bool read_i32(qvdata_reader_t *r, int32_t *value) {
  uint32_t v;
  if (!read_u32(r, &v)) return false;
  *value = (int32_t)v;
  return true;
}
bool write_u32(int fd, uint32_t v) {
  uint8_t b[4];
  put32(b, v);
  return safe_write(fd, b, 4);
}

// A zero-terminated text of at most 255 characters, read byte by byte.
char *read_str(qvdata_reader_t *r) {
  char text[QVDATA_TEXT_SIZE];
  // The length is not stored, and the bytes after the terminator belong to the next field and
  // cannot be put back on a pipe or socket, hence one byte per call. A text of 255 characters
  // finds its zero at i = 255; 256 bytes without a zero fall through to the error.
  for (size_t i = 0; i < sizeof(text); i++) {
    if (!r->read(r->fd, &text[i], 1)) {
      QV_ERROR("safe_read failed\n");
      return nullptr;
    }
    if (text[i] == '\0') return qvstrndup(text, i);
  }
  QV_ERROR("safe_read_str encountered a too long string\n");
  return nullptr;
}

bool write_str(int fd, const char *text) {
  if (text == nullptr) text = "";
  // Cuts the text at 255 characters so that read_str can take it back with its terminator. A null
  // text becomes a lone zero byte, which reads back as an empty text.
  size_t n = strnlen(text, QVDATA_TEXT_SIZE - 1);
  static const char zero = 0;
  return safe_write(fd, text, n) && safe_write(fd, &zero, 1);
}

char *dup_text(const char *text) { return qvstrndup(text != nullptr ? text : "", QVDATA_TEXT_SIZE - 1); }

// Headers and frames of both kinds start with their magic word.
uint32_t object_magic(const void *object) {
  // The kind of object is not known yet, so its first word is copied out without assuming a
  // struct. Null and foreign words are caught by the assertions, so callers can treat "not one
  // magic" as "the other one".
  QV_ASSERT(object != nullptr);
  uint32_t magic;
  memcpy(&magic, object, sizeof(magic));
  QV_ASSERT(magic == QVDATA_MAGIC || magic == QVDATA_SCAN_IC_MAGIC);
  return magic;
}

bool valid_version(uint32_t version) { return version >= 1 && version <= 5; }

void free_reader_frame_state(qvdata_reader_t *r) {
  // Clearing each pointer after its release makes this repeatable: it runs whenever buffers are
  // prepared for a header and once more when the reader is destroyed.
  free(r->samples);
  r->samples = nullptr;
  free(r->detectors);
  r->detectors = nullptr;
  free(r->packed);
  r->packed = nullptr;
  free(r->previous_deltas);
  r->previous_deltas = nullptr;
}

// Buffers for plain frames of samples_size bytes.
void prepare_plain_frames(qvdata_reader_t *r, int32_t nbr_samples) {
  free_reader_frame_state(r);
  // samples_size is in bytes: 100 samples give 400. The packed buffer gets the same room, which is
  // why qvdata_read_frame_versioned checks the packed byte count against samples_size.
  r->samples_size = nbr_samples * 4;
  // At least one element is allocated even for a scheme without samples. calloc may return null
  // for a size of zero, and a null samples pointer tells qvdata_read_frame_versioned that no
  // header was accepted.
  size_t n = nbr_samples > 0 ? (size_t)nbr_samples : 1;
  r->samples = (int32_t *)QV_CALLOC(n, sizeof(int32_t));
  r->packed = (uint8_t *)QV_CALLOC(n, sizeof(int32_t));
  r->previous_deltas = (int32_t *)QV_CALLOC(n, sizeof(int32_t));
  r->first_frame = 1;
}

// ---- Plain header -----------------------------------------------------------

qvdata_sequence_header_t *read_plain_header(qvdata_reader_t *r, uint32_t version) {
  if (!valid_version(version)) {
    QV_ERROR("Unknown version!\n");
    return nullptr;
  }
  // Magic and version were already consumed by qvdata_read_sequence_header; the rest is read in
  // stored order. Once ok turns false nothing more is taken from the stream. The header starts
  // zeroed, so a partly filled one can be handed to qvdata_destroy_sequence_header.
  auto *h = (qvdata_sequence_header_t *)QV_CALLOC(1, sizeof(qvdata_sequence_header_t));
  h->magic = QVDATA_MAGIC;
  h->version = version;
  // Version 1 stores no emitter setting, so -1 stays as the mark for unknown.
  h->edac = -1;
  bool ok = (h->product_name = read_str(r)) != nullptr;
  if (ok && version == 5) ok = (h->library_version = read_str(r)) != nullptr;
  if (ok) ok = (h->creator = read_str(r)) != nullptr;
  ok = ok && read_u32(r, &h->creation_time) && read_u32(r, &h->nbr_samples);
  if (ok && version >= 2) ok = read_i32(r, &h->edac);
  if (ok && version == 5) {
    uint32_t figure = 0, flag = 0;
    ok = read_u32(r, &h->source_setting) && read_u32(r, &figure) &&
         read_u32(r, &h->frame_format.frame_version) && read_u32(r, &h->frame_format.frame_parameter) &&
         read_u32(r, &flag);
    // read_u32 has already settled the byte order, so the bits are just copied over. Of the flag
    // word only the lowest byte counts: 0x100 reads as false, 0x101 as true.
    memcpy(&h->source_figure, &figure, 4);
    h->frame_format.frame_flag = (flag & 0xFF) != 0;
  }
  if (ok && version == 4) {
    // Version 4 stores two alternative formats side by side, and byte 5 picks one. When it is set,
    // the frame version is 2 with the parameter from bytes 8 to 11; otherwise it is 1 with the
    // parameter from bytes 0 to 3 and the flag from byte 4. For example 07 00 00 00 01 00 at the
    // start gives {1, 7, true}.
    uint8_t legacy[12];
    ok = r->read(r->fd, legacy, sizeof(legacy));
    if (ok && legacy[5] != 0) {
      h->frame_format = {2, le32(legacy + 8), true};
    } else if (ok) {
      h->frame_format = {1, le32(legacy), legacy[4] != 0};
    }
  }
  // These loaders take the descriptor itself instead of r->read. They must start at the byte where
  // the reads above stopped, so r->read may not buffer ahead.
  if (ok) ok = (h->geometry = qvtypes_geometry_load(r->fd)) != nullptr;
  if (ok) ok = (h->sampling_scheme = qvtypes_raw_sampling_scheme_load(r->fd)) != nullptr;
  if (!ok) {
    QV_ERROR("Read qvdata header failed\n");
    qvdata_destroy_sequence_header(h);
    return nullptr;
  }
  qvtypes_raw_sampling_scheme_t *s = h->sampling_scheme;
  const qvtypes_geometry_t *g = h->geometry;
  if (version == 5 && g->system_id == 5) {
    // Lines between two components of one emitter/detector board carry no signal.
    for (int32_t i = 0; i < s->nbr_samples; i++) {
      int d = s->scan_lines[i].detector, e = s->scan_lines[i].emitter;
      // Indexes outside the geometry are passed over before they reach the arrays. A line found on
      // one board keeps its slot and just loses its valid mark, so the positions of the samples in
      // a frame do not shift.
      if (e < 0 || d < 0 || d >= g->nbr_detectors || e >= g->nbr_emitters) continue;
      if (g->detectors[d].ed_board_id == g->emitters[e].ed_board_id) s->valid[i] = 0;
    }
  }
  // The buffers follow the line count of the scheme and not h->nbr_samples, so the length checks
  // on later frames go by the scheme as well.
  prepare_plain_frames(r, s->nbr_samples);
  return h;
}

bool write_plain_header(qvdata_writer_t *w, const qvdata_sequence_header_t *h) {
  // Just the current layout is written. A header read from an older stream keeps its own version
  // number and is stopped here, while qvdata_create_sequence_header sets the number that passes.
  QV_ASSERT(h->version == QVDATA_VERSION);
  QV_ASSERT(h->geometry != nullptr && h->sampling_scheme != nullptr);
  uint8_t format[12];
  put32(format, h->frame_format.frame_version);
  put32(format + 4, h->frame_format.frame_parameter);
  put32(format + 8, h->frame_format.frame_flag ? 1 : 0);
  // The chain fixes the field order that read_plain_header expects for version 5. It stops at the
  // first failed write, which leaves a partial header on the stream.
  bool ok = write_u32(w->fd, h->magic) && write_u32(w->fd, h->version) && write_str(w->fd, h->product_name) &&
            write_str(w->fd, h->library_version) && write_str(w->fd, h->creator) &&
            write_u32(w->fd, h->creation_time) && write_u32(w->fd, h->nbr_samples) &&
            write_u32(w->fd, (uint32_t)h->edac) && write_u32(w->fd, h->source_setting) &&
            write_u32(w->fd, float_bits(h->source_figure)) && safe_write(w->fd, format, sizeof(format)) &&
            qvtypes_geometry_save(h->geometry, w->fd) && qvtypes_raw_sampling_scheme_save(h->sampling_scheme, w->fd);
  w->samples_size = h->sampling_scheme->nbr_samples * 4;
  for (auto &buffer : w->samples) {
    free(buffer);
    buffer = (int32_t *)QV_CALLOC(h->sampling_scheme->nbr_samples > 0 ? h->sampling_scheme->nbr_samples : 1,
                                  sizeof(int32_t));
  }
  w->first_frame = 1;
  // Set even when a write failed, so a second attempt on the same writer is refused by the
  // assertion in qvdata_write_sequence_header instead of appending another header to a partial
  // one.
  w->wrote_header = true;
  return ok;
}

// ---- Scan-IC header ---------------------------------------------------------

// The emitter DAC setting and integration time of the first scan frame, found
// by reading ahead in a file; from the header for pipes and sockets.
bool first_frame_values(qvdata_reader_t *r, uint32_t hsize, const uint8_t *buf, int32_t *edac, int32_t *intt) {
  bool pipe = false;
  // A path opened as a file may still be a FIFO, which cannot seek. It is then treated like a
  // socket, and the values come from the header bytes in buf.
  if (r->ipc_type == QVIPC_TYPE_FILE) {
    struct stat st;
    if (fstat(r->fd, &st) != 0) {
      QV_ERROR("fstat error: errno %d '%s'\n", errno, strerror(errno));
      return false;
    }
    pipe = S_ISFIFO(st.st_mode);
  }
  // Without seeking, the results are the header's own words, so the comparison in
  // read_scan_ic_header finds no difference to override. In a version 1 header the word at
  // kOffIntegration already belongs to the geometry; that does no harm there, because the caller
  // uses intt from version 2 on.
  if (r->ipc_type != QVIPC_TYPE_FILE || pipe) {
    *edac = (int32_t)le32(buf + kOffEdac);
    *intt = (int32_t)le32(buf + kOffIntegration);
    QV_INFO("Reading from pipe, using value from qvdata header to set emitter DAC and Intergration  fedac: %d  fintt: %d)\n",
            *edac, *intt);
    return true;
  }
  off_t start = lseek(r->fd, 0, SEEK_CUR);
  bool pen_skipped = false;
  uint8_t fh[SCAN_IC_FRAME_HEADER_SIZE];
  // Hops from frame header to frame header by the stored sizes until it meets a frame that is
  // neither an active pen frame nor a meta frame. The body of each frame is skipped by seeking,
  // not read.
  for (;;) {
    if (!safe_read(r->fd, fh, sizeof(fh))) {
      // A recording that ends after pen frames is accepted: the zeroed header makes both results
      // 0. If no pen frame was seen, as in a file that ends right after its sequence header, the
      // search fails and with it the reading of the header.
      if (!pen_skipped) {
        QV_ERROR("Read first Scan IC header failed\n");
        return false;
      }
      QV_INFO("No proper Scan IC header found\n");
      memset(fh, 0, sizeof(fh));
      break;
    }
    uint32_t fsize = le32(fh + SCAN_IC_OFFSET_FSIZE) & SCAN_IC_FSIZE_MASK;
    uint8_t ftype = fh[SCAN_IC_OFFSET_FTYPE];
    // A frame must be longer than its header. Without this test the unsigned subtraction below
    // could wrap for a smaller size, and for an equal one the seek would not move at all.
    if (fsize <= SCAN_IC_FRAME_HEADER_SIZE) {
      QV_ERROR("Frame size smaller than expected header size\n");
      break;
    }
    if (lseek(r->fd, (off_t)(fsize - SCAN_IC_FRAME_HEADER_SIZE), SEEK_CUR) < 0) {
      QV_ERROR("Read past EOF without finding a non active pen frame\n");
      break;
    }
    // Both kinds are passed over, but pen frames alone set pen_skipped, which decides above
    // whether reaching the end of the file is an error.
    if (ftype == SCAN_IC_FTYPE_ACTIVE_PEN || ftype >= SCAN_IC_FTYPE_META_FIRST) {
      if (ftype == SCAN_IC_FTYPE_ACTIVE_PEN) pen_skipped = true;
      continue;
    }
    break;
  }
  // One 16-bit word holds both values: the integration time in bits 0 to 9 and the emitter setting
  // in bits 10 to 14. The bytes 0x64 0x14 form 0x1464 = 5220, which gives 5220 >> 10 = 5 for the
  // setting and 5220 - 5 * 1024 = 100 for the time.
  uint16_t word = (uint16_t)(fh[SCAN_IC_OFFSET_FDIV] | (fh[SCAN_IC_OFFSET_FDIV + 1] << 8));
  *edac = (word >> 10) & 0x1F;
  *intt = word & 0x3FF;
  off_t pos = lseek(r->fd, start, SEEK_SET);
  // The search must leave the descriptor right behind the sequence header, where the frames begin.
  // Comparing with hsize works because the header starts at offset 0 of the file; a position other
  // than that is treated as a failed rewind.
  if (pos != (off_t)hsize) {
    int e = errno;
    QV_ERROR("Failed to rewind first Scan IC header, %d vs %d, errno %d '%s'\n", (int)pos, (int)hsize, e, strerror(e));
    return false;
  }
  return true;
}

qvdata_scan_ic_sequence_header_t *read_scan_ic_header(qvdata_reader_t *r, uint32_t version) {
  if (!valid_version(version)) {
    QV_ERROR("Unknown version!\n");
    return nullptr;
  }
  uint32_t hsize = 0;
  if (!read_u32(r, &hsize) || hsize == 0) {
    QV_ERROR("Read Scan IC qvdata header size failed\n");
    return nullptr;
  }
  // The size comes from the stream, so it is held to fixed bounds before it decides how much
  // memory is allocated and read.
  if (hsize < QVDATA_SCAN_IC_MIN_HEADER_SIZE || hsize > QVDATA_SCAN_IC_MAX_HEADER_SIZE) {
    QV_ERROR("Scan IC qvdata header size %u outside %d to %d\n", hsize, QVDATA_SCAN_IC_MIN_HEADER_SIZE,
             QVDATA_SCAN_IC_MAX_HEADER_SIZE);
    return nullptr;
  }
  std::vector<uint8_t> buf(hsize);
  // hsize counts the 12 bytes of magic, version and size that have already been consumed. They are
  // put back at the front so that the kOff offsets count from the start of the stored header; with
  // an hsize of 2000, 1988 bytes remain to be read.
  put32(buf.data(), QVDATA_SCAN_IC_MAGIC);
  put32(buf.data() + 4, version);
  put32(buf.data() + kOffSize, hsize);
  if (!r->read(r->fd, buf.data() + 12, hsize - 12)) {
    QV_ERROR("Read Scan IC qvdata header failed\n");
    return nullptr;
  }
  int32_t fedac = 0, fintt = 0;
  // Must run before other reads from the stream: on a file it moves the descriptor and puts it
  // back behind the header.
  if (!first_frame_values(r, hsize, buf.data(), &fedac, &fintt)) return nullptr;

  const uint8_t *b = buf.data();
  auto *h = (qvdata_scan_ic_sequence_header_t *)QV_CALLOC(1, sizeof(qvdata_scan_ic_sequence_header_t));
  h->magic = QVDATA_SCAN_IC_MAGIC;
  h->version = version;
  // The copy is bounded because a slot filled to its last byte has no terminator, and the text
  // would otherwise run on into the next field.
  h->product_name = qvstrndup((const char *)b + kOffProduct, QVDATA_TEXT_SIZE - 1);
  h->library_version = qvstrndup((const char *)b + kOffLibrary, QVDATA_TEXT_SIZE - 1);
  h->creator = qvstrndup((const char *)b + kOffCreator, QVDATA_TEXT_SIZE - 1);
  h->creation_time = le32(b + kOffTime);
  h->edac = (int32_t)le32(b + kOffEdac);
  h->source_setting = le32(b + kOffSourceSetting);
  h->source_figure = lefloat(b + kOffSourceFigure);
  h->frame_format.frame_version = le32(b + kOffFrameVersion);
  h->frame_format.frame_parameter = le32(b + kOffFrameParameter);
  h->frame_format.frame_flag = le32(b + kOffFrameFlag) != 0;
  // -1 marks a value that the version does not store: integration before version 2, fixed_gain
  // before version 4.
  h->integration = -1;
  h->fixed_gain = -1;
  // off follows the end of the fixed fields, which grew by one word per version: 808 for version
  // 1, 812 for 2, 816 for 3 and 820 from 4 on. What comes next, gain scheme or geometry, starts
  // there.
  size_t off = kOffIntegration;
  if (version >= 2) {
    h->integration = (int32_t)le32(b + kOffIntegration);
    off = kOffVariableFlags;
  }
  if (version >= 3) {
    h->variable_flags = le32(b + kOffVariableFlags);
    off = kOffFixedGain;
  }
  // The value found in the frames wins over the one in the header. An unset -1 is replaced
  // silently, while another differing value also gets an information line. The integration time
  // below follows the same rule.
  if (h->edac != fedac) {
    if (h->edac != -1) {
      QV_INFO("Inconsistent edac in qvdata header (%d) override to %d found in scan ic header\n", h->edac, fedac);
    }
    h->edac = fedac;
  }
  if (version >= 2 && h->integration != fintt) {
    if (h->integration != -1) {
      QV_INFO("Inconsistent intt in qvdata header (%d) override to %d found in scan ic header\n", h->integration,
              fintt);
    }
    h->integration = fintt;
  }
  bool ok = true;
  if (version == 2 || version == 3) {
    size_t gsize = qvtypes_scan_ic_gain_scheme_v2_size();
    // The loader gets a bare pointer with no end, so the room has to be checked first. The stored
    // form is freed after the conversion, and the header keeps the converted scheme.
    if (off + gsize > hsize) {
      QV_ERROR("Load Scan IC qvdata gain scheme failed\n");
      ok = false;
    } else {
      qvtypes_scan_ic_gain_scheme_v2_t *v2 = qvtypes_scan_ic_gain_scheme_load_v2(b + off);
      h->gain_scheme = qvtypes_scan_ic_gain_scheme_convert(v2);
      free(v2);
      if (h->gain_scheme == nullptr) {
        QV_ERROR("Load Scan IC qvdata gain scheme failed\n");
        ok = false;
      }
      off += gsize;
    }
  }
  if (version >= 4) {
    h->fixed_gain = (int32_t)le32(b + kOffFixedGain);
    off = kOffGeometryV4;
  }
  // One cursor runs through the geometry and, in version 5, the pds parameters. Each loader moves
  // it on and is held to end, so the order of the calls is the order in the stored header.
  uint8_t *cursor = buf.data() + off;
  const uint8_t *end = buf.data() + hsize;
  if (ok && (h->geometry = qvtypes_geometry_load_memory_bounded(&cursor, end)) == nullptr) {
    QV_ERROR("Load Scan IC qvdata geometry failed\n");
    ok = false;
  }
  if (ok && version == 5 && (h->pds_parameters = qvdata_pds_parameters_load_memory(&cursor, end)) == nullptr) {
    QV_ERROR("Load Scan IC pds parameters failed\n");
    ok = false;
  }
  // The variable parts must fill the header to its last byte. Left-over bytes mean that the stored
  // size and the contents disagree, and the start of the first frame could then not be relied on.
  if (ok && cursor != end) {
    QV_ERROR("Inconsistent Scan IC qvdata header size\n");
    ok = false;
  }
  qvtypes_raw_sampling_scheme_t *stripped = nullptr;
  qvtypes_scan_ic_scheme_t *scheme = nullptr;
  if (ok) {
    scheme = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(h->geometry, &stripped);
    if (scheme == nullptr && version == 5) {
      // A geometry too large for the layout of frame versions 0 to 4 still
      // records frames of versions 5 and 6; only the scan lines are needed.
      qvtypes_raw_sampling_scheme_t *full = qvtypes_raw_sampling_scheme_create_from_geometry(h->geometry);
      if (full != nullptr) {
        stripped = qvtypes_raw_sampling_scheme_strip(h->geometry, full);
        qvtypes_raw_sampling_scheme_free(full);
      }
    }
    // From here on stripped is required, while scheme may be null, which is why the frame sizes
    // below are taken from it under a test.
    if (stripped == nullptr) {
      QV_ERROR("Create Scan IC qvdata schemes failed.\n");
      ok = false;
    }
  }
  qvtypes_fixpoint_geometry_t *fixpoint = nullptr;
  if (ok && version == 5) {
    fixpoint = qvtypes_fixpoint_geometry_create(h->geometry);
    if (fixpoint == nullptr) {
      QV_ERROR("Create Scan IC qvdata schemes failed.\n");
      ok = false;
    }
  }
  // The reader has been given nothing yet, so the local objects are released here. fixpoint needs
  // no release, because its creation is the last step that can clear ok, and it does so when the
  // result is null.
  if (!ok) {
    if (scheme) qvtypes_scan_ic_scheme_destroy(scheme);
    if (stripped) qvtypes_raw_sampling_scheme_free(stripped);
    qvdata_destroy_sequence_header(h);
    return nullptr;
  }
  // The reader keeps the scheme it decodes with; the header gets its own copy.
  r->sampling_scheme = stripped;
  r->scan_ic_scheme = scheme;
  r->fixpoint_geometry = fixpoint;
  // With a copy of its own, the header can be destroyed by the caller while the reader goes on
  // decoding, and the reader can go first just as well.
  h->sampling_scheme = qvtypes_raw_sampling_scheme_clone(stripped);

  // The first buffer size is the larger of the normal and interlaced frame sizes, but at least a
  // frame header and at most QVDATA_SCAN_IC_MAX_FRAME_SIZE. Sizes of 3000 and 3400 give 3400 if
  // both limits allow it. With a null scheme the buffers start at the size of a frame header.
  uint32_t fsize = SCAN_IC_FRAME_HEADER_SIZE;
  if (scheme != nullptr && scheme->frame_size > (int32_t)fsize) fsize = (uint32_t)scheme->frame_size;
  if (scheme != nullptr && scheme->frame_size_interlaced > (int32_t)fsize) {
    fsize = (uint32_t)scheme->frame_size_interlaced;
  }
  if (fsize > QVDATA_SCAN_IC_MAX_FRAME_SIZE) fsize = QVDATA_SCAN_IC_MAX_FRAME_SIZE;
  qvdata_frame_buffer_grow(&r->frame_a, fsize, 0);
  qvdata_frame_buffer_grow(&r->frame_b, fsize, 0);
  if (version == 5) qvdata_frame_buffer_grow(&r->scan_ic_meta, SCAN_IC_FRAME_HEADER_SIZE, 0);
  free_reader_frame_state(r);
  r->samples_size = stripped->nbr_samples * 4;
  r->samples = (int32_t *)QV_CALLOC(stripped->nbr_samples > 0 ? stripped->nbr_samples : 1, sizeof(int32_t));
  r->nbr_detectors = h->geometry->nbr_detectors;
  r->detectors = (uint32_t *)QV_CALLOC(r->nbr_detectors > 0 ? r->nbr_detectors : 1, sizeof(uint32_t));
  r->first_frame = 1;
  r->buffer_toggle = 1;
  // Comes last because it is handed the reader itself, with the schemes and buffers set up above.
  // On failure these stay with the reader until qvdata_destroy_reader; only the header is released
  // here.
  if (!qvdata_scan_ic_reader_prepare_decoded(r)) {
    QV_ERROR("Create Scan IC qvdata schemes failed.\n");
    qvdata_destroy_sequence_header(h);
    return nullptr;
  }
  return h;
}

bool write_scan_ic_header(qvdata_writer_t *w, const qvdata_scan_ic_sequence_header_t *h) {
  QV_ASSERT(h->version == QVDATA_SCAN_IC_VERSION);
  QV_ASSERT(h->geometry != nullptr);
  // A header always carries a pds-parameter block; none given writes an empty one.
  qvdata_pds_parameters_t *empty = h->pds_parameters == nullptr ? qvdata_pds_parameters_create() : nullptr;
  const qvdata_pds_parameters_t *pds = h->pds_parameters != nullptr ? h->pds_parameters : empty;
  // The size is worked out before the buffer is allocated, since it is also stored in the header.
  // It is the 820 bytes of fixed fields plus what the two save-size functions report, and the
  // assertion after saving checks that exactly that many bytes were filled.
  size_t hsize = kOffGeometryV4 + qvtypes_geometry_save_size(h->geometry) + qvdata_pds_parameters_save_size(pds);
  if (hsize > QVDATA_SCAN_IC_MAX_HEADER_SIZE) {
    qvdata_pds_parameters_destroy(empty);
    QV_REJECT(hsize <= QVDATA_SCAN_IC_MAX_HEADER_SIZE, false);
  }
  std::vector<uint8_t> buf(hsize, 0);
  uint8_t *b = buf.data();
  put32(b, QVDATA_SCAN_IC_MAGIC);
  put32(b + 4, QVDATA_SCAN_IC_VERSION);
  const char *texts[3] = {h->product_name, h->library_version, h->creator};
  const size_t offsets[3] = {kOffProduct, kOffLibrary, kOffCreator};
  for (int i = 0; i < 3; i++) {
    const char *t = texts[i] != nullptr ? texts[i] : "";
    // At most 255 characters go into a slot of the zeroed buffer, so a terminator is left behind
    // them and the unused rest of the slot is zero.
    memcpy(b + offsets[i], t, strnlen(t, QVDATA_TEXT_SIZE - 1));
  }
  put32(b + kOffTime, h->creation_time);
  put32(b + kOffEdac, (uint32_t)h->edac);
  put32(b + kOffSourceSetting, h->source_setting);
  put32(b + kOffSourceFigure, float_bits(h->source_figure));
  put32(b + kOffFrameVersion, h->frame_format.frame_version);
  put32(b + kOffFrameParameter, h->frame_format.frame_parameter);
  put32(b + kOffFrameFlag, h->frame_format.frame_flag ? 1 : 0);
  put32(b + kOffIntegration, (uint32_t)h->integration);
  put32(b + kOffVariableFlags, h->variable_flags);
  put32(b + kOffFixedGain, (uint32_t)h->fixed_gain);
  uint8_t *cursor = b + kOffGeometryV4;
  bool ok = qvtypes_geometry_save_memory(h->geometry, &cursor);
  qvdata_pds_parameters_save(pds, &cursor);
  qvdata_pds_parameters_destroy(empty);
  QV_ASSERT(ok && (size_t)(cursor - b) == hsize);
  // The stored size covers the whole header including its first 12 bytes, as read_scan_ic_header
  // expects when it subtracts them.
  put32(b + kOffSize, (uint32_t)hsize);
  ok = safe_write(w->fd, b, hsize);
  w->first_frame = 1;
  w->wrote_header = true;
  return ok;
}

// What both kinds of sequence header own in common.
template <typename Header>
void free_common(Header *h) {
  // The texts, geometry and sampling scheme belong to the header whether it was read from a stream
  // or built by a create function, so they are released here and not by whoever supplied them.
  free(h->product_name);
  free(h->library_version);
  free(h->creator);
  if (h->geometry) qvtypes_geometry_free(h->geometry);
  if (h->sampling_scheme) qvtypes_raw_sampling_scheme_free(h->sampling_scheme);
}

void destroy_plain_header(qvdata_sequence_header_t *h) {
  if (!valid_version(h->version)) {
    QV_ERROR("Unknown version!\n");
  } else {
    free_common(h);
  }
  free(h);
}

void destroy_scan_ic_header(qvdata_scan_ic_sequence_header_t *h) {
  if (!valid_version(h->version)) {
    QV_ERROR("Unknown version %d!\n", (int)h->version);
  } else {
    free_common(h);
    if (h->gain_scheme) qvtypes_scan_ic_gain_scheme_destroy(h->gain_scheme);
    if (h->pds_parameters) qvdata_pds_parameters_destroy(h->pds_parameters);
  }
  free(h);
}

}  // namespace

// ---- Reader -----------------------------------------------------------------

static bool reader_read_fn(int fd, void *buffer, size_t size) { return safe_read(fd, buffer, size); }
// The two wrappers give receiving and reading one signature, so the field readers above work the
// same on sockets and on files.
static bool reader_recv_fn(int fd, void *buffer, size_t size) { return safe_recv(fd, buffer, size); }

qvdata_reader_t *qvdata_create_reader(const char *path, int ipc_type) {
  QV_ASSERT(path != nullptr);
  auto *r = (qvdata_reader_t *)QV_CALLOC(1, sizeof(qvdata_reader_t));
  r->magic = QVDATA_READER_MAGIC;
  // The zeroed struct would hold descriptor 0, which is a valid one, and qvdata_destroy_reader
  // would close it if opening fails. The -1 is set again below, whatever the failed call left in
  // the field.
  r->fd = -1;
  r->ipc_type = ipc_type;
  r->read = (ipc_type == 3 || ipc_type == QVIPC_TYPE_INET) ? reader_recv_fn : reader_read_fn;
  r->parser = qvdata_nibble_parser_create();
  r->first_frame = 1;
  r->decompressor = qvdata_scan_ic_decompressor_create();
  if (qvipc_create(&r->fd, path, ipc_type, QVIPC_MODE_READER) != 0) {
    r->fd = -1;
    qvdata_destroy_reader(r);
    return nullptr;
  }
  if (ipc_type != QVIPC_TYPE_FILE) return r;
  struct stat st;
  if (fstat(r->fd, &st) != 0) {
    QV_SYSERROR();
    qvdata_destroy_reader(r);
    return nullptr;
  }
  // A FIFO is not probed, because the bytes taken from it could not be given back.
  if (S_ISFIFO(st.st_mode)) return r;
  // A file: it must start like a stream.
  uint8_t word[4];
  size_t got = 0;
  // One read may deliver fewer than four bytes or be interrupted by a signal, so the loop goes on
  // until the word is complete. A file that ends earlier, such as an empty one, is rejected.
  while (got < sizeof(word)) {
    ssize_t n = ::read(r->fd, word + got, sizeof(word) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      QV_ERROR("Error on file read: %s\n", strerror(errno));
      qvdata_destroy_reader(r);
      return nullptr;
    }
    if (n == 0) {
      QV_ERROR("Error on file read: nread = 0\n");
      qvdata_destroy_reader(r);
      return nullptr;
    }
    got += (size_t)n;
  }
  uint32_t first = le32(word);
  // A coarse first filter that rejects without a message, so a caller can try a path and get null
  // if it holds something else. The exact magic is tested later by qvdata_read_sequence_header.
  if (first < QVDATA_MAGIC || first == QVDATA_RAW_FRAME_MAGIC) {
    qvdata_destroy_reader(r);
    return nullptr;
  }
  // The probe consumed the first word, and qvdata_read_sequence_header reads the magic from the
  // start again.
  off_t pos = lseek(r->fd, 0, SEEK_SET);
  if (pos != 0) {
    int e = errno;
    QV_ERROR("lseek failed on input file (%i != %u)%s%s\n", (int)pos, 0u, pos < 0 ? ", error: " : "",
             pos < 0 ? strerror(e) : "");
    qvdata_destroy_reader(r);
    return nullptr;
  }
  return r;
}

bool qvdata_destroy_reader(qvdata_reader_t *r) {
  // Also cleans up a half-built reader when qvdata_create_reader fails, which is why most members
  // are tested before their release. Plain frames point at r->samples, so they must not be used
  // after this. The result tells whether the descriptor closed without error.
  qvdata_check_reader(r);
  free_reader_frame_state(r);
  qvdata_scan_ic_reader_release_decoded(r);  // before the schemes they refer to
  if (r->sampling_scheme) qvtypes_raw_sampling_scheme_free(r->sampling_scheme);
  if (r->scan_ic_scheme) qvtypes_scan_ic_scheme_destroy(r->scan_ic_scheme);
  if (r->scheme_v5) qvtypes_scan_ic_scheme_v5_destroy(r->scheme_v5);
  if (r->frame_a) qvframe_scan_ic_destroy(r->frame_a);
  if (r->frame_b) qvframe_scan_ic_destroy(r->frame_b);
  if (r->scan_ic_meta) qvframe_scan_ic_destroy(r->scan_ic_meta);
  if (r->work_frames[0]) qvframe_scan_ic_destroy(r->work_frames[0]);
  if (r->work_frames[1]) qvframe_scan_ic_destroy(r->work_frames[1]);
  if (r->fixpoint_geometry) qvtypes_fixpoint_geometry_free(r->fixpoint_geometry);
  if (r->parser) qvdata_nibble_parser_destroy(r->parser);
  qvdata_scan_ic_read_ahead_destroy(r->read_ahead);  // its workers read the descriptor
  qvdata_scan_ic_decompressor_destroy(r->decompressor);
  bool ok = true;
  if (r->fd >= 0) ok = close(r->fd) == 0;
  r->magic = 0;
  free(r);
  return ok;
}

int qvdata_reader_get_ipc_type(const qvdata_reader_t *reader) {
  qvdata_check_reader(reader);
  return reader->ipc_type;
}

uint32_t qvdata_reader_get_header_magic(const qvdata_reader_t *reader) {
  // Gives 0 until a sequence header has been read successfully.
  qvdata_check_reader(reader);
  return reader->header_magic;
}

void *qvdata_read_sequence_header(qvdata_reader_t *r) {
  qvdata_check_reader(r);
  // A reader takes one header. The flag is set before the first read, so a failed attempt cannot
  // be repeated either: the stream has by then moved past its start.
  QV_ASSERT(!r->read_header);
  r->read_header = true;
  uint32_t magic = 0, version = 0;
  if (!read_u32(r, &magic)) {
    QV_ERROR("Read qvdata header magic failed\n");
    return nullptr;
  }
  if (magic != QVDATA_MAGIC && magic != QVDATA_SCAN_IC_MAGIC) {
    QV_ERROR("Unknown qvdata magic 0x%08x\n", magic);
    return nullptr;
  }
  if (!read_u32(r, &version)) {
    QV_ERROR("Read qvdata header version failed\n");
    return nullptr;
  }
  void *h = magic == QVDATA_MAGIC ? (void *)read_plain_header(r, version) : (void *)read_scan_ic_header(r, version);
  // Stored on success alone. After a failed header it stays 0, and qvdata_read_frame then returns
  // null without touching the stream.
  if (h != nullptr) r->header_magic = magic;
  return h;
}

// Plain frames repeat the magic and bring a version of their own, so the layout is chosen per
// frame and not from the sequence header. For them null stands for the end of the stream as well
// as for a damaged frame, without telling the two apart.
void *qvdata_read_frame(qvdata_reader_t *r) {
  qvdata_check_reader(r);
  QV_ASSERT(r->read_header);
  if (r->header_magic == QVDATA_SCAN_IC_MAGIC) return qvdata_scan_ic_read_frame(r);
  if (r->header_magic != QVDATA_MAGIC) return nullptr;
  uint32_t tag, version;
  if (!read_u32(r, &tag) || tag != QVDATA_MAGIC || !read_u32(r, &version)) return nullptr;
  return qvdata_read_frame_versioned(r, version);
}

// ---- Writer -----------------------------------------------------------------

qvdata_writer_t *qvdata_create_writer(const char *path, int ipc_type) {
  QV_ASSERT(path != nullptr);
  auto *w = (qvdata_writer_t *)QV_CALLOC(1, sizeof(qvdata_writer_t));
  w->magic = QVDATA_WRITER_MAGIC;
  w->fd = -1;
  // Both descriptors start at -1, as the zeroed struct would otherwise name descriptor 0 and
  // qvdata_destroy_writer could close it.
  w->fd2 = -1;
  w->ipc_type = ipc_type;
  w->parser = qvdata_nibble_parser_create();
  w->compressor = qvdata_scan_ic_compressor_create();
  if (qvipc_create(&w->fd, path, ipc_type, QVIPC_MODE_WRITER) != 0) {
    w->fd = -1;
    qvdata_destroy_writer(w);
    return nullptr;
  }
  return w;
}

bool qvdata_destroy_writer(qvdata_writer_t *w) {
  qvdata_check_writer(w);
  free(w->samples[0]);
  free(w->samples[1]);
  if (w->parser) qvdata_nibble_parser_destroy(w->parser);
  qvdata_scan_ic_compressor_destroy(w->compressor);
  bool ok = true;
  // The result reports the closing of fd; that of fd2 is not part of it.
  if (w->fd >= 0) ok = close(w->fd) == 0;
  if (w->ipc_type == 3 && w->fd2 >= 0) close(w->fd2);
  w->magic = 0;
  free(w);
  return ok;
}

bool qvdata_write_sequence_header(qvdata_writer_t *w, const void *header) {
  qvdata_check_writer(w);
  // A writer takes one header. Its first word picks the layout, and both branches mark the writer
  // as started and reset first_frame.
  QV_ASSERT(!w->wrote_header);
  uint32_t magic = object_magic(header);
  bool ok = magic == QVDATA_MAGIC ? write_plain_header(w, (const qvdata_sequence_header_t *)header)
                                  : write_scan_ic_header(w, (const qvdata_scan_ic_sequence_header_t *)header);
  return ok;
}

// ---- Headers ----------------------------------------------------------------

bool qvdata_sequence_header_is_scan_ic(const void *header) { return object_magic(header) == QVDATA_SCAN_IC_MAGIC; }

void qvdata_destroy_sequence_header(void *header) {
  // Null is accepted here, before object_magic, whose assertion would stop it.
  if (header == nullptr) return;
  if (object_magic(header) == QVDATA_MAGIC) {
    destroy_plain_header((qvdata_sequence_header_t *)header);
  } else {
    destroy_scan_ic_header((qvdata_scan_ic_sequence_header_t *)header);
  }
}

namespace {
// The fields both kinds of sequence header start with.
template <typename Header>
void set_identity(Header *h, const char *product_name, const char *library_version, const char *creator,
                  uint32_t creation_time, int32_t edac, uint32_t source_setting, float source_figure) {
  // The texts are copied and cut at 255 characters, so the caller keeps its own. A null text is
  // stored as an empty one.
  h->product_name = dup_text(product_name);
  h->library_version = dup_text(library_version);
  h->creator = dup_text(creator);
  h->creation_time = creation_time;
  h->edac = edac;
  h->source_setting = source_setting;
  h->source_figure = source_figure;
}
}  // namespace

qvdata_scan_ic_sequence_header_t *qvdata_scan_ic_create_sequence_header(
    const char *product_name, const char *library_version, const char *creator, uint32_t creation_time,
    int32_t edac, uint32_t source_setting, float source_figure, uint32_t frame_version,
    uint32_t frame_parameter, bool frame_flag, qvtypes_geometry_t *geometry, int32_t integration,
    int32_t fixed_gain, uint32_t variable_flags, qvdata_pds_parameters_t *pds_parameters) {
  // Takes over geometry and pds_parameters: qvdata_destroy_sequence_header frees them, so the
  // caller must not. No sampling scheme or gain scheme is set, and the matching accessors give
  // null for such a header.
  auto *h = (qvdata_scan_ic_sequence_header_t *)QV_CALLOC(1, sizeof(qvdata_scan_ic_sequence_header_t));
  h->magic = QVDATA_SCAN_IC_MAGIC;
  h->version = QVDATA_SCAN_IC_VERSION;
  set_identity(h, product_name, library_version, creator, creation_time, edac, source_setting, source_figure);
  h->frame_format = {frame_version, frame_parameter, frame_flag};
  h->geometry = geometry;
  h->integration = integration;
  h->fixed_gain = fixed_gain;
  h->variable_flags = variable_flags;
  h->pds_parameters = pds_parameters;
  return h;
}

qvdata_sequence_header_t *qvdata_create_sequence_header(const char *product_name, const char *library_version,
                                                        const char *creator, uint32_t creation_time,
                                                        int32_t edac, uint32_t source_setting,
                                                        float source_figure, qvdata_frame_format_t format,
                                                        qvtypes_geometry_t *geometry,
                                                        qvtypes_raw_sampling_scheme_t *sampling_scheme) {
  // Takes over the geometry and the sampling scheme, which are freed together with the header.
  // Both may be null at this point, but write_plain_header asserts that they are present.
  auto *h = (qvdata_sequence_header_t *)QV_CALLOC(1, sizeof(qvdata_sequence_header_t));
  h->magic = QVDATA_MAGIC;
  h->version = QVDATA_VERSION;
  set_identity(h, product_name, library_version, creator, creation_time, edac, source_setting, source_figure);
  h->nbr_samples = sampling_scheme != nullptr ? (uint32_t)sampling_scheme->nbr_samples : 0;
  h->frame_format = format;
  h->geometry = geometry;
  h->sampling_scheme = sampling_scheme;
  return h;
}

void qvdata_set_geometry(void *header, qvtypes_geometry_t *geometry) {
  if (object_magic(header) == QVDATA_SCAN_IC_MAGIC) {
    auto *h = (qvdata_scan_ic_sequence_header_t *)header;
    QV_ERROR(
        "Setting geometry is not recommended in Scan IC frame qvdata. The frames are defined by the contained "
        "geometry.\n");
    // The header owns its geometry, so the old one is freed on replacement. Passing the geometry
    // it already holds frees nothing, since the header would otherwise be left with a dangling
    // pointer.
    if (h->geometry && h->geometry != geometry) qvtypes_geometry_free(h->geometry);
    h->geometry = geometry;
    return;
  }
  auto *h = (qvdata_sequence_header_t *)header;
  if (h->geometry && h->geometry != geometry) qvtypes_geometry_free(h->geometry);
  h->geometry = geometry;
}

void qvdata_set_sampling_scheme(void *header, qvtypes_raw_sampling_scheme_t *scheme) {
  if (object_magic(header) == QVDATA_SCAN_IC_MAGIC) {
    QV_ERROR("Setting sampling scheme is not allowed in Scan IC frame qvdata.\n");
    // The scheme counts as handed over even when it is refused, so the caller does not release it
    // in either case.
    if (scheme) qvtypes_raw_sampling_scheme_free(scheme);
    return;
  }
  auto *h = (qvdata_sequence_header_t *)header;
  if (h->sampling_scheme && h->sampling_scheme != scheme) qvtypes_raw_sampling_scheme_free(h->sampling_scheme);
  h->sampling_scheme = scheme;
}

// ---- Header accessors -------------------------------------------------------

namespace {
const qvdata_sequence_header_t *plain(const void *header) { return (const qvdata_sequence_header_t *)header; }
const qvdata_scan_ic_sequence_header_t *scan(const void *header) {
  return (const qvdata_scan_ic_sequence_header_t *)header;
}
// Version of a plain header; prints the unknown-version line and returns 0
// when it is outside 1 to 5.
uint32_t plain_version(const void *header) {
  // 0 can serve as the error value because valid versions start at 1.
  uint32_t v = plain(header)->version;
  if (!valid_version(v)) {
    QV_ERROR("Unknown qvdata version: %d!\n", (int)v);
    return 0;
  }
  return v;
}
bool scan_ok(const void *header) {
  uint32_t v = scan(header)->version;
  if (!valid_version(v)) {
    QV_ERROR("Unknown qvdata version: %d!\n", (int)v);
    return false;
  }
  return true;
}
void not_supported(uint32_t version) { QV_ERROR("Not supported in qvdata version %d!\n", (int)version); }

// One header field of either kind: `none` for a header of an unknown
// version, and for a plain header older than the field (which also says so).
template <typename T, typename ScanField, typename PlainField>
T header_field(const void *header, T none, uint32_t since, ScanField scan_field, PlainField plain_field) {
  // Scan-IC headers are not held to `since`, which counts plain versions. For example,
  // qvdata_get_edac passes 2, so a plain header of version 1 prints the not-supported line and
  // gives -1, while one of version 2 returns its field.
  if (object_magic(header) == QVDATA_SCAN_IC_MAGIC) return scan_ok(header) ? scan_field(scan(header)) : none;
  uint32_t v = plain_version(header);
  if (v == 0) return none;
  if (v < since) {
    not_supported(v);
    return none;
  }
  return plain_field(plain(header));
}
}  // namespace

// Both expressions become lambdas whose parameter is named h, and the macro picks up `header` from
// the function around it, so an accessor has to use that parameter name. The type of `none` sets
// the result type; the casts in the expressions keep both sides in line with it.
#define QVDATA_HEADER_FIELD(none, since, scan_expr, plain_expr)                                      \
  header_field(header, none, since, [](const qvdata_scan_ic_sequence_header_t *h) { return scan_expr; }, \
               [](const qvdata_sequence_header_t *h) { return plain_expr; })

const char *qvdata_get_product_name(const void *header) {
  return QVDATA_HEADER_FIELD((const char *)nullptr, 1, (const char *)h->product_name, (const char *)h->product_name);
}

const char *qvdata_get_library_version(const void *header) {
  return QVDATA_HEADER_FIELD((const char *)nullptr, 5, (const char *)h->library_version,
                             (const char *)h->library_version);
}

const char *qvdata_get_creator(const void *header) {
  return QVDATA_HEADER_FIELD((const char *)nullptr, 1, (const char *)h->creator, (const char *)h->creator);
}

uint32_t qvdata_get_creation_time(const void *header) {
  return QVDATA_HEADER_FIELD(0u, 1, (uint32_t)h->creation_time, (uint32_t)h->creation_time);
}

uint32_t qvdata_get_nbr_samples(const void *header) {
  // A scan-IC header stores no count, so it is taken from the sampling scheme. A header built by
  // qvdata_scan_ic_create_sequence_header has no scheme and gives 0.
  return QVDATA_HEADER_FIELD(0u, 1, h->sampling_scheme != nullptr ? (uint32_t)h->sampling_scheme->nbr_samples : 0u,
                             (uint32_t)h->nbr_samples);
}

int32_t qvdata_get_edac(const void *header) {
  return QVDATA_HEADER_FIELD(-1, 2, (int32_t)h->edac, (int32_t)h->edac);
}

int32_t qvdata_get_source_setting(const void *header) {
  return QVDATA_HEADER_FIELD(-1, 5, (int32_t)h->source_setting, (int32_t)h->source_setting);
}

float qvdata_get_source_figure(const void *header) {
  return QVDATA_HEADER_FIELD(-1.0f, 5, (float)h->source_figure, (float)h->source_figure);
}

qvdata_frame_format_t qvdata_get_frame_format(const void *header) {
  qvdata_frame_format_t none = {0, 0, false};
  if (object_magic(header) == QVDATA_SCAN_IC_MAGIC) return scan_ok(header) ? scan(header)->frame_format : none;
  uint32_t v = plain_version(header);
  // Covers an unknown version too, since plain_version returns 0 for it. Known versions before 4
  // give the zeroed format without the not-supported line that header_field would print.
  if (v < 4) return none;
  return plain(header)->frame_format;
}

const qvtypes_geometry_t *qvdata_get_geometry(const void *header) {
  return QVDATA_HEADER_FIELD((const qvtypes_geometry_t *)nullptr, 1, (const qvtypes_geometry_t *)h->geometry,
                             (const qvtypes_geometry_t *)h->geometry);
}

const qvtypes_raw_sampling_scheme_t *qvdata_get_sampling_scheme(const void *header) {
  return QVDATA_HEADER_FIELD((const qvtypes_raw_sampling_scheme_t *)nullptr, 1,
                             (const qvtypes_raw_sampling_scheme_t *)h->sampling_scheme,
                             (const qvtypes_raw_sampling_scheme_t *)h->sampling_scheme);
}

int32_t qvdata_scan_ic_get_integration(const void *header) {
  QV_ASSERT(object_magic(header) == QVDATA_SCAN_IC_MAGIC);
  uint32_t v = scan(header)->version;
  if (!valid_version(v)) {
    QV_ERROR("Unknown version %d!\n", (int)v);
    return -1;
  }
  // Version 1 has no integration field, so -1 is returned whatever the struct holds.
  return v == 1 ? -1 : scan(header)->integration;
}

const qvtypes_scan_ic_gain_scheme_t *qvdata_scan_ic_get_gain_scheme(const void *header) {
  QV_ASSERT(object_magic(header) == QVDATA_SCAN_IC_MAGIC);
  uint32_t v = scan(header)->version;
  if (!valid_version(v)) {
    QV_ERROR("Unknown version %d!\n", (int)v);
    return nullptr;
  }
  // Versions 2 and 3 are the ones that store a gain scheme. The pointer stays the property of the
  // header and ends with it.
  return (v == 2 || v == 3) ? scan(header)->gain_scheme : nullptr;
}

const qvdata_pds_parameters_t *qvdata_scan_ic_pds_parameters_get(const void *header) {
  QV_ASSERT(object_magic(header) == QVDATA_SCAN_IC_MAGIC);
  uint32_t v = scan(header)->version;
  if (!valid_version(v)) {
    QV_ERROR("Unknown version %d!\n", (int)v);
    return nullptr;
  }
  return v == 5 ? scan(header)->pds_parameters : nullptr;
}

uint32_t qvdata_scan_ic_variable_flags_get(const void *header) {
  QV_ASSERT(object_magic(header) == QVDATA_SCAN_IC_MAGIC);
  uint32_t v = scan(header)->version;
  if (!valid_version(v)) {
    QV_ERROR("Unknown version %d!\n", (int)v);
    return 0;
  }
  // The flags are stored from version 3 on; older headers report 0.
  return v <= 2 ? 0 : scan(header)->variable_flags;
}

uint32_t qvdata_scan_ic_variable_flags_set(uint32_t flags, int n, uint32_t value) {
  // Sixteen fields of two bits share the word, field n at bits 2n and 2n + 1. With flags 0xFF, n =
  // 1 and value 2, the mask leaves 0xF3 and the result is 0xFB. The value must be 0 to 3, since it
  // is not masked and higher bits would reach the next fields.
  QV_ASSERT(n >= 0 && n < 16);
  return (flags & ~(3u << (2 * n))) | (value << (2 * n));
}

// ---- Plain frames -----------------------------------------------------------

qvdata_frame_t *qvdata_read_frame_versioned(qvdata_reader_t *reader, uint32_t version) {
  qvdata_check_reader(reader);
  QV_ASSERT(reader->read_header);
  if (!valid_version(version)) {
    QV_ERROR("Unknown frame version!\n");
    return nullptr;
  }
  if (reader->samples == nullptr) return nullptr;  // no header was accepted
  auto *f = (qvdata_frame_t *)QV_CALLOC(1, sizeof(qvdata_frame_t));
  f->magic = QVDATA_MAGIC;
  f->version = version;
  // The samples are lent by the reader, not copied. Reading the next plain frame overwrites those
  // of the previous one, so a caller that needs both has to copy them first.
  f->samples = reader->samples;
  qvdata_reader_t *r = reader;
  bool ok = read_u32(r, &f->frame_number) && read_u32(r, &f->seconds) && read_u32(r, &f->microseconds);
  uint32_t n = 0;
  // Version 1 stores no count, so the length comes from the sequence header.
  if (ok && version == 1) {
    f->nbr_samples = reader->samples_size / 4;
    ok = r->read(r->fd, f->samples, (size_t)reader->samples_size);
  } else if (ok && version == 2) {
    ok = read_u32(r, &n);
    f->nbr_samples = (int32_t)n;
    // The count must match the scheme exactly, because the buffer was sized from it. With a
    // samples_size of 400 just a count of 100 passes. A mismatch is logged in the form of an
    // assertion, but it ends in a null frame.
    if (ok && !(f->nbr_samples * (long)sizeof(f->samples[0]) == reader->samples_size)) {
      qvlog_printf("Assert '%s' failed at %s %s:%d \n",
                   "f->nbr_samples * (long) sizeof(f->samples[0]) == reader->samples_size", QV_FILE, __func__,
                   __LINE__);
      ok = false;
    }
    if (ok) ok = r->read(r->fd, f->samples, (size_t)reader->samples_size);
    // The words are converted in place from the stored little-endian order; on a little-endian
    // machine this changes nothing.
    for (int32_t i = 0; ok && i < f->nbr_samples; i++) {
      f->samples[i] = (int32_t)le32((const uint8_t *)&f->samples[i]);
    }
  } else if (ok) {
    if (version == 5) {
      ok = read_u32(r, &f->nbr_temperatures);
      // The count is checked before it limits the loops that fill f->temperatures. The stream
      // holds the whole first set and then the whole second one.
      if (ok && f->nbr_temperatures > QVTYPES_TEMPERATURES_MAX_NBR) {
        qvlog_printf("Assert '%s' failed at %s %s:%d \n", "f->nbr_temperatures <= QVTYPES_TEMPERATURES_MAX_NBR",
                     QV_FILE, __func__, __LINE__);
        ok = false;
      }
      for (int k = 0; ok && k < 2; k++) {
        for (uint32_t i = 0; ok && i < f->nbr_temperatures; i++) ok = read_u32(r, &f->temperatures[k][i]);
      }
    }
    if (ok) ok = read_u32(r, &n);
    f->nbr_samples = (int32_t)n;
    if (ok && !(f->nbr_samples * (long)sizeof(f->samples[0]) == reader->samples_size)) {
      qvlog_printf("Assert '%s' failed at %s %s:%d \n",
                   "f->nbr_samples * (long) sizeof(f->samples[0]) == reader->samples_size", QV_FILE, __func__,
                   __LINE__);
      ok = false;
    }
    if (ok) ok = r->read(r->fd, &f->nibble_width, 1);
    if (ok) ok = read_u32(r, &f->nbr_packed_bytes);
    // The packed bytes go into a buffer of samples_size bytes, so a larger count has to be refused
    // before the read.
    if (ok && !(f->nbr_packed_bytes <= (uint32_t)reader->samples_size)) {
      qvlog_printf("Assert '%s' failed at %s %s:%d \n", "f->nbr_packed_bytes <= reader->samples_size", QV_FILE,
                   __func__, __LINE__);
      ok = false;
    }
    if (ok && f->nbr_packed_bytes > 0) ok = r->read(r->fd, reader->packed, f->nbr_packed_bytes);
    if (ok) {
      // previous_deltas and first_frame live in the reader and are passed on from frame to frame.
      // Packed frames therefore have to be read in stream order, after the header that reset both.
      ok = qvdata_nibble_parser_unpack(reader->parser, reader->packed, f->nbr_packed_bytes, f->nibble_width,
                                       f->samples, reader->previous_deltas, (uint32_t)f->nbr_samples,
                                       &reader->first_frame);
    }
  }
  // Only the frame block is freed, because its samples belong to the reader. The stream may have
  // stopped in the middle of a frame, and nothing here looks for the start of the next one.
  if (!ok) {
    free(f);
    return nullptr;
  }
  return f;
}

void qvdata_destroy_frame(void *frame) {
  if (frame == nullptr) return;
  // Called for its assertion alone, which catches pointers that are not frames. The samples of a
  // plain frame are left alone, as they belong to the reader.
  object_magic(frame);
  free(frame);
}

int64_t qvdata_get_frame_number(const void *frame) {
  if (object_magic(frame) == QVDATA_SCAN_IC_MAGIC) {
    return SCAN_IC_GET_FNUM(((const qvdata_scan_ic_frame_t *)frame)->frame);
  }
  const auto *f = (const qvdata_frame_t *)frame;
  if (!valid_version(f->version)) {
    QV_ERROR("Unknown qvdata version: %d!\n", (int)f->version);
    return -1;
  }
  // The stored number is an unsigned 32-bit value, so the 64-bit result holds its whole range and
  // leaves -1 free for an unknown version.
  return f->frame_number;
}

void qvdata_get_timestamp(const void *frame, uint32_t *seconds, uint32_t *microseconds) {
  QV_ASSERT(seconds != nullptr && microseconds != nullptr);
  *seconds = 0;
  *microseconds = 0;
  if (object_magic(frame) == QVDATA_SCAN_IC_MAGIC) {
    // The scan-IC time is a single count of microseconds that is split here: 2500000 gives 2
    // seconds and 500000 microseconds.
    uint32_t t = SCAN_IC_GET_FTIME(((const qvdata_scan_ic_frame_t *)frame)->frame);
    *seconds = t / 1000000u;
    *microseconds = t % 1000000u;
    return;
  }
  const auto *f = (const qvdata_frame_t *)frame;
  // For an unknown version both results keep the zeros set at the start.
  if (!valid_version(f->version)) {
    QV_ERROR("Unknown qvdata version: %d!\n", (int)f->version);
    return;
  }
  *seconds = f->seconds;
  *microseconds = f->microseconds;
}

void qvdata_get_samples(const void *frame, int32_t **samples, int32_t *nbr_samples) {
  QV_ASSERT(samples != nullptr && nbr_samples != nullptr);
  if (object_magic(frame) == QVDATA_SCAN_IC_MAGIC) {
    qvdata_scan_ic_get_samples((const qvdata_scan_ic_frame_t *)frame, samples, nbr_samples);
    return;
  }
  const auto *f = (const qvdata_frame_t *)frame;
  // A count of -1 with a null pointer marks an unknown version, which keeps it distinct from a
  // frame with 0 samples. On success the caller gets the frame's own pointer and must not free it.
  if (!valid_version(f->version)) {
    QV_ERROR("Unknown qvdata version: %d!\n", (int)f->version);
    *samples = nullptr;
    *nbr_samples = -1;
    return;
  }
  *samples = f->samples;
  *nbr_samples = f->nbr_samples;
}
