/*
 * Keeps a process-wide table of query descriptors, and writes and reads messages whose values
 * follow a descriptor's type letters. A descriptor is unpacked from bytes and copied into the
 * table, where the reader finds it by the first byte of a message. Writer and reader each have one
 * global cursor: a begin call sets it, values must then follow in index order, and the last one
 * closes it. While a product id is set, messages and descriptors are scrambled in place. One mutex
 * guards the shared state, and helpers ending in _locked expect it to be held.
 */
#include "touchctl/controller/qvprotocol_config.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/qvlog.h"
#include "base/qvrand.h"
#include "base/qvstring.h"
#include "base/qvendian.h"

namespace {

// State of the one message being written. A null query means that no value is accepted: before a
// begin, after the last value, or for a request. The buffer belongs to the caller and its capacity
// is not known here, so the caller has to provide enough room beforehand.
struct writer_t {
  const qvprotocol_query_t *query = nullptr;  // cleared once the message is complete
  uint8_t *buffer = nullptr;
  int pos = 0;
  int next = 0;
  bool request = false;
};

// State of the one message being read. The message stays in the caller's buffer, which must
// outlive the reading and any text pointers taken from it.
struct reader_t {
  const qvprotocol_query_t *query = nullptr;  // table entry, cleared after the last value
  uint8_t *message = nullptr;
  int length = 0;
  int pos = 0;
  int next = 0;
  bool set_ack = false;
};

// Not recursive: code that holds it must call the _locked helpers, since a public function would
// try to lock it again.
std::mutex g_mutex;
// -1 turns scrambling off. Product ids from 0 to 65535 turn it on, 0 included.
int32_t g_key = -1;
// Made on demand and seeded anew for each buffer, so nothing carries over from one message to the
// next.
qvrand_t *g_rand = nullptr;
qvprotocol_query_t g_table[QVPROTOCOL_MAX_QUERIES];
int g_count = 0;
writer_t g_writer;
reader_t g_reader;

// Type letter of sub-parameter index, or 0 beyond the query's types.
char type_at(const qvprotocol_query_t *query, int index) {
  // The count and the text can disagree. With a count of 3 and the types "fi", index 2 gives 0,
  // which matches no letter, so an add or read there is refused.
  if (!query || !query->types || index < 0 || index >= query->nbr_sub_params) return 0;
  size_t n = strnlen(query->types, query->nbr_sub_params);
  return static_cast<size_t>(index) < n ? query->types[index] : 0;
}

void scramble_locked(uint8_t *bytes, size_t length, uint32_t kind_seed, bool writing) {
  if (g_key < 0 || length == 0) return;
  if (!g_rand) g_rand = qvrand_create(0);
  qvrand_init(g_rand, kind_seed + static_cast<uint32_t>(g_key));
  uint32_t d = qvrand_uint_vector(g_rand);
  // The rest of the stream is seeded with the first byte in its scrambled form, which both sides
  // know. If byte 0x05 meets a low byte of 0x30, 0x35 travels: the writer takes it after the XOR,
  // the reader before. A wrong writing flag would therefore spoil everything after the first byte.
  uint8_t travelling = bytes[0];
  bytes[0] ^= static_cast<uint8_t>(d);
  if (writing) travelling = bytes[0];
  qvrand_init(g_rand, kind_seed + d + travelling);
  size_t off = 1;
  // Whole words come first, then single bytes with one draw each. For a length of 7, one word
  // covers bytes 1 to 4, and bytes 5 and 6 follow separately. Both sides must draw in this order.
  for (; off + 4 <= length; off += 4) qv_put_le32(bytes + off, qv_le32(bytes + off) ^ qvrand_uint_vector(g_rand));
  for (; off < length; ++off) bytes[off] ^= static_cast<uint8_t>(qvrand_uint_vector(g_rand));
}

// Copies a text of at most n bytes that may lack its terminator.
char *copy_text(const uint8_t *bytes, size_t n) {
  return qvstrndup(reinterpret_cast<const char *>(bytes), n);
}

void free_query_fields(qvprotocol_query_t *q) {
  free(q->description);
  free(q->name);
  free(q->types);
  free(q->sub_param_names);
  free(q->sub_param_descriptions);
  free(q->sub_params);
  // Clears the pointers so that a table slot can be filled again. The structure itself is not
  // freed, as table entries live in a static array.
  memset(q, 0, sizeof(*q));
}

// Pointers handed out by a find or a reader begin are invalid after this. The key is kept, and the
// generator is made again when next needed.
void reset_locked() {
  for (int i = 0; i < g_count; ++i) free_query_fields(&g_table[i]);
  g_count = 0;
  qvrand_destroy(g_rand);
  g_rand = nullptr;
  // Cursors may point at table entries that are gone now.
  g_writer = writer_t();
  g_reader = reader_t();
}

// Id 0 never matches. A category from 1 to 8 requires its flag bit, for example category 3 needs
// 0x04; zero or less accepts any entry, and above 8 nothing matches. Among duplicates the first
// that fits wins.
qvprotocol_query_t *find_locked(int category, uint32_t id) {
  if (id == 0) return nullptr;
  for (int i = 0; i < g_count; ++i) {
    qvprotocol_query_t *q = &g_table[i];
    if (q->id != id) continue;
    if (category > 0) {
      if (category > 8 || !(q->flags & (1u << (category - 1)))) continue;
    }
    return q;
  }
  return nullptr;
}

// Splits a copy of text at any of the given separators and returns a copy of
// field `wanted`, or null when it is missing, empty or marked empty.
char *field_copy(const char *text, int wanted, bool vector_sep) {
  if (!text || wanted < 0) return nullptr;
  const char *start = text;
  int field = 0;
  for (const char *p = text;; ++p) {
    bool sep = *p == QVPROTOCOL_FIELD_SEP || (vector_sep && *p == QVPROTOCOL_VECTOR_SEP);
    if (*p == '\0' || sep) {
      if (field == wanted) {
        size_t len = static_cast<size_t>(p - start);
        // Only the first character is compared with the empty mark, so a longer field that starts
        // with it also counts as empty. Otherwise the caller gets its own copy to free.
        if (len == 0 || *start == QVPROTOCOL_FIELD_EMPTY) return nullptr;
        return qvstrndup(start, len);
      }
      if (*p == '\0') return nullptr;
      ++field;
      start = p + 1;
    }
  }
}

// Writer: true when an add of `type` at `index` fits the current message.
bool writer_accepts(int index, char type) {
  // A value of the wrong type or out of turn is ignored without a message and the cursor stays
  // put, so the right value can still follow.
  return g_writer.query && !g_writer.request && index == g_writer.next &&
         type_at(g_writer.query, index) == type;
}

void writer_advance(int index) {
  g_writer.next = index + 1;
  // Scrambling has to wait for the last value because it covers the message from its first byte to
  // pos. Position and buffer stay set, so the size can still be asked for.
  if (index == g_writer.query->nbr_sub_params - 1) {
    scramble_locked(g_writer.buffer, static_cast<size_t>(g_writer.pos), QVPROTOCOL_SEED_MESSAGE, true);
    g_writer.query = nullptr;
  }
}

// Reader: true when a value of `size` bytes of `type` at `index` can be read.
bool reader_accepts(int index, char type, int size) {
  // A zero status byte means the message carries no readable values, and neither does a set
  // acknowledgement. The length test comes before message[1] is touched. With length 6 and pos 2,
  // an int fits but a vector does not.
  const reader_t &r = g_reader;
  return r.query && !r.set_ack && r.length >= 2 && r.length - r.pos >= size && r.message[1] != 0 &&
         index == r.next && type_at(r.query, index) == type;
}

void reader_advance(int index) {
  g_reader.next = index + 1;
  if (index == g_reader.query->nbr_sub_params - 1) g_reader.query = nullptr;
}

}  // namespace

