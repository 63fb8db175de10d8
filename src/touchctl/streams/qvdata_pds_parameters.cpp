/*
 * Keeps a record of optional parameters, each marked present by its own bit in a 64-bit mask, and
 * converts it to and from a block made of a header and the present members. One member table is
 * expanded again and again to produce the storage, accessors, size sum, save and load, so these
 * agree on order and kind. The Kind structures supply the stored type and the block encoding for
 * each table entry. Setters turn a bit on, getters return false while it is off, and saving and
 * loading follow the mask.
 */
#include "touchctl/streams/qvdata_pds_parameters.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "base/qvlog.h"
#include "touchctl/streams/qvblock_reader.h"
#include "base/qvsafe.h"
#include "base/qvendian.h"

#define VALID_POINTER(p) ((p) != nullptr)

namespace {

// Block writer: records whether any write failed.
struct BlockWriter {
  // Points at the caller's own position, so successive writes and the nested soft-key save
  // continue from one another.
  uint8_t **cursor;
  int fd;
  // Once false it stays false, which lets a save run through the members and test the outcome once
  // at the end.
  bool ok = true;

  // The write stands left of && so that it is still attempted after an earlier failure; swapping
  // the operands would skip it.
  void write(const void *data, size_t size) { ok = safe_write_cursor(cursor, fd, data, size) && ok; }
};

// Takes 8 bytes, x before y. The unsigned casts keep the two's-complement bits, so -1 is stored as
// four 0xFF bytes.
void put_vector(uint8_t *b, const qvtypes_param_vector_t &v) {
  qv_put_le32(b, uint32_t(v.x));
  qv_put_le32(b + 4, uint32_t(v.y));
}

// Inverse of put_vector; both must use the same offsets and byte order.
qvtypes_param_vector_t get_vector(const uint8_t *b) {
  return qvtypes_param_vector_t{int32_t(qv_le32(b)), int32_t(qv_le32(b + 4))};
}

// How each kind of value is stored in the record and carried in the block.
struct KindBYTE {
  using type = uint8_t;
  // Bytes taken in the block, which the record's static_assert compares with the size given in the
  // table.
  static constexpr size_t width = 1;
  static void write(const type &v, BlockWriter &out) { out.write(&v, 1); }
  static bool read(type &v, QvBlockReader &in) { return in.read(&v, 1); }
};

// Stored exactly like a byte; the difference lies in the setter, which reduces the value to 0 or
// 1.
struct KindONE_BIT : KindBYTE {};

struct KindVECTOR {
  using type = qvtypes_param_vector_t;
  static constexpr size_t width = 8;
  static void write(const type &v, BlockWriter &out) {
    uint8_t b[width];
    put_vector(b, v);
    out.write(b, width);
  }
  static bool read(type &v, QvBlockReader &in) {
    uint8_t b[width];
    // Reading into a local buffer first leaves v unchanged when the input runs out.
    if (!in.read(b, width)) return false;
    v = get_vector(b);
    return true;
  }
};

struct KindVECTOR_PAIR {
  using type = std::array<qvtypes_param_vector_t, 2>;
  static constexpr size_t width = 16;
  static void write(const type &v, BlockWriter &out) {
    uint8_t b[width];
    put_vector(b, v[0]);
    // The second vector follows directly after the 8 bytes of the first.
    put_vector(b + 8, v[1]);
    out.write(b, width);
  }
  static bool read(type &v, QvBlockReader &in) {
    uint8_t b[width];
    if (!in.read(b, width)) return false;
    v = {get_vector(b), get_vector(b + 8)};
    return true;
  }
};

struct KindSTATE {
  // Written byte by byte in memory order.
  using type = std::array<uint8_t, QVDATA_PDS_INTT_OPTIM_SIZE>;
  // The block holds a raw image with no byte-order conversion, so its size is part of the format.
  static constexpr size_t width = QVDATA_PDS_INTT_OPTIM_SIZE;
  static void write(const type &v, BlockWriter &out) { out.write(v.data(), width); }
  static bool read(type &v, QvBlockReader &in) { return in.read(v.data(), width); }
};

struct KindSOFT_KEYS {
  using type = qvtypes_soft_keys_t *;
  // A zero width adds nothing in the table-driven size sum; the save size function adds the real
  // length separately.
  static constexpr size_t width = 0;  // an embedded soft-key block of its own size
  static void write(const type &v, BlockWriter &out) {
    // As in BlockWriter::write, the save comes before the old ok so that an earlier failure does
    // not suppress it.
    out.ok = qvtypes_soft_keys_save_internal(v, out.cursor, out.fd) && out.ok;
  }
  static bool read(type &v, QvBlockReader &in) {
    // A memory load works on the reader's own position, so members after the soft keys continue
    // from where the nested load stopped. A descriptor load passes null pointers instead.
    qvtypes_soft_keys_t *keys =
        in.memory ? qvtypes_soft_keys_load_internal(&in.pos, in.end, -1)
               : qvtypes_soft_keys_load_internal(nullptr, nullptr, in.fd);
    if (!keys) return false;
    // The old keys are released only after the new ones have loaded, so a failure leaves v
    // pointing at its previous object.
    qvtypes_soft_keys_destroy(v);
    v = keys;
    return true;
  }
};

// The cast comes before the shift because the mask has members' bits up to 63 available; shifting
// a plain int would not reach the upper half.
constexpr uint64_t bit_of(int bit) { return uint64_t(1) << bit; }

// The table lists the members in bit order, which is the block order.
constexpr int kBits[] = {
#define X(bit, width, kind, name) bit,
    QVDATA_PDS_MEMBERS(X)
#undef X
};
// Each entry must be strictly greater than the one before, so this refuses duplicate bits as well
// as a wrong order.
constexpr bool bits_ascend() {
  for (size_t i = 1; i < sizeof(kBits) / sizeof(kBits[0]); i++)
    if (kBits[i] <= kBits[i - 1]) return false;
  return true;
}
static_assert(bits_ascend(), "pds members must be listed in bit order");

}  // namespace

