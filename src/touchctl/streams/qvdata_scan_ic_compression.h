// Lossless compression of raw scan-IC frames against the previous frame of the
// same kind, as stored in scan-IC recordings.
//
// A raw frame is a 24-byte header followed by FSIZE - 24 payload bytes read as
// 16-bit little-endian samples. Header fields used here: FSIZE (low 24 bits of
// the little-endian word at byte 4), FTYPE (byte 18), the flag word (16 bits
// at byte 20; bit 8 marks a record, bit 9 the odd half of an interlaced frame).
//
// Record forms written for a frame of FSIZE bytes:
//   stored:     header with the record flag, byte 24 = 0x81, the payload;
//               FSIZE + 1 bytes.
//   compressed: header with the record flag, byte 24 = COMPRESSION_VERSION,
//               bytes 25..27 the stream length L (24-bit little-endian),
//               bytes 28..59 sixteen 16-bit codes, bytes 60..75 sixteen bytes
//               of code length * 16 + diff_bits, then the L-byte bit stream;
//               L + 76 bytes. Padding bits of the last stream byte are zero.
// Frames of FTYPE 5 (active pen) and 64 and above (meta packets) always pass
// through unchanged and never touch the references.
//
// Each sample is coded against the sample at the same position of a reference
// frame: the odd reference for FTYPE 2 with flag bit 9, the even one for all
// other frames. Both references start all zero.
//
// Reference rule, the same on the writing and the reading side: references
// grow with zero bytes and never shrink. Once a record of FSIZE bytes is
// coded or rebuilt, each reference holds at least FSIZE bytes and the whole
// frame is copied to the start of the reference of its kind; bytes beyond
// FSIZE keep what they held. A reference byte is thus the byte of the latest
// frame of its kind that reached that far, else zero, on both sides alike.
// (The reader grows its references for a record only as far as it reads
// them, and before that only for a record whose stream can hold its
// samples: a grown byte reads zero either way.)
//
// The low-level functions below are pure (they work on the caller's buffers);
// qvdata_scan_ic_compressor_t and qvdata_scan_ic_decompressor_t hold the
// per-stream state, one of each per writer and reader.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef SCAN_IC_FRAME_HEADER_SIZE
#define SCAN_IC_FRAME_HEADER_SIZE 24
#endif

#define COMPRESSION_VERSION 1
#define QVDATA_SCAN_IC_STORED_RECORD 0x81
#define QVDATA_SCAN_IC_RECORD_FLAG 0x0100u
#define QVDATA_SCAN_IC_ODD_FLAG 0x0200u
#define QVDATA_SCAN_IC_TABLE_SIZE 48
#define QVDATA_SCAN_IC_RECORD_HEADER_SIZE 76  // header, version, length, table
#define HUFFMAN_NBR_CLASSES 16
#define HUFFMAN_NBR_NODES 31

// One class of differences: class 0 is d = 0, class k (1..14) a magnitude of
// k significant bits, class 15 a magnitude of 15 or 16 bits (coded as the
// literal 16-bit sample).
struct huffman_entry_t {
  uint32_t count;      // occurrences in the frame (writer)
  uint16_t code;       // code bits, the bit read first in bit 0
  uint8_t length;      // code length in bits
  uint8_t diff_bits;   // bits after the code: k, 15 for class 15
  uint32_t mask;       // writer: 2^k - 1
  uint32_t value;      // writer: 2^(k-1), 0 for class 0
  uint32_t code_mask;  // reader: 2^length - 1
  uint32_t diff_mask;  // reader: 2^diff_bits - 1
  uint32_t sign;       // reader: 2^(diff_bits-1), 0 for class 0
};

// Header fields of a raw frame (hdr holds at least 24 bytes).
uint32_t qvdata_scan_ic_compression_fsize(const uint8_t *hdr);
uint8_t qvdata_scan_ic_compression_ftype(const uint8_t *hdr);
uint16_t qvdata_scan_ic_compression_flags(const uint8_t *hdr);
// True for FTYPE 2 with flag bit 9 set: coded against the odd reference.
bool qvdata_scan_ic_compression_is_odd(const uint8_t *hdr);
// True for frames that always pass through raw: FTYPE 5 and 64 and above.
bool qvdata_scan_ic_compression_is_raw_type(const uint8_t *hdr);
// The class of a difference d (-65535..65535).
unsigned qvdata_scan_ic_compression_class(int32_t d);

