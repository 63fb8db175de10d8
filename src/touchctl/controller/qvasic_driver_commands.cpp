// Commands of the touch-controller driver once the controller is open (see
// qvasic_driver_commands.h).
#include "touchctl/controller/qvasic_driver_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "touchctl/controller/qvasic_driver_internal.h"
#include "touchctl/usb/qvlink.h"
#include "base/qvlog.h"
#include "touchctl/controller/qvprotocol_config.h"

// Sends settings, acquisition and parameter commands to an opened controller and checks its
// answers, using the read and write helpers of the driver. Plain commands such as "SCMD" or "DLGD"
// exchange their words directly over the pipe. Parameter commands go through __qvprotocol_txrx and
// one static buffer, where the answer overwrites the request, so a payload must be written anew
// before an exchange and an answer used before the next one. The query table has to be filled by
// qvasic_driver_get_qvprotocol_queries before parameter values or soft keys can be read, because
// both look up their query there and give an invalid result without it.
#define VALID_POINTER(p) ((p) != NULL)

namespace {

// The parameter exchange buffer, shared by all drivers.
uint8_t g_param[QVASIC_PARAM_BUFFER_SIZE];

// Largest answer payload the buffer holds.
constexpr int kMaxAnswerPayload = QVASIC_PARAM_BUFFER_SIZE - QVASIC_PARAM_ANSWER_OFFSET;
// Largest number of parts of one descriptor (the part number is 8 bits).
constexpr int kMaxDescriptorParts = 256;
// Product id whose scrambling is tried when a descriptor does not unpack.
constexpr uint16_t kRecoveryProductId = 42;

// qvasic_driver_param_form gives -1 for these two ids, since soft keys span several sub-parameters
// and are read by qvasic_driver_get_soft_keys instead.
constexpr uint8_t kSoftKeyCountQuery = 8;
constexpr uint8_t kSoftKeyQuery = 9;

// Writes byte by byte with shifts, so the wire order is little-endian whatever the host's order:
// 0x12345678 becomes 78 56 34 12. It also works at unaligned addresses such as the request payload
// at offset 7.
void put_u32(uint8_t *p, uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// The casts before the shifts matter: a plain uint8_t promotes to signed int, and a top byte of
// 0x80 or more shifted by 24 would reach the sign bit.
uint32_t get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Both pointers lead into the same buffer one byte apart (7 for requests, 8 for answers), so
// writing a request destroys the previous answer.
uint8_t *answer() { return g_param + QVASIC_PARAM_ANSWER_OFFSET; }
uint8_t *request() { return g_param + QVASIC_PARAM_REQUEST_OFFSET; }

// Leaves *out untouched when the read fails, so callers that test the value afterwards must look
// at the result first.
bool read_u32(qvasic_driver_t *driver, uint32_t *out) {
  uint8_t b[4];
  if (!qvasic_driver_read(driver, b, 4)) return false;
  *out = get_u32(b);
  return true;
}

// Reads bytes until EOT (a failed read ends the wait), then the "ACK!".
bool read_eot_ack(qvasic_driver_t *driver) {
  uint8_t byte = 0;
  for (uint32_t n = 0; n < QVASIC_DRIVER_PROGRESS_LIMIT_BYTES; ++n) {
    // Neither a failed read nor reaching the byte limit returns false here. Both fall through to
    // the acknowledgement read, which alone decides the result.
    if (!qvasic_driver_read(driver, &byte, 1)) break;
    if (byte == QVASIC_EOT) break;
  }
  return qvasic_driver_read_ack(driver);
}

// Sends the one-byte get request of the query (command 6) and starts reading
// the answer. Returns the table query named by the answer, or null.
qvprotocol_query_t *request_param(qvasic_driver_t *driver, const qvprotocol_query_t *query) {
  // The request is written straight into the shared buffer's payload area, and its length n
  // travels as the value of the exchange. On success the parser is left positioned on the answer,
  // so the qvprotocol_param_r_ calls that follow in the callers read from this answer.
  const int n = qvprotocol_param_w_id_request(query, request());
  if (__qvprotocol_txrx(driver, QVLINK_CMD_READ_PARAMETER, static_cast<uint16_t>(n)) != 0) return nullptr;
  return qvprotocol_param_r_begin(answer(), qvasic_driver_param_answer_length(), 0);
}

}  // namespace

// ------------------------------------------------------------------ settings

bool qvasic_driver_use_geometry(qvasic_driver_t *driver, const qvtypes_geometry_t *geometry) {
  QV_ASSERT(VALID_DRIVER(driver));
  if (!geometry) {
    QV_ERROR("No geometry available\n");
    return false;
  }
  // Starting at -1 makes a geometry without detectors yield 0 controllers, while a largest index
  // of 3 yields 4. The limit of 254 keeps largest + 1 within the 8-bit count.
  int32_t largest = -1;
  for (int32_t i = 0; i < geometry->nbr_detectors && geometry->detectors; ++i)
    if (geometry->detectors[i].scan_ic_id > largest) largest = geometry->detectors[i].scan_ic_id;
  if (largest > 254) {
    QV_ERROR("Scan controller index %d out of range\n", largest);
    return false;
  }
  driver->num_scan_controllers = static_cast<uint8_t>(largest + 1);
  return true;
}

uint8_t qvasic_driver_get_nbr_scan_controllers(const qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  return driver->num_scan_controllers;
}

// Addresses the controllers in index order and stops at the first failure. Those before it have
// already taken the new value and are not set back, so false can mean a partly applied setting.
// With a count of 0 nothing is sent, which is why qvasic_driver_use_geometry has to run before any
// setting.
bool qvasic_driver_scmd(qvasic_driver_t *driver, uint32_t command, uint32_t value, const char *setting) {
  QV_ASSERT(VALID_DRIVER(driver));
  for (unsigned i = 0; i < driver->num_scan_controllers; ++i) {
    uint8_t index = static_cast<uint8_t>(i);
    uint8_t word[4], arg[4];
    put_u32(word, command);
    put_u32(arg, value);
    bool ok = qvasic_driver_write_string(driver, "SCMD") && qvasic_driver_write(driver, &index, 1) &&
              qvasic_driver_write(driver, word, 4) && qvasic_driver_write(driver, arg, 4) &&
              qvasic_driver_read_ack(driver);
    uint32_t echo = 0, response = 0;
    // The assignment inside the condition clears ok when the read fails, which skips the
    // comparison and also the response read below. A wrong echo therefore prints its own line, a
    // failed read only the general one.
    if (ok && (ok = read_u32(driver, &echo)) && echo != command) {
      QV_ERROR("SCMD response command was 0x%08x, expected 0x%08x\n", echo, command);
      ok = false;
    }
    if (ok && (ok = read_u32(driver, &response)) && response != 0) {
      QV_ERROR("Unexpected %s response 0x%08x, expected 0x%08x\n", setting ? setting : "setting", response, 0u);
      ok = false;
    }
    if (!ok) {
      QV_ERROR("Failing USB read/write is part of cmd 'SCMD'\n");
      return false;
    }
  }
  return true;
}

bool qvasic_driver_set_dc_cancel(qvasic_driver_t *driver, uint8_t on) {
  return qvasic_driver_scmd(driver, QVASIC_SCMD_DC_CANCEL, on ? 1 : 0,
                            "dc cancel setting");
}

// Only the low 8 bits are sent: 0x1FF goes out as 0xFF.
bool qvasic_driver_set_edac(qvasic_driver_t *driver, uint32_t value) {
  return qvasic_driver_scmd(driver, QVASIC_SCMD_EDAC, value & 0xFF,
                            "edac setting");
}

bool qvasic_driver_set_fixed_gain(qvasic_driver_t *driver, uint32_t gain) {
  // Gains above 15 are cut to their low four bits before being repeated, so 0x12 is sent as
  // 0x22222222.
  const uint32_t nibble = gain & 0xF;
  uint32_t word = 0;
  for (int k = 0; k < 8; ++k) word |= nibble << (4 * k);
  return qvasic_driver_scmd(driver, QVASIC_SCMD_FIXED_GAIN, word,
                            "fixed gain");
}

bool qvasic_driver_set_integration(qvasic_driver_t *driver, uint32_t value) {
  return qvasic_driver_scmd(driver, QVASIC_SCMD_INTEGRATION, value & 0xFF,
                            "integration setting");
}

// Clears only the optimised flag up front. The three bytes are written solely after a complete
// answer, so on an early return they keep what the caller had in them.
void qvasic_driver_get_intt_optim(qvasic_driver_t *driver, qvasic_intt_optim_t *intt_optim) {
  QV_ASSERT(VALID_POINTER(driver));
  QV_ASSERT(VALID_POINTER(intt_optim));
  QV_ASSERT(VALID_DRIVER(driver));
  intt_optim->optimised = 0;
  if (driver->download_mode) return;
  if (!qvasic_driver_write_string(driver, "IOPT")) return;
  if (!read_eot_ack(driver)) return;
  uint32_t word = 0;
  if (!read_u32(driver, &word)) return;
  // Bit 1 is only logged; bit 0 still decides the flag. For example, 0x0A0B0C01 gives optimised 1
  // and the bytes 0x0C, 0x0B, 0x0A.
  if (word & 0x2) QV_INFO("INTT verification failed\n");
  intt_optim->optimised = word & 0x1;
  intt_optim->bytes[0] = static_cast<uint8_t>(word >> 8);
  intt_optim->bytes[1] = static_cast<uint8_t>(word >> 16);
  intt_optim->bytes[2] = static_cast<uint8_t>(word >> 24);
}

bool qvasic_driver_read_internal_geometry(qvasic_driver_t *driver, char **text) {
  QV_ASSERT(VALID_DRIVER(driver));
  QV_ASSERT(text != NULL);
  *text = nullptr;
  if (!qvasic_driver_write_string(driver, "DLGD")) return false;
  if (!qvasic_driver_read_ack(driver)) return false;
  uint32_t length = 0;
  if (!read_u32(driver, &length)) return false;
  if (length == 0) return false;
  // Checked before allocating, since the length comes from the device. The flush drops the text
  // that follows the length, which would otherwise be read as the answer to the next command.
  if (length > QVASIC_MAX_GEOMETRY_TEXT) {
    QV_ERROR("Geometry text of %u bytes is too long\n", length);
    qvasic_driver_flush(driver);
    return false;
  }
  // One byte more than the announced length, for the terminating NUL that the controller does not
  // send. The caller gets the buffer only after a full read; a short one frees it and leaves *text
  // null.
  char *buffer = static_cast<char *>(QV_MALLOC(static_cast<size_t>(length) + 1));
  if (!qvasic_driver_read(driver, reinterpret_cast<uint8_t *>(buffer), length)) {
    free(buffer);
    return false;
  }
  buffer[length] = '\0';
  *text = buffer;
  return true;
}

// ---------------------------------------------------------- frame acquisition

bool qvasic_driver_set_args(qvasic_driver_t *driver, uint32_t args) {
  QV_ASSERT(VALID_DRIVER(driver));
  // Four letters, eight hex digits and the NUL make exactly 13: args 0x1F gives "SARG0000001f". No
  // answer is read for this command.
  char word[13];
  snprintf(word, sizeof word, "SARG%08x", args);
  return qvasic_driver_write_string(driver, word);
}

bool qvasic_driver_send_atf(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  if (!qvasic_driver_write_string(driver, driver->download_mode ? "ATFR" : "ATFP")) return false;
  return qvasic_driver_read_ack(driver);
}

bool qvasic_driver_send_hid_report(qvasic_driver_t *driver, const uint8_t *report, uint32_t report_size) {
  QV_ASSERT(VALID_DRIVER(driver));
  QV_ASSERT(report_size <= 64);
  QV_ASSERT(report != NULL || report_size == 0);
  // Word and report are joined so that they leave in one write. The frame has room for 64 report
  // bytes, the bound asserted above, and only the used part is sent. As with "SARG", no
  // acknowledgement is awaited.
  uint8_t frame[4 + 64];
  memcpy(frame, "HIDR", 4);
  if (report_size) memcpy(frame + 4, report, report_size);
  if (!qvasic_driver_write(driver, frame, 4 + report_size)) {
    QV_ERROR("Write USB HID report failed (%d)\n", 0);
    return false;
  }
  return true;
}

// --------------------------------------------------------- parameter exchange

uint8_t *qvasic_driver_param_buffer(void) { return g_param; }

// Reads the 16-bit length at bytes 6 and 7 and caps it at 252, the 260 bytes less the 8 before the
// payload. Bytes 2C 01 announce 300 and return 252. Meaningful only after a successful exchange,
// because a request uses the same bytes differently.
int qvasic_driver_param_answer_length(void) {
  int n = g_param[6] | g_param[7] << 8;
  return n > kMaxAnswerPayload ? kMaxAnswerPayload : n;
}

// Fills bytes 0 to 6 and leaves the payload from byte 7 alone, so the caller must write it first.
// The callers here pass the payload's length as value, 0 when there is none. The whole buffer is
// sent either way, including leftovers of earlier exchanges behind the payload.
int __qvprotocol_txrx(qvasic_driver_t *driver, uint8_t command, uint16_t value) {
  QV_ASSERT(VALID_DRIVER(driver));
  memcpy(g_param, "QVPS", 4);
  g_param[4] = command;
  g_param[5] = static_cast<uint8_t>(value & 0xFF);
  g_param[6] = static_cast<uint8_t>(value >> 8);
  if (!qvasic_driver_write(driver, g_param, QVASIC_PARAM_BUFFER_SIZE)) {
    QV_ERROR("Write QVPS failed (%d), cmd %d\n", 0, command);
    return -1;
  }
  if (!qvasic_driver_write_string(driver, "QVPG")) return -1;
  if (!qvasic_driver_read(driver, g_param, QVASIC_PARAM_BUFFER_SIZE)) {
    QV_ERROR("Read QVPG failed (%d), cmd %i\n", 0, command);
    return -1;
  }
  if (memcmp(g_param, QVASIC_ACK, 4) != 0) {
    // Ends the text after the four received answer bytes, so that the %s below does not run on
    // through the binary rest of the buffer.
    g_param[4] = 0;
    QV_ERROR("Was expecting ACK!, found %s\n", reinterpret_cast<const char *>(g_param));
    return -1;
  }
  return 0;
}

int qvasic_driver_param_form(uint32_t query_id) {
  switch (query_id) {
    case 1:
      return QVASIC_PARAM_VECTOR;
    case 3:
      return QVASIC_PARAM_TWO_VECTORS;
    case 2:
    case 11:
    case 22:
    case 24:
    case 26:
      return QVASIC_PARAM_FLAG;
    case 4:
    case 5:
    case 6:
    case 7:
    case 12:
    case 14:
    case 15:
    case 21:
    case 23:
    case 28:
    case 29:
      return QVASIC_PARAM_BYTE;
    default:
      return -1;
  }
}

void qvasic_driver_get_param(qvasic_driver_t *driver, uint32_t query_id, qvasic_param_form_t form,
                             qvasic_param_t *result) {
  QV_ASSERT(VALID_DRIVER(driver));
  QV_ASSERT(result != NULL);
  memset(result, 0, sizeof *result);
  const qvprotocol_query_t *query = qvprotocol_param_find_query(0, query_id);
  if (!query) return;
  // Must precede the status and value reads below, which take no message argument and work on the
  // answer opened here.
  if (!request_param(driver, query)) return;
  result->valid = qvprotocol_param_r_get_status() ? 1 : 0;
  switch (form) {
    case QVASIC_PARAM_FLAG:
    case QVASIC_PARAM_BYTE: {
      int32_t v = 0;
      qvprotocol_param_r_get_int(0, &v);
      // A flag is tested on the full integer, a byte keeps the low 8 bits: a value of 256 is 1 as
      // a flag but 0 as a byte. This form is filled even when the status is invalid, unlike the
      // vectors below.
      result->value = form == QVASIC_PARAM_FLAG ? (v != 0) : static_cast<uint8_t>(v & 0xFF);
      break;
    }
    case QVASIC_PARAM_VECTOR:
    case QVASIC_PARAM_TWO_VECTORS: {
      if (!result->valid) break;
      int32_t v[2] = {0, 0};
      qvprotocol_param_r_get_vector(0, v);
      result->vectors[0].x = v[0];
      result->vectors[0].y = v[1];
      if (form == QVASIC_PARAM_TWO_VECTORS) {
        qvprotocol_param_r_get_vector(1, v);
        result->vectors[1].x = v[0];
        result->vectors[1].y = v[1];
      }
      break;
    }
  }
}

// ---------------------------------------------------------- query descriptors

namespace {

// Command 17: the device's descriptor version; false when not answered.
bool get_query_version(qvasic_driver_t *driver, int32_t *version) {
  if (__qvprotocol_txrx(driver, QVLINK_CMD_GET_QUERY_VERSION, 0) != 0) {
    QV_ERROR("Could not get query version\n");
    return false;
  }
  // An unsupported command still comes back with "ACK!", so the exchange itself succeeds and only
  // the command echo in byte 4 tells the difference.
  if (g_param[4] == QVASIC_PARAM_UNSUPPORTED) {
    QV_ERROR("Get query version is not supported\n");
    return false;
  }
  if (qvasic_driver_param_answer_length() != 4) {
    QV_ERROR("Could not get query version\n");
    return false;
  }
  *version = static_cast<int32_t>(get_u32(answer()));
  return true;
}

}  // namespace

// Each answer payload starts with a 4-byte header: total size (16 bits), part number and data size
// of this part, followed by the data. With a 252-byte payload a part holds up to 248 bytes, so a
// descriptor of 300 bytes could come as 248 and 52. A buffer is returned only when complete; any
// break frees what was gathered.
uint8_t *__qvprotocol_query_get_query(qvasic_driver_t *driver, uint8_t index, int *length) {
  QV_ASSERT(VALID_DRIVER(driver));
  QV_ASSERT(length != NULL);
  *length = 0;
  uint8_t *buffer = nullptr;
  int total = 0;
  int received = 0;
  for (int part = 0; part < kMaxDescriptorParts; ++part) {
    // Guard, index and part are written again for every part because the previous answer has
    // overwritten them.
    put_u32(request(), QVLINK_QUERY_GUARD);
    request()[4] = index;
    request()[5] = static_cast<uint8_t>(part);
    if (__qvprotocol_txrx(driver, QVLINK_CMD_GET_QUERY, 6) != 0) {
      QV_ERROR("Could not get query index %d part %d\n", index, part);
      break;
    }
    const int payload = qvasic_driver_param_answer_length();
    const uint8_t *a = answer();
    // A payload of 4 bytes or less has a header but no data, and another part number means the
    // answer does not belong to this request. Either ends the fetch without a log line here.
    if (payload <= 4 || a[2] != part) break;
    if (part == 0) {
      // The total is taken from part 0 alone and sizes the buffer; the totals repeated in later
      // parts are ignored.
      total = a[0] | a[1] << 8;
      if (total == 0) break;
      buffer = static_cast<uint8_t *>(QV_MALLOC(static_cast<size_t>(total)));
    }
    const int n = a[3];
    // The part's data must lie in the answer and within the announced total.
    if (4 + n > payload || received + n > total) {
      QV_ERROR("Query %d part %d of %d bytes does not fit (payload %d, %d of %d bytes)\n", index, part, n, payload,
               received, total);
      break;
    }
    memcpy(buffer + received, a + 4, static_cast<size_t>(n));
    received += n;
    if (received >= total) {
      *length = total;
      return buffer;
    }
  }
  free(buffer);
  return nullptr;
}

bool qvasic_driver_get_qvprotocol_queries(qvasic_driver_t *driver) {
  QV_ASSERT(VALID_DRIVER(driver));
  // A new fetch describes this controller only: drop what an earlier one read.
  qvprotocol_param_reset();
  qvprotocol_param_set_product_id(driver->product_id);
  int32_t version = -1;
  // A negative version counts as no support, the same as a failed query. From here on failures are
  // logged but the function still returns true, possibly with an empty table.
  if (!get_query_version(driver, &version) || version < 0) {
    QV_ERROR("FW does not support qvprotocol config query\n\n");
    return false;
  }
  put_u32(request(), 0);
  if (__qvprotocol_txrx(driver, QVLINK_CMD_SET_QUERY_VERSION, 4) != 0) QV_ERROR("Could not set query version\n");

  put_u32(request(), QVLINK_QUERY_GUARD);
  if (__qvprotocol_txrx(driver, QVLINK_CMD_GET_QUERY_COUNT, 4) != 0 || qvasic_driver_param_answer_length() != 4) {
    QV_ERROR("Could not get nbr queries\n");
    return true;
  }
  int32_t count = static_cast<int32_t>(get_u32(answer()));
  if (count <= 0) return true;
  if (count > QVPROTOCOL_MAX_QUERIES) {
    QV_ERROR("Device reports %d queries, reading %d\n", count, QVPROTOCOL_MAX_QUERIES);
    count = QVPROTOCOL_MAX_QUERIES;
  }
  // When the product id is already 42, a retry would use the same key, so it is ruled out from the
  // start.
  bool recovering = driver->product_id == kRecoveryProductId;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t index = static_cast<uint8_t>(i);
    int length = 0;
    uint8_t *buffer = __qvprotocol_query_get_query(driver, index, &length);
    if (!buffer) {
      QV_ERROR("Could not get buffer for query %d\n", i);
      continue;
    }
    qvprotocol_query_t *query = qvprotocol_param_q_unpack(buffer, length);
    free(buffer);
    // The switch happens at most once per fetch and stays in force: later descriptors are unpacked
    // with the recovery key, even if this retry fails. The descriptor is fetched again because its
    // first buffer has been freed.
    if (!query && !recovering) {
      QV_ERROR("Trying to recover from PID mismatch causing the previously reported error...\n");
      qvprotocol_param_set_product_id(kRecoveryProductId);
      recovering = true;
      buffer = __qvprotocol_query_get_query(driver, index, &length);
      if (!buffer) {
        QV_ERROR("Could not get buffer for (recovery) query %d\n", i);
        continue;
      }
      query = qvprotocol_param_q_unpack(buffer, length);
      free(buffer);
      if (query) QV_ERROR("Successfully recovered from PID mismatch!\n\n");
      else QV_ERROR("Recovery attempt FAILED!\n\n");
    }
    if (!query) {
      QV_ERROR("Could not unpack buffer for query %d\n", i);
      continue;
    }
    qvprotocol_param_add_query(query);
    qvprotocol_param_free_query(query);
  }
  return true;
}