struct qvdata_pds_parameters_t {
  // A member's value counts only while its bit is set here. For the soft keys a set bit also means
  // that the pointer is usable, since the getter dereferences it without a further test.
  uint64_t valid_parameter_mask;
// Declares one field per table entry and stops the build if the table's size differs from the
// width its Kind reads and writes.
#define X(bit, size, kind, name)                                              \
  static_assert(size == Kind##kind::width, "width of " #name " in the table"); \
  Kind##kind::type name;
  QVDATA_PDS_MEMBERS(X)
#undef X
};

// Getters and setters, one pair per member.
#define PDS_GETTER_HEAD(bit, name, ...)                                                   \
  bool qvdata_pds_parameters_get_##name(const qvdata_pds_parameters_t *record, __VA_ARGS__) { \
    QV_ASSERT(VALID_POINTER(record));                                                     \
    if (!(record->valid_parameter_mask & bit_of(bit))) return false;

// PDS_GETTER_HEAD leaves the function body open, and the lone brace after the return closes it. An
// absent member returns false before the output pointer is checked or written, so the caller's
// variable keeps its value.
#define PDS_DEFINE_BYTE(bit, name)                                                   \
  PDS_GETTER_HEAD(bit, name, uint8_t *name)                                          \
  QV_ASSERT(VALID_POINTER(name));                                                    \
  *name = record->name;                                                              \
  return true;                                                                       \
  }                                                                                  \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record, uint8_t name) { \
    QV_ASSERT(VALID_POINTER(record));                                                \
    record->name = name;                                                             \
    record->valid_parameter_mask |= bit_of(bit);                                     \
  }

// The setter maps any nonzero argument to 1, so setting 200 reads back as 1.
#define PDS_DEFINE_ONE_BIT(bit, name)                                                \
  PDS_GETTER_HEAD(bit, name, uint8_t *name)                                          \
  QV_ASSERT(VALID_POINTER(name));                                                    \
  *name = record->name;                                                              \
  return true;                                                                       \
  }                                                                                  \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record, uint8_t name) { \
    QV_ASSERT(VALID_POINTER(record));                                                \
    record->name = name ? 1 : 0;                                                     \
    record->valid_parameter_mask |= bit_of(bit);                                     \
  }

// The vector is copied both ways, so the caller keeps no link to the record.
#define PDS_DEFINE_VECTOR(bit, name)                                          \
  PDS_GETTER_HEAD(bit, name, qvtypes_param_vector_t *name)                    \
  QV_ASSERT(VALID_POINTER(name));                                             \
  *name = record->name;                                                       \
  return true;                                                                \
  }                                                                           \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record,      \
                                        qvtypes_param_vector_t name) {        \
    QV_ASSERT(VALID_POINTER(record));                                         \
    record->name = name;                                                      \
    record->valid_parameter_mask |= bit_of(bit);                              \
  }

