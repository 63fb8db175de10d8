// Decoding the compressed records of a scan-IC recording ahead of its reader,
// on worker threads.
//
// Each compressed record carries its own table and bit stream, so its
// differences can be decoded long before the reader gets to it; only adding
// them to the reference frame must wait for the records before it. The
// workers follow the file with positional reads of their own (the reader's
// file offset is left alone), find the compressed records item by item and
// decode them into differences, a few records ahead. The reader, having read
// a record itself, takes the differences decoded for exactly those bytes, or
// decodes the record itself when there are none.
//
// The workers print nothing and change nothing the reader sees: what they
// cannot follow (a damaged item, the end of the file) they leave to the
// reader, which reads, checks and reports every item as it always does. A
// reader whose record is not where the workers expected it (a file changed
// under them) makes them start again after that record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "touchctl/streams/qvdata_scan_ic_compression.h"

typedef struct qvdata_scan_ic_read_ahead qvdata_scan_ic_read_ahead_t;

// Starts nbr_workers (1 or more) threads that read fd, a regular file, from
// offset on. fd must stay open until the read-ahead is destroyed.
qvdata_scan_ic_read_ahead_t *qvdata_scan_ic_read_ahead_create(int fd, uint64_t offset, int nbr_workers);

// Reads up to size bytes of fd at offset into buffer; returns the number
// read, short only at the end of the file or on an error.
typedef size_t (*qvdata_scan_ic_read_ahead_read_fn)(void *user, int fd, uint64_t offset, uint8_t *buffer,
                                                     size_t size);

// As qvdata_scan_ic_read_ahead_create, with every file read of the workers
// made through read (given user): for tests, which hold a read back or see
// where the workers read.
qvdata_scan_ic_read_ahead_t *qvdata_scan_ic_read_ahead_create_reading(int fd, uint64_t offset, int nbr_workers,
                                                                      qvdata_scan_ic_read_ahead_read_fn read,
                                                                      void *user);

// Stops and joins the workers. No worker holds the read-ahead's lock while it
// reads the file, and one walking through items stops after the one it is
// reading: this waits at most for a read and a record being decoded, however
// much of the file the workers have yet to look through.
void qvdata_scan_ic_read_ahead_destroy(qvdata_scan_ic_read_ahead_t *ra);

// The reader has read the compressed record at file offset `offset`: head
// holds its first QVDATA_SCAN_IC_RECORD_HEADER_SIZE bytes (frame header,
// compression byte, stream length, table), stream its payload_size stream
// bytes. Returns the differences decoded ahead for these very bytes, valid
// until qvdata_scan_ic_read_ahead_release, or null. Waits while the record is
// being decoded.
const qvdata_scan_ic_differences_t *qvdata_scan_ic_read_ahead_take(qvdata_scan_ic_read_ahead_t *ra, uint64_t offset,
                                                                   const uint8_t *head, const uint8_t *stream,
                                                                   uint32_t payload_size);

// Hands back what the last take returned.
void qvdata_scan_ic_read_ahead_release(qvdata_scan_ic_read_ahead_t *ra);