// --- scrambling -------------------------------------------------------------

void qvprotocol_scramble(uint8_t *bytes, size_t length, uint32_t kind_seed, int writing) {
  QV_ASSERT(bytes != nullptr || length == 0);
  std::lock_guard<std::mutex> lock(g_mutex);
  scramble_locked(bytes, length, kind_seed, writing != 0);
}

// Takes effect on the next buffer scrambled. A message begun under another key and not yet
// complete is finished with the new one.
void qvprotocol_param_set_product_id(uint16_t product_id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_key = product_id;
  if (!g_rand) g_rand = qvrand_create(0);
}

void qvprotocol_param_clear_product_id(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_key = -1;
}

int32_t qvprotocol_param_get_key(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_key;
}

// --- descriptors and the table ----------------------------------------------

qvprotocol_query_t *qvprotocol_param_q_unpack(uint8_t *bytes, int length) {
  // The caller's bytes are changed in place while a key is set, so the same buffer must not be
  // passed a second time.
  if (length < 0) return nullptr;
  QV_ASSERT(bytes != nullptr || length == 0);
  if (length != 0) qvprotocol_scramble(bytes, static_cast<size_t>(length), QVPROTOCOL_SEED_DESCRIPTOR, 0);
  return qvprotocol_param_q_unpack_v0(bytes, length);
}