// Both vectors share one mask bit and are therefore set, fetched and saved together.
#define PDS_DEFINE_VECTOR_PAIR(bit, name)                                               \
  PDS_GETTER_HEAD(bit, name, qvtypes_param_vector_t *first, qvtypes_param_vector_t *second) \
  QV_ASSERT(VALID_POINTER(first) && VALID_POINTER(second));                             \
  *first = record->name[0];                                                             \
  *second = record->name[1];                                                            \
  return true;                                                                          \
  }                                                                                     \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record,                \
                                        qvtypes_param_vector_t first,                   \
                                        qvtypes_param_vector_t second) {                \
    QV_ASSERT(VALID_POINTER(record));                                                   \
    record->name = {first, second};                                                     \
    record->valid_parameter_mask |= bit_of(bit);                                        \
  }

// The untyped pointers must refer to at least QVDATA_PDS_INTT_OPTIM_SIZE bytes, since that many
// are copied whatever the caller passes.
#define PDS_DEFINE_STATE(bit, name)                                                     \
  PDS_GETTER_HEAD(bit, name, void *name)                                                \
  QV_ASSERT(VALID_POINTER(name));                                                       \
  memcpy(name, record->name.data(), record->name.size());                               \
  return true;                                                                          \
  }                                                                                     \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record, const void *name) { \
    QV_ASSERT(VALID_POINTER(record));                                                   \
    QV_ASSERT(VALID_POINTER(name));                                                     \
    memcpy(record->name.data(), name, record->name.size());                             \
    record->valid_parameter_mask |= bit_of(bit);                                        \
  }

// The record owns its soft keys. The setter makes the copy before destroying the old object, so
// passing in the record's current keys still copies live data; the reverse order would read freed
// memory.
#define PDS_DEFINE_SOFT_KEYS(bit, name)                                          \
  PDS_GETTER_HEAD(bit, name, qvtypes_soft_keys_t *name)                          \
  QV_ASSERT(VALID_POINTER(name));                                                \
  *name = *record->name;                                                         \
  return true;                                                                   \
  }                                                                              \
  void qvdata_pds_parameters_set_##name(qvdata_pds_parameters_t *record,         \
                                        const qvtypes_soft_keys_t *name) {       \
    QV_ASSERT(VALID_POINTER(record));                                            \
    QV_ASSERT(VALID_POINTER(name));                                              \
    qvtypes_soft_keys_t *copy = qvtypes_soft_keys_create(name);                  \
    qvtypes_soft_keys_destroy(record->name);                                     \
    record->name = copy;                                                         \
    record->valid_parameter_mask |= bit_of(bit);                                 \
  }

// The kind column selects the macro by token pasting, so a new kind needs both a Kind structure
// and a PDS_DEFINE_ macro of the same suffix.
#define X(bit, width, kind, name) PDS_DEFINE_##kind(bit, name)
QVDATA_PDS_MEMBERS(X)
#undef X

qvdata_pds_parameters_t *qvdata_pds_parameters_create(void) {
  // Zeroed memory is a valid empty record: no mask bit is set and the soft-key pointer is null.
  // The members must stay plain types, because no constructor runs here and no destructor runs
  // before free.
  auto *record = static_cast<qvdata_pds_parameters_t *>(QV_CALLOC(1, sizeof(qvdata_pds_parameters_t)));
  return record;
}

void qvdata_pds_parameters_destroy(qvdata_pds_parameters_t *record) {
  if (!record) return;
  // The soft keys are the one member held through a pointer; the others go with the record itself.
  qvtypes_soft_keys_destroy(record->soft_keys);
  free(record);
}

uint64_t qvdata_pds_parameters_get_valid_parameter_mask(const qvdata_pds_parameters_t *record) {
  QV_ASSERT(VALID_POINTER(record));
  return record->valid_parameter_mask;
}