// ------------------------------------------------------------------ soft keys

void qvasic_driver_get_soft_keys(qvasic_driver_t *driver, qvasic_soft_keys_t *soft_keys) {
  QV_ASSERT(VALID_DRIVER(driver));
  QV_ASSERT(soft_keys != NULL);
  soft_keys->valid = 0;
  const qvprotocol_query_t *count_query = qvprotocol_param_find_query(0, kSoftKeyCountQuery);
  if (!count_query || !request_param(driver, count_query)) {
    soft_keys->keys.nbr_keys = 0;
    return;
  }
  soft_keys->valid = qvprotocol_param_r_get_status() ? 1 : 0;
  int32_t count = 0;
  qvprotocol_param_r_get_int(0, &count);
  // Bounds the device's count on both sides before it is narrowed to 8 bits and used to index the
  // key array.
  if (count < 0) count = 0;
  if (count > QVTYPES_MAX_NBR_SOFT_KEYS) {
    QV_ERROR("Device reports %d soft keys, reading %d\n", count, QVTYPES_MAX_NBR_SOFT_KEYS);
    count = QVTYPES_MAX_NBR_SOFT_KEYS;
  }
  soft_keys->keys.nbr_keys = static_cast<uint8_t>(count);
  if (!soft_keys->valid || count == 0) return;
  const qvprotocol_query_t *key_query = qvprotocol_param_find_query(0, kSoftKeyQuery);
  if (!key_query) return;
  for (int32_t k = 0; k < count; ++k) {
    // The same request is repeated for every key, without a key number from this loop; answers are
    // stored in order of arrival.
    if (!request_param(driver, key_query)) return;
    soft_keys->valid = qvprotocol_param_r_get_status() ? 1 : 0;
    if (!soft_keys->valid) return;
    qvtypes_soft_key_t &key = soft_keys->keys.keys[k];
    // Sub-parameters 0 to 3 are integers and 4 and 5 vectors, so the index passed to each getter
    // must match the field's kind and position.
    int32_t v = 0, vec[2] = {0, 0};
    qvprotocol_param_r_get_int(0, &v);
    key.value_0 = v;
    qvprotocol_param_r_get_int(1, &v);
    key.value_1 = static_cast<uint16_t>(v);
    qvprotocol_param_r_get_int(2, &v);
    key.value_2 = static_cast<uint8_t>(v);
    qvprotocol_param_r_get_int(3, &v);
    key.value_3 = static_cast<uint8_t>(v);
    qvprotocol_param_r_get_vector(4, vec);
    key.vector_4 = {vec[0], vec[1]};
    qvprotocol_param_r_get_vector(5, vec);
    key.vector_5 = {vec[0], vec[1]};
  }
}

void qvasic_driver_get_testlimits(qvasic_driver_t *driver, qvtypes_testlimits_t *limits) {
  QV_ASSERT(VALID_DRIVER(driver));
  qvtypes_testlimits_reset(limits);
}