// After id, version, list id and flags come five fields, each led by a length byte: description,
// name, types, sub-parameter names and their descriptions. Then follows one 9-byte range record
// per type. Everything is checked before the first allocation, so a refused descriptor leaves
// nothing to free. The caller releases the result with qvprotocol_param_free_query.
qvprotocol_query_t *qvprotocol_param_q_unpack_v0(const uint8_t *bytes, int length) {
  // The version byte comes first in every check: a descriptor of another
  // version is named as such even when it is too short for version 0.
  if (!bytes || length < 2) return nullptr;
  if (bytes[1] != 0) {
    QV_ERROR("Unsupported query version %i (0x%02x)\n", bytes[1], bytes[1]);
    return nullptr;
  }
  // Four fixed bytes and the first length byte are the least that can be parsed.
  if (length < 5) return nullptr;
  const size_t end = static_cast<size_t>(length);
  size_t pos = 0;
  // Reads one length byte and checks that the field it announces fits.
  auto take_len = [&](size_t *out, unsigned limit) {
    // Leaves pos on the first byte of the field; the caller then steps over it. A limit of 128
    // allows lengths up to 127, while 256 admits whatever a byte can hold. Comparing with end -
    // pos keeps the field inside the input.
    if (pos >= end) return false;
    unsigned n = bytes[pos++];
    if (n >= limit || n > end - pos) return false;
    *out = n;
    return true;
  };

  uint8_t id = bytes[0];
  uint8_t list_id = bytes[2];
  uint8_t flags = bytes[3];
  pos = 4;
  size_t d = 0, n = 0, c = 0, s = 0, t = 0;
  if (!take_len(&d, 128)) return nullptr;
  size_t desc_at = pos;
  pos += d;
  if (!take_len(&n, 256)) return nullptr;
  size_t name_at = pos;
  pos += n;
  if (!take_len(&c, 128)) return nullptr;
  size_t types_at = pos;
  pos += c;
  if (!take_len(&s, 128)) return nullptr;
  size_t names_at = pos;
  pos += s;
  if (!take_len(&t, 128)) return nullptr;
  size_t descs_at = pos;
  pos += t;
  // Two types need 18 bytes here. Further bytes after the records are accepted and ignored.
  if (c * 9 > end - pos) return nullptr;

  auto *q = static_cast<qvprotocol_query_t *>(QV_CALLOC(1, sizeof(qvprotocol_query_t)));
  q->reserved = 0;
  q->flags = flags;
  q->id = id;
  q->list_id = list_id;
  q->description = copy_text(bytes + desc_at, d);
  q->name = copy_text(bytes + name_at, n);
  q->nbr_sub_params = static_cast<uint8_t>(c);
  // Room for every letter, so a letter index below the count stays inside.
  q->types = static_cast<char *>(QV_CALLOC(c + 1, 1));
  // Copying stops at a zero byte among the letters, and the later places stay 0. The count is not
  // reduced, so those places have no usable type.
  memcpy(q->types, bytes + types_at, strnlen(reinterpret_cast<const char *>(bytes + types_at), c));
  q->sub_param_names = s ? copy_text(bytes + names_at, s) : nullptr;
  q->sub_param_descriptions = t ? copy_text(bytes + descs_at, t) : nullptr;
  q->sub_params = static_cast<qvprotocol_sub_param_t *>(QV_CALLOC(c ? c : 1, sizeof(qvprotocol_sub_param_t)));
  for (size_t i = 0; i < c; ++i) {
    // Byte 0 is the range flag, bytes 1 to 4 the minimum and 5 to 8 the maximum, low byte first.
    // Record 1 starts 9 bytes after pos, with its minimum at 10 and its maximum at 14.
    const uint8_t *r = bytes + pos + i * 9;
    q->sub_params[i].has_range = r[0] != 0;
    q->sub_params[i].min = static_cast<int32_t>(qv_le32(r + 1));
    q->sub_params[i].max = static_cast<int32_t>(qv_le32(r + 5));
  }
  return q;
}

