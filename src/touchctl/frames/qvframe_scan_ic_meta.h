// Meta packets of the frame stream: packets with the 24-byte frame header and
// an FTYPE of 64 or more that report decoder data and operating modes.
//
// Common rules: FVERS 5 or more, FTVER 0, FSYSID 39, FSIZE equal to the
// packet's length. Packets come from the device: every unpacker checks the
// header and every length before reading, reports what it refuses and
// returns false.
#pragma once

#include <cstdint>

#include "touchctl/types/qvtypes_dsv_meta.h"
#include "touchctl/types/qvtypes_qvdec_meta.h"

#define SCAN_IC_META_FSYSID 39
#define SCAN_IC_META_SINGLE_VALUE_SIZE 25
#define SCAN_IC_META_DSV_MIN_SIZE 28
#define SCAN_IC_META_QVDEC_MIN_SIZE 40

// Single-value packets (25 bytes; the value is byte 24). *out_value is set to
// 0 first and to the packet's byte on success. A packet of another FTYPE is
// refused silently.
bool qvframe_scan_ic_meta_brush_mode_unpack(uint32_t *out_value, const uint8_t *buffer, uint32_t size);
bool qvframe_scan_ic_meta_mouse_emulation_unpack(uint32_t *out_value, const uint8_t *buffer, uint32_t size);
bool qvframe_scan_ic_meta_output_all_as_touches_unpack(uint32_t *out_value, const uint8_t *buffer, uint32_t size);

// dsv packet (FTYPE 'E'). On success *out_record is a new record the caller
// destroys with qvtypes_dsv_meta_destroy. The buffer must be 4-byte aligned.
bool qvframe_scan_ic_meta_dsv_unpack(qvtypes_dsv_meta_t **out_record, const uint8_t *buffer, uint32_t size);

// qvdec packet (FTYPE 'F'). On success *out_record is a new record the caller
// destroys with qvtypes_qvdec_meta_destroy. The buffer must be 4-byte aligned.
bool qvframe_scan_ic_meta_qvdec_unpack(qvtypes_qvdec_meta_t **out_record, const uint8_t *buffer, uint32_t size);