// With just one BYTE and one VECTOR present, the result is the header size plus 1 plus 8. The soft
// keys contribute through their own size function.
size_t qvdata_pds_parameters_save_size(const qvdata_pds_parameters_t *record) {
  QV_ASSERT(VALID_POINTER(record));
  size_t size = QVDATA_PDS_HEADER_SIZE;
#define X(bit, width, kind, name) \
  if (record->valid_parameter_mask & bit_of(bit)) size += width;
  QVDATA_PDS_MEMBERS(X)
#undef X
  if (record->valid_parameter_mask & bit_of(QVDATA_PDS_BIT_soft_keys))
    size += qvtypes_soft_keys_save_size(record->soft_keys);
  return size;
}

void qvdata_pds_parameters_save(const qvdata_pds_parameters_t *record, uint8_t **cursor) {
  QV_ASSERT(VALID_POINTER(record));
  QV_ASSERT(VALID_POINTER(cursor));
  // The descriptor is -1 because this save goes to memory through the cursor.
  BlockWriter out{cursor, -1};
  uint8_t head[QVDATA_PDS_HEADER_SIZE];
  qv_put_le32(head, QVDATA_PDS_MAGIC);
  qv_put_le32(head + 4, QVDATA_PDS_VERSION);
  // The mask is split into two 32-bit words, low half first, and the load joins them in the same
  // order.
  qv_put_le32(head + 8, uint32_t(record->valid_parameter_mask));
  qv_put_le32(head + 12, uint32_t(record->valid_parameter_mask >> 32));
  out.write(head, sizeof head);
// Writes just the present members. Nothing marks them individually in the block, so a reader finds
// each one from the mask and the table order alone.
#define X(bit, width, kind, name) \
  if (record->valid_parameter_mask & bit_of(bit)) Kind##kind::write(record->name, out);
  QVDATA_PDS_MEMBERS(X)
#undef X
  if (!out.ok) QV_SYSERROR();
}

// A non-null cursor selects memory up to end, and a null cursor selects fd. The result belongs to
// the caller, who frees it with qvdata_pds_parameters_destroy; null means the load failed.
qvdata_pds_parameters_t *pds_parameters_load_internal(uint8_t **cursor, const uint8_t *end, int fd) {
  if (cursor) qvblock_check_range(cursor, end);
  QvBlockReader in{cursor != nullptr, cursor ? *cursor : nullptr, end, fd};

  uint8_t head[QVDATA_PDS_HEADER_SIZE];
  // The header is read in steps so that a foreign magic or an unknown version is reported as such,
  // even if the input ends right after it.
  if (!in.read(head, 4)) {
    QV_ERROR("Read truncated pds block\n");
    return nullptr;
  }
  uint32_t magic = qv_le32(head);
  QV_REJECT(magic == QVDATA_PDS_MAGIC, nullptr);
  if (!in.read(head + 4, 4)) {
    QV_ERROR("Read truncated pds block\n");
    return nullptr;
  }
  uint32_t version = qv_le32(head + 4);
  if (version != QVDATA_PDS_VERSION) {
    QV_ERROR("Read unknown pds version %d\n", int(version));
    return nullptr;
  }
  if (!in.read(head + 8, 8)) {
    QV_ERROR("Read truncated pds block\n");
    return nullptr;
  }

  qvdata_pds_parameters_t *record = qvdata_pds_parameters_create();
  // Low word 5 and high word 1 give 0x100000005, which selects bits 0, 2 and 32. The mask is set
  // before the members are read because it decides which reads take place.
  record->valid_parameter_mask = uint64_t(qv_le32(head + 8)) | uint64_t(qv_le32(head + 12)) << 32;
// A member that fails to read discards the whole record. Destroying it half filled works because
// the soft-key pointer is null until its own load succeeds. The caller's cursor is updated only
// after this expansion, so a failed load leaves it where it was.
#define X(bit, width, kind, name)                                              \
  if ((record->valid_parameter_mask & bit_of(bit)) && !Kind##kind::read(record->name, in)) { \
    QV_ERROR("Read truncated pds block at %s\n", #name);                       \
    qvdata_pds_parameters_destroy(record);                                     \
    return nullptr;                                                            \
  }
  QVDATA_PDS_MEMBERS(X)
#undef X
  if (cursor) *cursor = in.pos;
  return record;
}

qvdata_pds_parameters_t *qvdata_pds_parameters_load_memory(uint8_t **cursor, const uint8_t *end) {
  // Without this check a null cursor would make the internal load read from the descriptor, which
  // is -1 here.
  QV_ASSERT(VALID_POINTER(cursor));
  return pds_parameters_load_internal(cursor, end, -1);
}