// For descriptors made by unpacking only. An entry found in the table is not a heap block of its
// own and must not be passed here.
void qvprotocol_param_free_query(qvprotocol_query_t *query) {
  if (!query) return;
  free_query_fields(query);
  free(query);
}

// Copies the texts and ranges, so the caller keeps its descriptor and may free it at once. Ids are
// not compared with existing entries. A full table gives -1 and stays unchanged.
int qvprotocol_param_add_query(const qvprotocol_query_t *query) {
  QV_ASSERT(query != nullptr);
  QV_ASSERT(query->sub_params != nullptr || query->nbr_sub_params == 0);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_count >= QVPROTOCOL_MAX_QUERIES) {
    QV_ERROR("Cannot add more queries %i\n", QVPROTOCOL_MAX_QUERIES);
    return -1;
  }
  qvprotocol_query_t *e = &g_table[g_count];
  const size_t c = query->nbr_sub_params;
  e->reserved = query->reserved;
  e->flags = query->flags;
  e->id = query->id;
  e->list_id = query->list_id;
  e->description = query->description ? qvstrndup(query->description, QVPROTOCOL_MAX_TEXT) : nullptr;
  e->name = query->name ? qvstrndup(query->name, QVPROTOCOL_MAX_TEXT) : nullptr;
  e->nbr_sub_params = query->nbr_sub_params;
  e->types = static_cast<char *>(QV_CALLOC(c + 1, 1));
  if (query->types) memcpy(e->types, query->types, strnlen(query->types, c));
  e->sub_param_names = query->sub_param_names ? qvstrndup(query->sub_param_names, QVPROTOCOL_MAX_TEXT) : nullptr;
  e->sub_param_descriptions =
      query->sub_param_descriptions ? qvstrndup(query->sub_param_descriptions, QVPROTOCOL_MAX_TEXT) : nullptr;
  e->sub_params = static_cast<qvprotocol_sub_param_t *>(QV_CALLOC(c ? c : 1, sizeof(qvprotocol_sub_param_t)));
  if (c) memcpy(e->sub_params, query->sub_params, c * sizeof(qvprotocol_sub_param_t));
  ++g_count;
  return 0;
}

// The pointer leads into the table and is used after the lock is released. It holds until the next
// reset.
qvprotocol_query_t *qvprotocol_param_find_query(int category, uint32_t id) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return find_locked(category, id);
}

int qvprotocol_param_get_nbr_queries(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_count;
}

void qvprotocol_param_reset(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  reset_locked();
}

void qvprotocol_config_exit(void) { qvprotocol_param_reset(); }

// Splits at the field separator only, so the two part names of a vector come back as one text.
char *qvprotocol_param_get_sub_name(const qvprotocol_query_t *query, const char *text, int index) {
  return field_copy(text, index, false);
}

