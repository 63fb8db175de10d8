// Commands of the touch-controller driver once a controller is open: the
// scan-controller settings ("SCMD"), the integration-time optimisation state
// ("IOPT"), the controller's geometry text ("DLGD"), frame acquisition
// ("ATFR"/"ATFP", "SARG", "STOP"), HID-style reports ("HIDR"), and the
// parameter protocol carried by "QVPS"/"QVPG": device-described queries,
// parameter values, soft keys.
//
// The parameter exchange uses one process-wide 260-byte buffer, and the query
// table, scrambling key and message cursors of qvprotocol_config are
// process-wide too: parameter exchanges run on one thread at a time in the
// process.
#pragma once

#include <cstdint>

#include "touchctl/controller/qvasic_driver.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_soft_keys.h"
#include "touchctl/types/qvtypes_testlimits.h"

// Size of the parameter exchange buffer and the payload offsets in it.
#define QVASIC_PARAM_BUFFER_SIZE 260
#define QVASIC_PARAM_REQUEST_OFFSET 7
#define QVASIC_PARAM_ANSWER_OFFSET 8
// Echo of a parameter command the controller does not support.
#define QVASIC_PARAM_UNSUPPORTED 0xEE

// Scan-controller command words of the settings.
#define QVASIC_SCMD_INTEGRATION 5
#define QVASIC_SCMD_DC_CANCEL 11
#define QVASIC_SCMD_EDAC 12
#define QVASIC_SCMD_FIXED_GAIN 13

// Sets the number of scan controllers from the geometry: 1 + the largest
// scan-controller index of its detectors (0 without detectors). false for a
// null geometry ("No geometry available") or an index above 254.
bool qvasic_driver_use_geometry(qvasic_driver_t *driver, const qvtypes_geometry_t *geometry);
uint8_t qvasic_driver_get_nbr_scan_controllers(const qvasic_driver_t *driver);

// One settings exchange per scan controller: "SCMD", index, command word and
// value; the controller answers "ACK!", the command word and a response of
// 0. setting names the setting in the line printed for another response
// ("Unexpected <setting> response ..."). true when every scan controller
// accepted it (also when there are none).
bool qvasic_driver_scmd(qvasic_driver_t *driver, uint32_t command, uint32_t value, const char *setting);
bool qvasic_driver_set_dc_cancel(qvasic_driver_t *driver, uint8_t on);
bool qvasic_driver_set_edac(qvasic_driver_t *driver, uint32_t value);
// The gain goes into each of the eight nibbles (gain 6: 0x66666666).
bool qvasic_driver_set_fixed_gain(qvasic_driver_t *driver, uint32_t gain);
bool qvasic_driver_set_integration(qvasic_driver_t *driver, uint32_t value);

// Integration-time optimisation state: optimised flag and three further bytes.
typedef struct {
  uint8_t optimised;
  uint8_t bytes[3];
} qvasic_intt_optim_t;
// Asks "IOPT" (not in download mode 1). optimised is 0 when nothing could be read.
void qvasic_driver_get_intt_optim(qvasic_driver_t *driver, qvasic_intt_optim_t *intt_optim);

// Largest geometry text accepted from "DLGD".
#define QVASIC_MAX_GEOMETRY_TEXT (16u * 1024u * 1024u)
// Reads the controller's geometry description: *text becomes a new
// NUL-terminated text (free()). false for an empty or refused answer.
bool qvasic_driver_read_internal_geometry(qvasic_driver_t *driver, char **text);

// Sends "SARG" and the argument word as eight lower-case hex digits.
bool qvasic_driver_set_args(qvasic_driver_t *driver, uint32_t args);
// Starts frame acquisition ("ATFR" in download mode 1, else "ATFP").
bool qvasic_driver_send_atf(qvasic_driver_t *driver);
// Sends "HIDR" and a report of at most 64 bytes in one transfer.
bool qvasic_driver_send_hid_report(qvasic_driver_t *driver, const uint8_t *report, uint32_t report_size);

// The process-wide parameter exchange buffer (QVASIC_PARAM_BUFFER_SIZE bytes).
uint8_t *qvasic_driver_param_buffer(void);
// One parameter exchange: "QVPS" with the command and value (the caller put
// the payload at QVASIC_PARAM_REQUEST_OFFSET), "QVPG", and the 260-byte
// answer into the same buffer. 0, or -1 after printing why.
int __qvprotocol_txrx(qvasic_driver_t *driver, uint8_t command, uint16_t value);
// Length of the answer payload in the buffer, cut to what the buffer holds.
int qvasic_driver_param_answer_length(void);

// Forms of a parameter value.
typedef enum {
  QVASIC_PARAM_FLAG = 0,         // integer sub-parameter 0, nonzero
  QVASIC_PARAM_BYTE = 1,         // its low 8 bits
  QVASIC_PARAM_VECTOR = 2,       // vector sub-parameter 0
  QVASIC_PARAM_TWO_VECTORS = 3,  // vector sub-parameters 0 and 1
} qvasic_param_form_t;

typedef struct {
  uint8_t valid;  // the answer's status
  uint8_t value;  // flag or byte forms
  qvtypes_param_vector_t vectors[2];
} qvasic_param_t;

// The form the driver reads a known query id in (table of the controller's
// parameters), or -1. Ids 8 and 9 are the soft keys.
int qvasic_driver_param_form(uint32_t query_id);
// Reads a parameter value (command 6). The result is all zero and invalid
// when the query is not in the table or the exchange fails.
void qvasic_driver_get_param(qvasic_driver_t *driver, uint32_t query_id, qvasic_param_form_t form,
                             qvasic_param_t *result);

// Reads the device-described queries into the query table (which is emptied
// first, so a table always describes the last controller read). Keys the
// scrambling with the driver's product id, falling back to product id 42 when
// a descriptor does not unpack. true when the controller supports the query
// protocol, whatever number of descriptors could be read.
bool qvasic_driver_get_qvprotocol_queries(qvasic_driver_t *driver);
// One descriptor, fetched in parts (command 15). A new buffer (free()) with
// *length bytes, or null.
uint8_t *__qvprotocol_query_get_query(qvasic_driver_t *driver, uint8_t index, int *length);

typedef struct {
  uint8_t valid;
  qvtypes_soft_keys_t keys;
} qvasic_soft_keys_t;
// Reads the soft keys (query 8 for the count, query 9 once per key).
void qvasic_driver_get_soft_keys(qvasic_driver_t *driver, qvasic_soft_keys_t *soft_keys);
// Resets the test limits; nothing is asked of the controller.
void qvasic_driver_get_testlimits(qvasic_driver_t *driver, qvtypes_testlimits_t *limits);
