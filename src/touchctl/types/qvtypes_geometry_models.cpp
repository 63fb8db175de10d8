/*
 * Creates, copies, frees, parses and serialises geometry objects, each a heap block with its own
 * detector and emitter arrays that the caller releases with qvtypes_geometry_free. Text goes
 * through parse_text, which hands lines to parse_line while TextState keeps values that arrive
 * before both counts are known. Binary blocks go through load_block, which pulls fields from a
 * BlockReader and picks a record layout by version. Both loaders refuse counts and sides out of
 * range, then fill the per-side start tables. Saving writes a single layout, the one load_block
 * reads as version 9.
 */
#include "touchctl/types/qvtypes_geometry_models.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/qvlog.h"
#include "base/qvsafe.h"

namespace {

const char kNoDescription[] = "No system description available";
// Compared as an exact, complete string in load_block; a match selects the legacy numbering for
// old binary blocks.
const char kLegacyDescription[] = "Vessa POC Type B";
// Text descriptions larger than this are refused before a buffer is made.
const off_t kMaxTextSize = 16 * 1024 * 1024;

// Returns ret from the enclosing function, so it can stand only where that return type fits. The
// format must be a string literal, because it is pasted onto the prefix.
#define QV_REJECT_MSG(expr, ret, fmt, ...)                                            \
  do {                                                                                \
    if (!(expr)) {                                                                    \
      QV_ERROR("Assert message: " fmt __VA_OPT__(, ) __VA_ARGS__);                    \
      qvlog_printf("Assert '%s' failed at %s %s:%d \n", #expr, QV_FILE, __func__, __LINE__); \
      return ret;                                                                     \
    }                                                                                 \
  } while (0)

// Zero is accepted for either kind, so code that walks or copies the arrays has to cope with empty
// ones.
bool counts_in_range(int nbr_detectors, int nbr_emitters) {
  return nbr_detectors >= 0 && nbr_detectors <= QVTYPES_GEOMETRY_MAX_COMPONENTS &&
         nbr_emitters >= 0 && nbr_emitters <= QVTYPES_GEOMETRY_MAX_COMPONENTS;
}

// Sides index per-side tables everywhere; a component off the four sides is refused.
bool sides_in_range(const qvtypes_geometry_t *g) {
  for (int k = 0; k < 2; k++) {
    const qvtypes_geometry_component_t *c = k == 0 ? g->detectors : g->emitters;
    int n = k == 0 ? g->nbr_detectors : g->nbr_emitters;
    for (int i = 0; i < n; i++) {
      if (c[i].side < 0 || c[i].side > 3) {
        QV_ERROR("%s %d has side %d, not 0 to 3\n", k == 0 ? "detector" : "emitter", i, c[i].side);
        return false;
      }
    }
  }
  return true;
}

// Cuts text that is too long for the field and always terminates it, so later string compares stay
// inside the array.
void set_description(qvtypes_geometry_t *g, const char *text) {
  snprintf(g->system_description, sizeof g->system_description, "%s", text);
}

// ---------------------------------------------------------------------------
// Text description

struct TextState {
  // What has been read so far. The description, system id and counts are parked here because the
  // geometry can be allocated only once both counts are known; the read_ flags let parse_text
  // refuse a text that lacks a required key.
  int version = 0;
  qvtypes_geometry_t *g = nullptr;
  char description[QVTYPES_GEOMETRY_DESCRIPTION_SIZE] = {};
  unsigned system_id = 0;
  int nbr_detectors = 0;
  int nbr_emitters = 0;
  bool read_system_description = false;
  bool read_system_id = false;
  bool read_nbr_detectors = false;
  bool read_nbr_emitters = false;
  bool read_detectors = false;
  bool read_emitters = false;
  bool read_display_width = false;
  bool read_display_height = false;
  bool read_display_offset_x = false;
  bool read_display_offset_y = false;
};

// The key is scanned only to get past the '='; parse_line has already matched it. Blanks before
// the number are skipped by the conversion, so both "a=1.5" and "a = 1.5" are accepted.
bool read_float_key(const char *line, float *out) {
  char key[128];
  int r = sscanf(line, "%127[^=]=%f", key, out);
  QV_REJECT(r == 2, false);
  return true;
}

bool read_int_key(const char *line, int *out) {
  char key[128];
  int r = sscanf(line, "%127[^=]=%d", key, out);
  QV_REJECT(r == 2, false);
  return true;
}

// Reads one component line of the description's version into c; returns its index.
bool read_component_line(const char *line, int version, qvtypes_geometry_component_t *c, int *index) {
  // The -1 and 1 defaults stand for columns that older versions lack: version 1 has no scan IC
  // columns, and only version 4 carries the columnization flag.
  int i = -1;
  int side = 0, board_id = 0, board_index = 0, scan_ic_id = -1, scan_ic_index = -1, columnize = 1;
  float x = 0, y = 0;
  int r;
  switch (version) {
    case 1:
      // The index is read with %d but the other integers with %i, which takes the base from the
      // prefix: 0x10 gives 16 and 010 gives 8, not 10.
      r = sscanf(line, "%d: %f, %f, %i, %i, %i", &i, &x, &y, &side, &board_id, &board_index);
      QV_REJECT(r == 6, false);
      break;
    case 2:
      r = sscanf(line, "%d: %f, %f, %i, %i, %i, %i", &i, &x, &y, &side, &board_id, &board_index,
                 &scan_ic_id);
      QV_REJECT(r == 7, false);
      // Version 2 has no column for this, so it is derived from the board index in groups of
      // twelve: board index 14 gives 14 % 12 = 2.
      scan_ic_index = board_index % 12;
      break;
    case 3:
      r = sscanf(line, "%d: %f, %f, %i, %i, %i, %i, %i", &i, &x, &y, &side, &board_id,
                 &board_index, &scan_ic_id, &scan_ic_index);
      QV_REJECT(r == 8, false);
      break;
    default:
      // Reached only for version 4, since parse_text refuses versions outside 1 to 4.
      r = sscanf(line, "%d: %f, %f, %i, %i, %i, %i, %i, %i", &i, &x, &y, &side, &board_id,
                 &board_index, &scan_ic_id, &scan_ic_index, &columnize);
      QV_REJECT(r == 9, false);
      break;
  }
  c->x = x;
  c->y = y;
  c->side = side;
  c->ed_board_id = board_id;
  c->ed_board_index = board_index;
  c->scan_ic_id = scan_ic_id;
  c->scan_ic_index = scan_ic_index;
  c->use_for_columnization = columnize;
  *index = i;
  return true;
}

// Prints the assertion line of a failed check of outside data; the check's
// own text is given, as the same code checks detectors and emitters.
bool reject(const char *check, const char *func, int line) {
  // The function name and line come from the caller, so the log points at the failed check and not
  // at this helper.
  qvlog_printf("Assert '%s' failed at %s %s:%d \n", check, QV_FILE, func, line);
  return false;
}

// The component lines of the "detector" or "emitter" section.
bool read_component_section(TextState &st, char **save, bool detectors) {
  // Takes exactly as many lines as the count given earlier, through the same strtok_r state as
  // parse_text. The main loop therefore resumes at the first line after the section.
  qvtypes_geometry_t *g = st.g;
  const char *kind = detectors ? "detectors" : "emitters";
  if (!(detectors ? st.read_nbr_detectors : st.read_nbr_emitters))
    return reject(detectors ? "read_nbr_detectors" : "read_nbr_emitters", __func__, __LINE__);
  // The count of this kind can be known while the geometry is still missing, because creation
  // waits for the other count too.
  if (g == NULL) {
    QV_ERROR("Assert message: cannot read %s prior to nbr_detectors and nbr_emitters\n", kind);
    return reject("g != NULL", __func__, __LINE__);
  }
  const int count = detectors ? g->nbr_detectors : g->nbr_emitters;
  qvtypes_geometry_component_t *components = detectors ? g->detectors : g->emitters;
  for (int n = 0; n < count; n++) {
    char *line = strtok_r(nullptr, "\r\n", save);
    QV_REJECT(line != NULL, false);
    // Filled first and stored later: the target index sits on the same line as the values, so it
    // must be parsed and range-checked before anything is written to the array.
    qvtypes_geometry_component_t c;
    int i;
    if (!read_component_line(line, st.version, &c, &i)) return false;
    QV_REJECT(i >= 0, false);
    if (i >= count) return reject(detectors ? "i < nbr_detectors" : "i < nbr_emitters", __func__, __LINE__);
    // The index on the line decides the place, not the order of the lines, so a section may list
    // its components in any order.
    components[i] = c;
  }
  (detectors ? st.read_detectors : st.read_emitters) = true;
  return true;
}

// A float key of the second group: only once the geometry exists.
#define FLOAT_KEY(name, field, flag)                                                          \
  if (strcmp(key, #name) == 0) {                                                              \
    QV_REJECT_MSG(g != NULL, false, "cannot read " #name " prior to nbr_detectors and nbr_emitters\n"); \
    if (!read_float_key(line, &g->field)) return false;                                       \
    flag;                                                                                     \
  }

// Handles one line; a key that matches nothing is ignored and still returns true. The tests run in
// a fixed order: counts come before the creation step, and creation before the keys that write
// into the geometry.
bool parse_line(TextState &st, char *line, char **save) {
  // A reference, so that the geometry created below lands in st.g, where
  // qvtypes_geometry_load_buffer finds it to free after a failure.
  qvtypes_geometry_t *&g = st.g;
  char key[128];
  if (sscanf(line, "%127[^\n =:]", key) != 1) return true;  // no key: skipped

  if (strcmp(key, "system_description") == 0) {
    char k[128], blanks[256], value[256];
    // At least one blank is needed after the '=' and the value must not be empty, otherwise fewer
    // than three items convert and the text is refused.
    int r = sscanf(line, "%127[^=]=%255[ ]%255[^\n]", k, blanks, value);
    QV_REJECT(r == 3, false);
    snprintf(st.description, sizeof st.description, "%s", value);
    // A description may come before or after the counts: before, it waits in st and is applied at
    // creation; after, it goes straight into the geometry.
    if (g) set_description(g, st.description);
    st.read_system_description = true;
  }
  if (strcmp(key, "system_id") == 0) {
    char k[128], blanks[256];
    unsigned system_id = 0;
    // The value needs a blank after '=' and a literal 0x, as in "system_id= 0x1f".
    int r = sscanf(line, "%127[^=]=%255[ ]0x%x", k, blanks, &system_id);
    QV_REJECT(r == 3, false);
    // The field is cast to 16 bits below, so a wider value such as 0x10000 is refused here and not
    // silently cut to 0.
    QV_REJECT((system_id & 0xffff) == system_id, false);
    st.system_id = system_id;
    if (g) g->system_id = static_cast<uint16_t>(system_id);
    st.read_system_id = true;
  }
  if (strcmp(key, "nbr_detectors") == 0) {
    int n;
    if (!read_int_key(line, &n)) return false;
    // The arrays are already sized once the geometry exists, so a repeated count must equal the
    // first. Before that point a later count simply replaces an earlier one.
    if (g && n != g->nbr_detectors) {
      QV_ERROR("nbr_detectors %d differs from %d given before\n", n, g->nbr_detectors);
      return false;
    }
    st.nbr_detectors = n;
    st.read_nbr_detectors = true;
  }
  if (strcmp(key, "nbr_emitters") == 0) {
    int n;
    if (!read_int_key(line, &n)) return false;
    if (g && n != g->nbr_emitters) {
      QV_ERROR("nbr_emitters %d differs from %d given before\n", n, g->nbr_emitters);
      return false;
    }
    st.nbr_emitters = n;
    st.read_nbr_emitters = true;
  }
  // Runs on the line that supplies the second count, in whichever order the two appear, and only
  // once, since g is set from then on.
  if (!g && st.read_nbr_detectors && st.read_nbr_emitters) {
    // Checked here because qvtypes_geometry_create asserts the same range, while outside data has
    // to be refused with a null result.
    if (!counts_in_range(st.nbr_detectors, st.nbr_emitters)) {
      QV_ERROR("component counts %d detectors, %d emitters out of range 0 to %d\n",
               st.nbr_detectors, st.nbr_emitters, QVTYPES_GEOMETRY_MAX_COMPONENTS);
      return false;
    }
    g = qvtypes_geometry_create(st.nbr_detectors, st.nbr_emitters);
    if (st.read_system_description) set_description(g, st.description);
    if (st.read_system_id) g->system_id = static_cast<uint16_t>(st.system_id);
  }

  // These values are written directly into the geometry, so their lines must follow both counts.
  // The window and backoff keys set no flag, which makes them optional.
  FLOAT_KEY(display_width, display_width, st.read_display_width = true)
  FLOAT_KEY(display_height, display_height, st.read_display_height = true)
  FLOAT_KEY(display_offset_x, display_offset_x, st.read_display_offset_x = true)
  FLOAT_KEY(display_offset_y, display_offset_y, st.read_display_offset_y = true)
  FLOAT_KEY(sealing_window_width_mm, sealing_window_width_mm, (void)0)
  FLOAT_KEY(sealing_window_refractive_index, sealing_window_refractive_index, (void)0)
  FLOAT_KEY(detector_backoff_mm, detector_backoff_mm, (void)0)
  FLOAT_KEY(emitter_backoff_mm, emitter_backoff_mm, (void)0)
  if (strcmp(key, "electronic_frontend") == 0) {
    QV_REJECT_MSG(g != NULL, false,
                  "cannot read electronic_frontend prior to nbr_detectors and nbr_emitters\n");
    if (!read_int_key(line, &g->electronic_frontend)) return false;
  }
  // The section header carries only its name; this call consumes the component lines that follow
  // it.
  if (strcmp(key, "detector") == 0) {
    if (!read_component_section(st, save, true)) return false;
  }
  if (strcmp(key, "emitter") == 0) {
    if (!read_component_section(st, save, false)) return false;
  }
  return true;
}

// Splits the text in place by writing terminators into it. On failure st.g may hold a partly
// filled geometry, which the caller must free.
bool parse_text(TextState &st, char *text) {
  char *save = nullptr;
  char *line = strtok_r(text, "\r\n", &save);
  {
    char blanks[256];
    int version = 0;
    // The version must be on the first non-empty line, with at least one blank before the '='. It
    // is needed first because it fixes the column count of every component line.
    int r = line ? sscanf(line, "geometry_version%255[ ]=%d\n", blanks, &version) : 0;
    QV_REJECT(r == 2, false);
    QV_REJECT((version == 1) || (version == 2) || (version == 3) || (version == 4), false);
    st.version = version;
  }
  while ((line = strtok_r(nullptr, "\r\n", &save)) != nullptr) {
    if (!parse_line(st, line, &save)) return false;
  }
  bool read_system_description = st.read_system_description;
  bool read_nbr_detectors = st.read_nbr_detectors;
  bool read_nbr_emitters = st.read_nbr_emitters;
  bool read_detectors = st.read_detectors;
  bool read_emitters = st.read_emitters;
  bool read_display_width = st.read_display_width;
  bool read_display_height = st.read_display_height;
  bool read_display_offset_x = st.read_display_offset_x;
  bool read_display_offset_y = st.read_display_offset_y;
  bool read_system_id = st.read_system_id;
  QV_REJECT(read_system_description, false);
  QV_REJECT(read_nbr_detectors, false);
  QV_REJECT(read_nbr_emitters, false);
  QV_REJECT(read_detectors, false);
  QV_REJECT(read_emitters, false);
  QV_REJECT(read_display_width, false);
  QV_REJECT(read_display_height, false);
  QV_REJECT(read_display_offset_x, false);
  QV_REJECT(read_display_offset_y, false);
  // A version 1 text needs no system id: the legacy rule sets it to 1 and derives the scan IC
  // fields from the component order, overwriting the -1 defaults.
  if (st.version == 1) {
    qvtypes_geometry_fix_legacy_ids(st.g);
  } else {
    QV_REJECT(read_system_id, false);
  }
  return sides_in_range(st.g);
}

// ---------------------------------------------------------------------------
// Binary block

// Reads block fields from a descriptor, an unbounded cursor or a bounded one.
struct BlockReader {
  uint8_t **cursor;
  int fd;
  const uint8_t *end;  // bound of a bounded cursor, else null
  bool ok = true;

  // Failure is sticky: after the first short read each further call yields zeros and consumes
  // nothing. load_block can thus read a whole block and test ok once at the end, without using
  // uninitialised bytes.
  void bytes(void *out, size_t n) {
    if (!ok) {
      memset(out, 0, n);
      return;
    }
    // Tests the remaining room before reading, so a refused field leaves the cursor where it was.
    // The subtraction relies on end not lying before the cursor.
    if (cursor && end && static_cast<size_t>(end - *cursor) < n) {
      ok = false;
    } else if (!safe_read_cursor(cursor, fd, out, n)) {
      ok = false;
    }
    if (!ok) memset(out, 0, n);
  }
  int32_t i32() {
    // Assembled from single bytes, lowest first, so the result does not depend on the byte order
    // or alignment rules of the host.
    uint8_t b[4];
    bytes(b, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  float f32() {
    int32_t v = i32();
    float f;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    memcpy(&f, &v, 4);
    return f;
  }
  uint16_t u16() {
    uint8_t b[2];
    bytes(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  uint8_t u8() {
    uint8_t b;
    bytes(&b, 1);
    return b;
  }
};

int32_t le32_at(const uint8_t *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

float f32_at(const uint8_t *p) {
  int32_t v = le32_at(p);
  float f;
  memcpy(&f, &v, 4);
  return f;
}

// Component record layout of one block version: byte offset of each field, or
// -1 when the field is set rather than read.
struct RecordForm {
  int size;
  int x, y, side, board_id, board_index, scan_ic_id, scan_ic_index, columnize;
};

// In this form the coordinates start at byte 16 and the side is at byte 40; the bytes between are
// read but not used.
const RecordForm kForm44 = {44, 16, 20, 40, -1, -1, -1, -1, -1};
const RecordForm kForm28A = {28, 0, 4, 24, -1, -1, -1, -1, -1};
const RecordForm kForm20 = {20, 0, 4, 8, 12, 16, -1, -1, -1};
const RecordForm kForm24 = {24, 0, 4, 8, 12, 16, 20, -1, -1};
const RecordForm kForm28B = {28, 0, 4, 8, 12, 16, 20, 24, -1};
const RecordForm kForm32 = {32, 0, 4, 8, 12, 16, 20, 24, 28};

void read_components(BlockReader &rd, const RecordForm &form, bool index_from_board,
                     qvtypes_geometry_component_t *out, int n) {
  // Sized for the largest form, kForm44. A new form with a bigger record needs a bigger buffer
  // here.
  uint8_t rec[44];
  for (int i = 0; i < n; i++) {
    rd.bytes(rec, form.size);
    qvtypes_geometry_component_t &c = out[i];
    c.x = f32_at(rec + form.x);
    c.y = f32_at(rec + form.y);
    c.side = le32_at(rec + form.side);
    c.ed_board_id = form.board_id >= 0 ? le32_at(rec + form.board_id) : -1;
    c.ed_board_index = form.board_index >= 0 ? le32_at(rec + form.board_index) : -1;
    c.scan_ic_id = form.scan_ic_id >= 0 ? le32_at(rec + form.scan_ic_id) : -1;
    // A stored index wins. Without one, index_from_board, set only for version 5, takes the board
    // index, and the other forms get -1.
    if (form.scan_ic_index >= 0)
      c.scan_ic_index = le32_at(rec + form.scan_ic_index);
    else
      c.scan_ic_index = index_from_board ? c.ed_board_index : -1;
    c.use_for_columnization = form.columnize >= 0 ? le32_at(rec + form.columnize) : 1;
  }
}

void read_offset_and_size(BlockReader &rd, qvtypes_geometry_t *g) {
  g->display_offset_x = rd.f32();
  g->display_offset_y = rd.f32();
  g->display_width = rd.f32();
  g->display_height = rd.f32();
}

void read_description(BlockReader &rd, qvtypes_geometry_t *g) {
  rd.bytes(g->system_description, QVTYPES_GEOMETRY_DESCRIPTION_SIZE);
  // The stored bytes need not contain a terminator, and the field is later used as a string.
  g->system_description[QVTYPES_GEOMETRY_DESCRIPTION_SIZE - 1] = '\0';
}

void read_window(BlockReader &rd, qvtypes_geometry_t *g) {
  g->sealing_window_width_mm = rd.f32();
  g->sealing_window_refractive_index = rd.f32();
  g->detector_backoff_mm = rd.f32();
  g->emitter_backoff_mm = rd.f32();
}

// Reads a header of four 32-bit values, then the body for its version, then fills in what old
// versions did not store. A refusal at any stage returns null and frees whatever was allocated.
qvtypes_geometry_t *load_block(BlockReader &rd) {
  uint8_t *start = rd.cursor ? *rd.cursor : nullptr;
  uint32_t magic = static_cast<uint32_t>(rd.i32());
  int32_t version = rd.i32();
  int32_t nbr_detectors = rd.i32();
  int32_t nbr_emitters = rd.i32();
  auto fail = [&](qvtypes_geometry_t *g) -> qvtypes_geometry_t * {
    if (g) qvtypes_geometry_free(g);
    // Only a bounded cursor is put back to the start of the block. After a failure an unbounded
    // cursor or a descriptor stays wherever reading stopped.
    if (start && rd.end) *rd.cursor = start;
    return nullptr;
  };
  // Tested before the magic, because a short header reads as zeros and would otherwise be reported
  // as a wrong magic.
  if (!rd.ok) {
    QV_ERROR("short geometry block\n");
    return fail(nullptr);
  }
  QV_REJECT(magic == GEOMETRY_MAGIC, fail(nullptr));
  if (version < 1 || version > 9) {
    QV_ERROR("Read unknown geometry version %d\n", version);
    return fail(nullptr);
  }
  // The counts decide the allocation and the number of records read, so they are checked before
  // either happens.
  if (!counts_in_range(nbr_detectors, nbr_emitters)) {
    QV_ERROR("component counts %d detectors, %d emitters out of range 0 to %d\n", nbr_detectors,
             nbr_emitters, QVTYPES_GEOMETRY_MAX_COMPONENTS);
    return fail(nullptr);
  }
  qvtypes_geometry_t *g = qvtypes_geometry_create(nbr_detectors, nbr_emitters);
  switch (version) {
    case 1:
      read_components(rd, kForm44, false, g->detectors, nbr_detectors);
      read_components(rd, kForm44, false, g->emitters, nbr_emitters);
      read_offset_and_size(rd, g);
      break;
    case 2:
    case 3:
      // Versions 2 and 3 differ only in the description that version 3 puts ahead of the records.
      if (version == 3) read_description(rd, g);
      read_components(rd, kForm28A, false, g->detectors, nbr_detectors);
      read_components(rd, kForm28A, false, g->emitters, nbr_emitters);
      read_offset_and_size(rd, g);
      break;
    case 4:
      read_description(rd, g);
      // From version 4 on, offset and size precede the records; earlier versions have them after.
      // These calls follow the byte order of the stream and cannot be swapped.
      read_offset_and_size(rd, g);
      read_components(rd, kForm20, false, g->detectors, nbr_detectors);
      read_components(rd, kForm20, false, g->emitters, nbr_emitters);
      break;
    case 5:
      read_description(rd, g);
      g->system_id = rd.u16();
      read_offset_and_size(rd, g);
      // Two bytes are read and dropped here to bring the stream to the first record of a version 5
      // block.
      rd.u8();
      rd.u8();
      read_components(rd, kForm24, true, g->detectors, nbr_detectors);
      read_components(rd, kForm24, true, g->emitters, nbr_emitters);
      break;
    default: {  // 6 to 9
      read_description(rd, g);
      g->system_id = rd.u16();
      read_offset_and_size(rd, g);
      // Versions 8 and 9 store the columnization flag as an eighth field; 6 and 7 have seven
      // fields, and read_components then sets the flag to 1.
      const RecordForm &form = version >= 8 ? kForm32 : kForm28B;
      read_components(rd, form, false, g->detectors, nbr_detectors);
      read_components(rd, form, false, g->emitters, nbr_emitters);
      // Blocks older than version 7 leave the window and backoff fields at the zeros from
      // creation, and those older than 9 do the same for electronic_frontend.
      if (version >= 7) read_window(rd, g);
      if (version >= 9) g->electronic_frontend = rd.i32();
      break;
    }
  }
  // One test covers the whole body, since the reader stays failed after its first short read.
  if (!rd.ok) {
    QV_ERROR("short geometry block (version %d, %d detectors, %d emitters)\n", version,
             nbr_detectors, nbr_emitters);
    return fail(g);
  }
  // These versions store neither a system id nor scan IC fields. Versions 1 and 2 have no
  // description either, so they keep the default text from creation and take the else branch.
  if (version <= 4) {
    if (strcmp(g->system_description, kLegacyDescription) == 0) {
      qvtypes_geometry_fix_legacy_ids(g);
    } else {
      g->system_id = 0;
      for (int k = 0; k < 2; k++) {
        qvtypes_geometry_component_t *c = k == 0 ? g->detectors : g->emitters;
        int n = k == 0 ? g->nbr_detectors : g->nbr_emitters;
        for (int i = 0; i < n; i++) {
          // Each side counts as one scan IC. The index copies the board index, which is -1 for
          // versions 1 to 3 because their records lack it.
          c[i].scan_ic_id = c[i].side;
          c[i].scan_ic_index = c[i].ed_board_index;
        }
      }
    }
  }
  if (!sides_in_range(g)) return fail(g);
  qvtypes_geometry_update_side_starts(g);
  return g;
}

// Lowest byte first, the order in which BlockReader::i32 puts a value together again.
void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putf(std::vector<uint8_t> &out, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  put32(out, v);
}

// Eight fields of four bytes, in the order of the kForm32 offsets. Changing the order or number
// here breaks reading back and the 32 bytes per component in qvtypes_geometry_save_size.
void put_components(std::vector<uint8_t> &out, const qvtypes_geometry_component_t *c, int n) {
  for (int i = 0; i < n; i++) {
    putf(out, c[i].x);
    putf(out, c[i].y);
    put32(out, static_cast<uint32_t>(c[i].side));
    put32(out, static_cast<uint32_t>(c[i].ed_board_id));
    put32(out, static_cast<uint32_t>(c[i].ed_board_index));
    put32(out, static_cast<uint32_t>(c[i].scan_ic_id));
    put32(out, static_cast<uint32_t>(c[i].scan_ic_index));
    put32(out, static_cast<uint32_t>(c[i].use_for_columnization));
  }
}

}  // namespace

qvtypes_geometry_t *qvtypes_geometry_create(int nbr_detectors, int nbr_emitters) {
  // Callers holding outside data must check the counts themselves first, as both loaders do.
  QV_ASSERT(counts_in_range(nbr_detectors, nbr_emitters));
  // Zeroed memory leaves ed_offset null, which clone and free take to mean that no offsets are
  // present.
  auto *g = static_cast<qvtypes_geometry_t *>(QV_CALLOC(1, sizeof(qvtypes_geometry_t)));
  set_description(g, kNoDescription);
  g->nbr_detectors = nbr_detectors;
  g->nbr_emitters = nbr_emitters;
  g->detectors = static_cast<qvtypes_geometry_component_t *>(
      QV_CALLOC(static_cast<size_t>(nbr_detectors), sizeof(qvtypes_geometry_component_t)));
  g->emitters = static_cast<qvtypes_geometry_component_t *>(
      QV_CALLOC(static_cast<size_t>(nbr_emitters), sizeof(qvtypes_geometry_component_t)));
  return g;
}

qvtypes_geometry_t *qvtypes_geometry_clone(const qvtypes_geometry_t *geometry) {
  QV_ASSERT(geometry != nullptr);
  // The plain struct copy brings over all scalar fields but also the source's pointers. Each
  // non-null pointer is replaced below by an own allocation; otherwise both objects would free the
  // same memory.
  auto *g = static_cast<qvtypes_geometry_t *>(QV_MALLOC(sizeof(qvtypes_geometry_t)));
  *g = *geometry;
  size_t nd = static_cast<size_t>(geometry->nbr_detectors);
  size_t ne = static_cast<size_t>(geometry->nbr_emitters);
  // Empty arrays still get their own allocation so that free stays uniform.
  g->detectors = static_cast<qvtypes_geometry_component_t *>(
      QV_MALLOC(nd * sizeof(qvtypes_geometry_component_t)));
  if (nd) memcpy(g->detectors, geometry->detectors, nd * sizeof(qvtypes_geometry_component_t));
  g->emitters = static_cast<qvtypes_geometry_component_t *>(
      QV_MALLOC(ne * sizeof(qvtypes_geometry_component_t)));
  if (ne) memcpy(g->emitters, geometry->emitters, ne * sizeof(qvtypes_geometry_component_t));
  if (geometry->ed_offset) {
    // Four floats for each detector and emitter pair: 3 detectors and 2 emitters give 3 * 2 * 4 =
    // 24 floats.
    size_t size = nd * ne * 4 * sizeof(float);
    g->ed_offset = static_cast<float *>(QV_MALLOC(size));
    if (size) memcpy(g->ed_offset, geometry->ed_offset, size);
  }
  return g;
}

void qvtypes_geometry_free(qvtypes_geometry_t *geometry) {
  if (!geometry) return;
  free(geometry->ed_offset);
  free(geometry->detectors);
  free(geometry->emitters);
  free(geometry);
}

// The text must be terminated and writable, since parsing cuts it into lines in place. The result
// keeps no pointer into it, so the buffer can be freed afterwards.
qvtypes_geometry_t *qvtypes_geometry_load_buffer(char *text) {
  QV_ASSERT(text != nullptr);
  TextState st;
  if (!parse_text(st, text)) {
    qvtypes_geometry_free(st.g);
    return nullptr;
  }
  qvtypes_geometry_update_side_starts(st.g);
  return st.g;
}

qvtypes_geometry_t *qvtypes_geometry_load_textual(int fd) {
  QV_ASSERT(fd >= 0);
  struct stat sb;
  // Only regular files are taken, because the buffer is sized from st_size.
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    QV_ERROR("fstat fail\n");
    return nullptr;
  }
  if (sb.st_size > kMaxTextSize) {
    QV_ERROR("geometry description of %lld bytes is too large\n", static_cast<long long>(sb.st_size));
    return nullptr;
  }
  size_t size = static_cast<size_t>(sb.st_size);
  // One byte more than the file, for the terminator that the string parser needs.
  char *buffer = static_cast<char *>(malloc(size + 1));
  if (!buffer) return nullptr;
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    // End of file and a read error both end the loop; the comparison of done with size below then
    // turns a short result into null. The descriptor should therefore be at the start of the file.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  qvtypes_geometry_t *g = nullptr;
  if (done == size) {
    buffer[size] = '\0';
    g = qvtypes_geometry_load_buffer(buffer);
  }
  free(buffer);
  return g;
}

qvtypes_geometry_t *qvtypes_geometry_load_internal(uint8_t **cursor, int fd) {
  // A null end marks the cursor as unbounded, so the block's own counts alone decide how far
  // memory is read. Use the bounded loader when the length of the data is known.
  BlockReader rd{cursor, fd, nullptr};
  return load_block(rd);
}

qvtypes_geometry_t *qvtypes_geometry_load(int fd) { return qvtypes_geometry_load_internal(nullptr, fd); }

qvtypes_geometry_t *qvtypes_geometry_load_memory(uint8_t **cursor) {
  QV_ASSERT(cursor != nullptr && *cursor != nullptr);
  return qvtypes_geometry_load_internal(cursor, -1);
}

qvtypes_geometry_t *qvtypes_geometry_load_memory_bounded(uint8_t **cursor, const uint8_t *end) {
  // The bound check in BlockReader::bytes subtracts the cursor from end as an unsigned size, so
  // end must not lie before it.
  QV_ASSERT(cursor != nullptr && *cursor != nullptr && end != nullptr && end >= *cursor);
  BlockReader rd{cursor, -1, end};
  return load_block(rd);
}

size_t qvtypes_geometry_save_size(const qvtypes_geometry_t *geometry) {
  QV_ASSERT(geometry != nullptr);
  // The fixed 310 bytes are 16 for the header, 2 for the system id, 16 for offset and size, 16 for
  // the window values and 4 for electronic_frontend, which leaves 256 for the description. Two
  // detectors and one emitter give 310 + 32 * 3 = 406.
  return 310 + 32 * (static_cast<size_t>(geometry->nbr_detectors) +
                     static_cast<size_t>(geometry->nbr_emitters));
}

// Builds the complete block in memory and hands it over in one write. A memory cursor needs room
// for qvtypes_geometry_save_size bytes, as no bound is passed along.
bool qvtypes_geometry_save_internal(const qvtypes_geometry_t *geometry, uint8_t **cursor, int fd) {
  QV_ASSERT(geometry != nullptr);
  QV_ASSERT(counts_in_range(geometry->nbr_detectors, geometry->nbr_emitters));
  std::vector<uint8_t> out;
  out.reserve(qvtypes_geometry_save_size(geometry));
  put32(out, GEOMETRY_MAGIC);
  put32(out, GEOMETRY_VERSION);
  put32(out, static_cast<uint32_t>(geometry->nbr_detectors));
  put32(out, static_cast<uint32_t>(geometry->nbr_emitters));
  char description[QVTYPES_GEOMETRY_DESCRIPTION_SIZE] = {};
  // Leaves out the last byte, which stays zero from the initialiser, so the saved description is
  // terminated even if the field is not.
  memcpy(description, geometry->system_description, sizeof description - 1);
  out.insert(out.end(), description, description + sizeof description);
  out.push_back(static_cast<uint8_t>(geometry->system_id));
  out.push_back(static_cast<uint8_t>(geometry->system_id >> 8));
  putf(out, geometry->display_offset_x);
  putf(out, geometry->display_offset_y);
  putf(out, geometry->display_width);
  putf(out, geometry->display_height);
  put_components(out, geometry->detectors, geometry->nbr_detectors);
  put_components(out, geometry->emitters, geometry->nbr_emitters);
  putf(out, geometry->sealing_window_width_mm);
  putf(out, geometry->sealing_window_refractive_index);
  putf(out, geometry->detector_backoff_mm);
  putf(out, geometry->emitter_backoff_mm);
  put32(out, static_cast<uint32_t>(geometry->electronic_frontend));
  // A failed write has printed its system-error line in the safe writer.
  return safe_write_cursor(cursor, fd, out.data(), out.size());
}

bool qvtypes_geometry_save(const qvtypes_geometry_t *geometry, int fd) {
  return qvtypes_geometry_save_internal(geometry, nullptr, fd);
}

bool qvtypes_geometry_save_memory(const qvtypes_geometry_t *geometry, uint8_t **cursor) {
  QV_ASSERT(cursor != nullptr && *cursor != nullptr);
  return qvtypes_geometry_save_internal(geometry, cursor, -1);
}

int qvtypes_geometry_get_nbr_scan_ics(const qvtypes_geometry_t *geometry) {
  QV_ASSERT(geometry != nullptr);
  // Wider than int, so that adding 1 to an id of INT_MAX cannot overflow.
  long long highest = -1;
  for (int i = 0; i < geometry->nbr_detectors; i++)
    if (geometry->detectors[i].scan_ic_id > highest) highest = geometry->detectors[i].scan_ic_id;
  for (int i = 0; i < geometry->nbr_emitters; i++)
    if (geometry->emitters[i].scan_ic_id > highest) highest = geometry->emitters[i].scan_ic_id;
  // Ids count from 0, so a highest id of 5 gives 6 even when some ids between are unused. No
  // components, or only ids of -1, gives 0.
  long long n = highest + 1;
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Derives the scan IC fields from each component's position in its array, so the arrays must be in
// their final order and ed_board_index must already be set.
void qvtypes_geometry_fix_legacy_ids(qvtypes_geometry_t *geometry) {
  QV_ASSERT(geometry != nullptr);
  static const int kBands[] = {10, 20, 32, 42, 52};
  geometry->system_id = 1;
  for (int k = 0; k < 2; k++) {
    qvtypes_geometry_component_t *c = k == 0 ? geometry->detectors : geometry->emitters;
    int n = k == 0 ? geometry->nbr_detectors : geometry->nbr_emitters;
    for (int i = 0; i < n; i++) {
      int id = 0;
      // The id is the number of limits at or below the index: 9 gives 0, 10 gives 1, 25 gives 2,
      // and 52 or more gives 5.
      for (int limit : kBands)
        if (limit <= i) id++;
      c[i].scan_ic_id = id;
      c[i].scan_ic_index = c[i].ed_board_index;
    }
  }
}

// Expects each array to be grouped by ascending side. Call it again after components or their
// sides change, since nothing else here refreshes the tables.
void qvtypes_geometry_update_side_starts(qvtypes_geometry_t *geometry) {
  QV_ASSERT(geometry != nullptr);
  for (int k = 0; k < 2; k++) {
    const qvtypes_geometry_component_t *c = k == 0 ? geometry->detectors : geometry->emitters;
    int n = k == 0 ? geometry->nbr_detectors : geometry->nbr_emitters;
    int32_t *start = k == 0 ? geometry->detector_side_start : geometry->emitter_side_start;
    int i = 0;
    for (int s = 0; s < 4; s++) {
      // A side without components gets the start of the next one, so its range is empty: sides 0,
      // 0, 1, 3 give starts 0, 2, 3, 3.
      start[s] = i;
      while (i < n && c[i].side == s) i++;
    }
  }
}