char *qvprotocol_param_get_vector_part_name(const qvprotocol_query_t *query, const char *text,
                                            int index, int first) {
  if (!query || !text || index < 0) return nullptr;
  int limit = index < query->nbr_sub_params ? index : query->nbr_sub_params;
  int field = 0;
  // Each earlier vector takes up two fields. For the types "vfv" and index 2 the sum is 2 + 1 = 3,
  // so the parts are fields 3 and 4.
  for (int i = 0; i < limit; ++i) field += type_at(query, i) == 'v' ? 2 : 1;
  return field_copy(text, first ? field : field + 1, true);
}

// --- writer cursor ------------------------------------------------------------

void qvprotocol_param_w_begin(const qvprotocol_query_t *query, uint8_t *buffer, int request,
                              uint8_t status) {
  QV_ASSERT(query != nullptr);
  QV_ASSERT(buffer != nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_writer = writer_t();
  g_writer.buffer = buffer;
  buffer[0] = static_cast<uint8_t>(query->id);
  // A request is the id byte alone, without a status. It is scrambled at once because no value
  // will follow to complete it, and the query is left null so that adds are refused.
  if (request) {
    g_writer.request = true;
    g_writer.pos = 1;
    scramble_locked(buffer, 1, QVPROTOCOL_SEED_MESSAGE, true);
    return;
  }
  buffer[1] = status;
  g_writer.pos = 2;
  // The descriptor is not copied, so it must stay valid until the last value has been added.
  g_writer.query = query;
}

void qvprotocol_param_w_add_float(int index, float value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!writer_accepts(index, 'f')) return;
  uint32_t bits;
  // Copies the bit pattern, so the float travels unconverted as a little-endian word.
  memcpy(&bits, &value, sizeof(bits));
  qv_put_le32(g_writer.buffer + g_writer.pos, bits);
  g_writer.pos += 4;
  writer_advance(index);
}

void qvprotocol_param_w_add_int(int index, int32_t value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!writer_accepts(index, 'i')) return;
  qv_put_le32(g_writer.buffer + g_writer.pos, static_cast<uint32_t>(value));
  g_writer.pos += 4;
  writer_advance(index);
}

void qvprotocol_param_w_add_str(int index, const char *text, int length) {
  QV_ASSERT(length >= 0);
  QV_ASSERT(text != nullptr || length == 0);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!writer_accepts(index, 's')) return;
  // The text is cut at the maximum and stored after its length byte, without a terminator: "abc"
  // becomes 03 61 62 63.
  int n = length > QVPROTOCOL_MAX_STR ? QVPROTOCOL_MAX_STR : length;
  g_writer.buffer[g_writer.pos++] = static_cast<uint8_t>(n);
  if (n) memcpy(g_writer.buffer + g_writer.pos, text, static_cast<size_t>(n));
  g_writer.pos += n;
  writer_advance(index);
}

// Both numbers form one sub-parameter: pos moves by 8, the index by one.
void qvprotocol_param_w_add_vector(int index, int32_t first, int32_t second) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!writer_accepts(index, 'v')) return;
  qv_put_le32(g_writer.buffer + g_writer.pos, static_cast<uint32_t>(first));
  qv_put_le32(g_writer.buffer + g_writer.pos + 4, static_cast<uint32_t>(second));
  g_writer.pos += 8;
  writer_advance(index);
}

// The value is 1 for a request and 2 right after a normal begin. It is the full message size only
// once the last value has been accepted.
int qvprotocol_param_w_get_size(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_writer.pos;
}

// Gives the room a buffer needs for the longest possible texts. For "fsv" that is 2 + 4 + 1 + 8 =
// 15 plus the maximum text length. An unknown or missing type letter gives 0, which must not be
// used as a buffer size.
int qvprotocol_param_w_get_max_size(const qvprotocol_query_t *query) {
  QV_ASSERT(query != nullptr);
  int size = 2;
  for (int i = 0; i < query->nbr_sub_params; ++i) {
    char type = type_at(query, i);
    switch (type) {
      case 'f':
      case 'i':
        size += 4;
        break;
      case 's':
        size += 1 + QVPROTOCOL_MAX_STR;
        break;
      case 'v':
        size += 8;
        break;
      default:
        QV_ERROR("Unsupported sub param type '%c'\n", type);
        return 0;
    }
  }
  return size;
}