// Counts the classes of the frame's samples against reference (both hold at
// least FSIZE bytes; the payload must be even), stores each difference in
// diffs ((FSIZE - 24) / 2 entries), builds huffman_table (indexed by class)
// and returns the estimated stream length E in bytes.
uint32_t qvdata_scan_ic_compression_analyze(const uint8_t *frame, const uint8_t *reference,
                                            int32_t *diffs, huffman_entry_t *huffman_table);

// Builds codes, lengths, diff_bits and writer masks of the sixteen entries
// (indexed by class) from their counts.
void huffman_create(huffman_entry_t *huffman_table);

// Stream length in bytes for the table's counts: bits rounded up.
uint32_t huffman_estimate(const huffman_entry_t *huffman_table);

// qsort order of the stored table: count falling, equal counts by code falling.
int huffman_compare(const void *a, const void *b);

// Writes the record of an analysed frame into record (capacity at least
// FSIZE + 1): stored when estimate + 80 > FSIZE + 1, else compressed.
// Returns the record length.
uint32_t qvdata_scan_ic_compression_compress(const uint8_t *frame, const int32_t *diffs,
                                             const huffman_entry_t *huffman_table,
                                             uint32_t estimate, uint8_t *record,
                                             uint32_t record_capacity);

// Decodes the 48 stored table bytes into sixteen entries in stored order.
void qvdata_scan_ic_compression_read_table(const uint8_t *bytes, huffman_entry_t *huffman_table);

// The most samples a record's stream of payload_size bytes can hold with the
// table (stored order): each sample takes at least the bits of the shortest
// code with its field, and the plain reading starts a sample only within the
// stream's bytes. UINT32_MAX for a table with a code and field of no bits.
// A record of more samples is refused before anything is sized for them.
uint32_t qvdata_scan_ic_compression_samples_within(const huffman_entry_t *huffman_table, uint32_t payload_size);

// Rebuilds the payload of frame (its header already in frame[0..23], room for
// FSIZE bytes) from the payload_size-byte stream against reference (FSIZE
// bytes; for a stream that cannot hold the frame's samples, enough for the
// samples it can: 24 + 2 * qvdata_scan_ic_compression_samples_within bytes).
// stream must hold payload_size + 4 readable bytes. False, with the check's
// line printed, when the stream runs out or a sample leaves 0..65535.
bool qvdata_scan_ic_compression_decompress(const huffman_entry_t *huffman_table,
                                           const uint8_t *stream, uint32_t payload_size,
                                           const uint8_t *reference, uint8_t *frame);

// ---- Decoding in two steps ----
//
// qvdata_scan_ic_compression_decompress works in two steps that callers may
// also take apart, to decode several records side by side: the stream is
// decoded into the samples' differences (needs only the record; prints
// nothing; safe on any thread for distinct objects), then the differences are
// added to the reference frame, in stream order. A record that fails either
// step must go through qvdata_scan_ic_compression_decompress, which reports it.

// The widest decode table: 2^11 entries of 2 bytes, built in a few hundred
// instructions; longer codes (rare, as their length says) are searched for.
#define QVDATA_SCAN_IC_MAX_TABLE_BITS 11

typedef struct qvdata_scan_ic_differences qvdata_scan_ic_differences_t;

qvdata_scan_ic_differences_t *qvdata_scan_ic_differences_create(void);
void qvdata_scan_ic_differences_destroy(qvdata_scan_ic_differences_t *d);

// Decodes the differences of nbr_samples samples from the payload_size-byte
// stream (payload_size + 4 readable bytes) with the table in stored order.
// Decodes nothing, and sizes nothing for the samples, for a stream that cannot
// hold them (qvdata_scan_ic_compression_samples_within) or a table that is not
// a complete prefix code (no writer makes one): such a record is left to
// qvdata_scan_ic_compression_decompress.
void qvdata_scan_ic_differences_decode(qvdata_scan_ic_differences_t *d,
                                       const huffman_entry_t *huffman_table, const uint8_t *stream,
                                       uint32_t payload_size, uint32_t nbr_samples);

// Bytes the differences hold for the samples of a record. They are sized for
// each record decoded and given back when far larger than it needs.
size_t qvdata_scan_ic_differences_scratch_bytes(const qvdata_scan_ic_differences_t *d);

