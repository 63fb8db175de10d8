// Reassembly of version-6 scan frames from the transport format.
//
// In the transport format a frame is the 24-byte header (FBITS bit 9 clear),
// a sequence of chunks and the 56-byte frame footer. Each chunk starts with a
// 4-byte header: cdid (a counter, only reported), csid (255 filler, 254
// receive-error marker, 253 lost-chunk marker, otherwise bits 0-6 the scan
// controller id and bit 7 the early-transfer mark) and csz (16-bit chunk size
// including its header). The payloads of a scan controller's chunks, in
// order, are the bytes of its sub-frame's block.
#pragma once

#include <cstdint>

#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

#define SCAN_IC_TRANSPORT_CHUNK_HEADER_SIZE 4
#define SCAN_IC_TRANSPORT_CSID_FILLER 255
#define SCAN_IC_TRANSPORT_CSID_RECEIVE_ERROR 254
#define SCAN_IC_TRANSPORT_CSID_LOST 253
#define SCAN_IC_TRANSPORT_CSID_EARLY 0x80
#define SCAN_IC_TRANSPORT_CSID_ID_MASK 0x7F

// Lays the frame in input_bytes (input_size bytes received) out in the
// scheme's version-6 layout in output_bytes (output_size bytes of room, at
// least the scheme's frame size of the frame's form). A frame already in the
// scheme's layout (FBITS bit 9 set) and an active-pen frame are copied as
// they are. *out_early_count receives the number of chunks carrying the
// early-transfer mark; the block footer of each sub-frame that got one is
// marked in the output.
//
// True when the frame was reassembled without overrun, marker chunk or
// missing footer. The output is usable only when the result is true and
// *out_early_count is 0. Malformed input (a chunk or footer running past the
// frame, a chunk naming no sub-frame, a frame larger than either buffer) is
// reported and gives false. `verbose` prints the transport's own events
// (marker chunks, a zero chunk size).
bool qvframe_scan_ic_unpack_transport_layer_internal(const uint8_t *input_bytes, uint32_t input_size,
                                                     uint8_t *output_bytes, uint32_t output_size,
                                                     int *out_early_count, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                                     int verbose);
// The same with verbose 1.
bool qvframe_scan_ic_unpack_transport_layer(const uint8_t *input_bytes, uint32_t input_size, uint8_t *output_bytes,
                                            uint32_t output_size, int *out_early_count,
                                            const qvtypes_scan_ic_scheme_v5_t *scheme);