// Leaves the writer cursor alone, so a message in progress is not disturbed. It uses the request
// seed, unlike the request form of qvprotocol_param_w_begin, which uses the message seed.
int qvprotocol_param_w_id_request(const qvprotocol_query_t *query, uint8_t *buffer) {
  QV_ASSERT(query != nullptr);
  QV_ASSERT(buffer != nullptr);
  std::lock_guard<std::mutex> lock(g_mutex);
  buffer[0] = static_cast<uint8_t>(query->id);
  scramble_locked(buffer, 1, QVPROTOCOL_SEED_REQUEST, true);
  return 1;
}

// --- reader cursor ------------------------------------------------------------

qvprotocol_query_t *qvprotocol_param_r_begin(uint8_t *message, int length, int set_ack) {
  QV_ASSERT(message != nullptr || length <= 0);
  std::lock_guard<std::mutex> lock(g_mutex);
  // The former message is dropped first, even when the new one turns out to be empty.
  g_reader = reader_t();
  g_reader.set_ack = set_ack != 0;
  if (length <= 0) return nullptr;  // nothing to name a query
  g_reader.message = message;
  g_reader.length = length;
  g_reader.pos = 2;
  // Unscrambles the caller's buffer in place, so a message may be begun only once. The seed must
  // be the one its sender used, hence the choice by set_ack.
  scramble_locked(message, static_cast<size_t>(length),
                  g_reader.set_ack ? QVPROTOCOL_SEED_REQUEST : QVPROTOCOL_SEED_MESSAGE, false);
  // For an unknown id the query is null and the value getters deliver zero or null, but the status
  // can still be read.
  qvprotocol_query_t *q = find_locked(0, message[0]);
  g_reader.query = q;
  return q;
}

bool qvprotocol_param_r_get_status(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // A message too short for a status byte counts as success for a set acknowledgement and as
  // failure otherwise.
  if (g_reader.length < 2) return g_reader.set_ack;
  return g_reader.message[1] != 0;
}

// The result is cleared first, so a refused read gives 0. The caller cannot tell that from a real
// zero, and the cursor stays where it was.
void qvprotocol_param_r_get_float(int index, float *out) {
  QV_ASSERT(out != nullptr);
  *out = 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!reader_accepts(index, 'f', 4)) return;
  uint32_t bits = qv_le32(g_reader.message + g_reader.pos);
  memcpy(out, &bits, sizeof(bits));
  g_reader.pos += 4;
  reader_advance(index);
}

void qvprotocol_param_r_get_int(int index, int32_t *out) {
  QV_ASSERT(out != nullptr);
  *out = 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!reader_accepts(index, 'i', 4)) return;
  *out = static_cast<int32_t>(qv_le32(g_reader.message + g_reader.pos));
  g_reader.pos += 4;
  reader_advance(index);
}

void qvprotocol_param_r_get_vector(int index, int32_t out[2]) {
  QV_ASSERT(out != nullptr);
  out[0] = 0;
  out[1] = 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Needs all 8 bytes; with fewer left, neither part is read and both stay 0.
  if (!reader_accepts(index, 'v', 8)) return;
  out[0] = static_cast<int32_t>(qv_le32(g_reader.message + g_reader.pos));
  out[1] = static_cast<int32_t>(qv_le32(g_reader.message + g_reader.pos + 4));
  g_reader.pos += 8;
  reader_advance(index);
}

// The text points into the message and has no terminator, so the returned length must be used with
// it. An empty text gives 0 with a pointer set, while a refused read gives 0 with null.
int qvprotocol_param_r_get_str(int index, char **out) {
  QV_ASSERT(out != nullptr);
  *out = nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!reader_accepts(index, 's', 1)) return 0;
  int n = g_reader.message[g_reader.pos++];
  // The announced length is checked against what is left. With a message of 6 bytes and pos at 3
  // after the length byte, a length of 4 is refused.
  if (n > g_reader.length - g_reader.pos) return 0;
  *out = reinterpret_cast<char *>(g_reader.message + g_reader.pos);
  g_reader.pos += n;
  reader_advance(index);
  return n;
}
