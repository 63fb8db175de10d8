// Device-described parameter queries: descriptors, the query table, parameter
// messages and the scrambling of their payloads.
//
// The device describes each parameter set it stores with a query descriptor.
// Descriptors read from the device go into a process-wide query table; parameter
// values travel as short messages laid out by the descriptor's type letters
// (f float, i integer, s string, v vector of two integers). Every payload is
// scrambled with an xorshift keystream keyed by the device's product id.
//
// The table, the scrambling key and generator, and the writer and reader cursors
// are process-wide. Each call is serialised internally, but a message is built or
// read over several calls, so only one parameter exchange may run at a time in
// the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Maximum number of entries in the query table.
#define QVPROTOCOL_MAX_QUERIES 256
// Longest text kept in a table entry.
#define QVPROTOCOL_MAX_TEXT 127
// Longest string value carried in a parameter message.
#define QVPROTOCOL_MAX_STR 64

// Per-sub-parameter texts: field separator, empty-field marker, and the
// separator between the two component texts of a vector.
#define QVPROTOCOL_FIELD_SEP 0x1D
#define QVPROTOCOL_FIELD_EMPTY 0x1E
#define QVPROTOCOL_VECTOR_SEP 0x1F

// Seeds of the three keystreams (shared with the device).
#define QVPROTOCOL_SEED_REQUEST 0x6A09E667u
#define QVPROTOCOL_SEED_MESSAGE 0xBB67AE85u
#define QVPROTOCOL_SEED_DESCRIPTOR 0x3C6EF372u

// Flag bits of a query: category c tests bit c - 1.
#define QVPROTOCOL_FLAG_PRODUCTION 0x02
#define QVPROTOCOL_FLAG_CUSTOMER 0x04

typedef struct qvprotocol_sub_param_t {
  bool has_range;
  int32_t min;
  int32_t max;
} qvprotocol_sub_param_t;

typedef struct qvprotocol_query_t {
  uint8_t reserved;
  uint8_t flags;
  uint32_t id;
  uint32_t list_id;
  char *description;
  char *name;
  uint8_t nbr_sub_params;
  char *types;                   // nbr_sub_params type letters
  char *sub_param_names;         // per-sub-parameter fields, or null
  char *sub_param_descriptions;  // per-sub-parameter fields, or null
  qvprotocol_sub_param_t *sub_params;
} qvprotocol_query_t;

// --- scrambling -------------------------------------------------------------

// Scrambles (writing != 0) or descrambles (writing == 0) bytes in place with the
// keystream of kind_seed and the current key. Does nothing before a product id
// has been set.
void qvprotocol_scramble(uint8_t *bytes, size_t length, uint32_t kind_seed, int writing);

// Sets the scrambling key to the product id; creates the generator the first time.
void qvprotocol_param_set_product_id(uint16_t product_id);
// Returns the key to "no product id" (-1): payloads travel unscrambled.
void qvprotocol_param_clear_product_id(void);
// The current key: the product id, or -1 when none is set.
int32_t qvprotocol_param_get_key(void);

// --- descriptors and the table ----------------------------------------------

// Descrambles the descriptor in place (when length is not 0) and unpacks it.
// Returns a new query (free with qvprotocol_param_free_query) or null.
qvprotocol_query_t *qvprotocol_param_q_unpack(uint8_t *bytes, int length);
// Unpacks a plain version-0 descriptor; null when it is malformed or cut short.
qvprotocol_query_t *qvprotocol_param_q_unpack_v0(const uint8_t *bytes, int length);
// Frees an unpacked query with its texts and array (null is allowed).
void qvprotocol_param_free_query(qvprotocol_query_t *query);

// Copies query into the next table entry. 0 on success, -1 when the table is full.
int qvprotocol_param_add_query(const qvprotocol_query_t *query);
// The first table entry with that id (and, for category c > 0, flag bit c - 1),
// or null. Id 0 never matches.
qvprotocol_query_t *qvprotocol_param_find_query(int category, uint32_t id);
// Number of entries in the table.
int qvprotocol_param_get_nbr_queries(void);
// Empties the table and destroys the generator; the key stays.
void qvprotocol_param_reset(void);
// Same as qvprotocol_param_reset, for process exit.
void qvprotocol_config_exit(void);

// A new copy (free()) of field index of a per-sub-parameter text, or null.
char *qvprotocol_param_get_sub_name(const qvprotocol_query_t *query, const char *text, int index);
// A new copy (free()) of the first (first != 0) or second component text of
// vector sub-parameter index, or null.
char *qvprotocol_param_get_vector_part_name(const qvprotocol_query_t *query, const char *text,
                                            int index, int first);

// --- writer cursor ------------------------------------------------------------
// The buffer must hold qvprotocol_param_w_get_max_size(query) bytes.

// Starts a message for query in buffer. With request set the message is the
// scrambled id byte alone; otherwise the status byte follows and values are added.
void qvprotocol_param_w_begin(const qvprotocol_query_t *query, uint8_t *buffer, int request,
                              uint8_t status);
void qvprotocol_param_w_add_float(int index, float value);
void qvprotocol_param_w_add_int(int index, int32_t value);
// Adds a string of length bytes, cut to QVPROTOCOL_MAX_STR.
void qvprotocol_param_w_add_str(int index, const char *text, int length);
void qvprotocol_param_w_add_vector(int index, int32_t first, int32_t second);
// The message length so far.
int qvprotocol_param_w_get_size(void);
// The largest message length of query, or 0 when it has an unsupported type.
int qvprotocol_param_w_get_max_size(const qvprotocol_query_t *query);
// Writes the scrambled one-byte get request for query; returns 1.
int qvprotocol_param_w_id_request(const qvprotocol_query_t *query, uint8_t *buffer);

// --- reader cursor ------------------------------------------------------------

// Descrambles message in place and returns the table entry named by its first
// byte, or null. set_ack selects the set-acknowledge mode.
qvprotocol_query_t *qvprotocol_param_r_begin(uint8_t *message, int length, int set_ack);
// True when the status byte is nonzero; for messages under 2 bytes the mode.
bool qvprotocol_param_r_get_status(void);
void qvprotocol_param_r_get_float(int index, float *out);
void qvprotocol_param_r_get_int(int index, int32_t *out);
void qvprotocol_param_r_get_vector(int index, int32_t out[2]);
// The length of string sub-parameter index and a pointer into the message (not
// NUL-terminated), or 0 with *out null.
int qvprotocol_param_r_get_str(int index, char **out);
