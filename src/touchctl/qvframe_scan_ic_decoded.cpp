/*
 * Gives the decoded-frame interface fixed answers: creating and cloning return null, unpacking and
 * reading a gain scheme return false, and destroying does nothing with its argument.
 */
#include "touchctl/qvframe_scan_ic_decoded.h"

qvframe_scan_ic_decoded_t *qvframe_scan_ic_decoded_create(const qvtypes_scan_ic_scheme_t *) { return nullptr; }
void qvframe_scan_ic_decoded_destroy(qvframe_scan_ic_decoded_t *) {}
bool qvframe_scan_ic_decoded_unpack(const qvframe_scan_ic_t *, qvframe_scan_ic_decoded_t *) { return false; }
bool qvframe_gain_scheme_read(qvframe_gain_scheme_t *, const qvframe_scan_ic_t *, int64_t, int) { return false; }
qvframe_scan_ic_t *qvframe_scan_ic_clone(const qvframe_scan_ic_t *) { return nullptr; }
