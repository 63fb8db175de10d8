/*
 * Each frame source, the frame check and the dump opener report a fixed failure without reading
 * their arguments. A frame passed to a receive function therefore keeps its old contents.
 */
#include "touchctl/qvasic_emulator.h"

bool receive_next_scan_ic_frame_from_device(qvasic_emulator_t *, qvframe_scan_ic_t *) { return false; }
bool receive_next_scan_ic_frame_from_file(qvasic_emulator_t *, qvframe_scan_ic_t *) { return false; }
bool receive_next_scan_ic_frame_from_scan_ic_dump(qvasic_emulator_t *, qvframe_scan_ic_t *) { return false; }
bool receive_next_scan_ic_frame_from_intel_binary_dump(qvasic_emulator_t *, qvframe_scan_ic_t *) { return false; }
bool receive_next_scan_ic_frame_from_null(qvasic_emulator_t *, qvframe_scan_ic_t *) { return false; }
bool qvasic_emulator_verify_frame(qvasic_emulator_t *, const qvframe_scan_ic_t *) { return false; }
// The path is not read, so nullptr gives the same -1.
int qvasic_emulator_open_scan_ic_dump(const char *) { return -1; }