// With true, decoding uses only instructions that every x86-64 processor has
// instead of the faster ones this processor may have (BMI2, AVX2); false, the
// default, goes back. The results are the same: for tests of both ways.
void qvdata_scan_ic_compression_use_baseline(bool baseline);

// Writes the payload of frame (its header in place, FSIZE covering the
// decoded samples) from reference plus the differences. False, without a
// message, when the stream ran out or a sample leaves 0..65535; the frame is
// then written only in part.
bool qvdata_scan_ic_differences_apply(const qvdata_scan_ic_differences_t *d, const uint8_t *reference,
                                      uint8_t *frame);

// ---- Per-stream state ----

typedef struct qvdata_scan_ic_compressor qvdata_scan_ic_compressor_t;
typedef struct qvdata_scan_ic_decompressor qvdata_scan_ic_decompressor_t;

qvdata_scan_ic_compressor_t *qvdata_scan_ic_compressor_create(void);
void qvdata_scan_ic_compressor_destroy(qvdata_scan_ic_compressor_t *c);

// Codes one raw frame (FSIZE >= 24 bytes) for the stream. With compress != 1,
// or for FTYPE 5 and 64 and above, *out is the frame itself (FSIZE bytes).
// Otherwise the frame becomes the reference of its kind and *out points to
// the stored or compressed record in the compressor's buffer, valid until the
// next call. Returns the number of bytes at *out.
uint32_t qvdata_scan_ic_compressor_encode(qvdata_scan_ic_compressor_t *c, const uint8_t *frame,
                                          int compress, const uint8_t **out);

// Reads size bytes into buffer; false on failure or end of data.
typedef bool (*qvdata_scan_ic_read_fn)(void *user, void *buffer, size_t size);

// Differences decoded elsewhere for the compressed record being read (see
// qvdata_scan_ic_read_ahead.h): take gets the record's first
// QVDATA_SCAN_IC_RECORD_HEADER_SIZE bytes and its stream and returns the
// differences decoded from exactly these bytes, or null; each non-null result
// is handed back with done once the record is rebuilt.
typedef const qvdata_scan_ic_differences_t *(*qvdata_scan_ic_ahead_take_fn)(void *user, const uint8_t *head,
                                                                              const uint8_t *stream,
                                                                              uint32_t payload_size);
typedef void (*qvdata_scan_ic_ahead_done_fn)(void *user);

qvdata_scan_ic_decompressor_t *qvdata_scan_ic_decompressor_create(void);
void qvdata_scan_ic_decompressor_destroy(qvdata_scan_ic_decompressor_t *d);

// Bytes held for reading with the decompressor on the calling thread: its
// references and stream buffer, and the thread's differences that
// qvdata_scan_ic_compression_decompress decodes into. The references grow
// with the largest frame rebuilt (they keep what it left beyond a shorter
// frame); the rest follows the records read.
size_t qvdata_scan_ic_decompressor_bytes(const qvdata_scan_ic_decompressor_t *d);

// Lets the decompressor take differences decoded ahead for its records
// (null take: it decodes every record itself, the default).
void qvdata_scan_ic_decompressor_set_ahead(qvdata_scan_ic_decompressor_t *d, qvdata_scan_ic_ahead_take_fn take,
                                           qvdata_scan_ic_ahead_done_fn done, void *user);

// Reads the rest of a record whose 24-byte header (record flag set) is
// already in frame and rebuilds the frame in place (frame has room for
// frame_capacity bytes). On success the record flag is cleared, the frame
// becomes the reference of its kind and true is returned. A failed read, an
// FSIZE below 24 or above frame_capacity, or a damaged record returns false.
bool qvdata_scan_ic_decompressor_read_record(qvdata_scan_ic_decompressor_t *d, uint8_t *frame,
                                             uint32_t frame_capacity, qvdata_scan_ic_read_fn read,
                                             void *user);

// Decodes one item of a scan-IC frame sequence from memory: a raw frame
// (no record flag, or FTYPE 5 or 64 and above) is copied, a record is
// rebuilt. Returns the number of bytes used from data, or -1 when the data
// is truncated, the frame does not fit frame_capacity, or the record is damaged.
long qvdata_scan_ic_decompressor_decode(qvdata_scan_ic_decompressor_t *d, const uint8_t *data,
                                        size_t size, uint8_t *frame, uint32_t frame_capacity);
