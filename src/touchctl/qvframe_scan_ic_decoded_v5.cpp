/*
 * Answers the version 5 decoding interface with constants and keeps no state between calls. The
 * create functions return null and the matching destroy functions do nothing, so no ownership
 * arises; extraction gives 0, unpacking and conversion report false, and the two numeric helpers
 * return zero.
 */
#include "touchctl/qvframe_scan_ic_decoded_v5.h"

qvframe_detector_metadata_t *qvframe_detector_metadata_create(const qvtypes_scan_ic_scheme_v5_t *,
                                                              const qvasic_intt_optim_t *) {
  return nullptr;
}
void qvframe_detector_metadata_destroy(qvframe_detector_metadata_t *) {}
int qvframe_detector_metadata_extract(qvframe_detector_metadata_t *, const qvframe_scan_ic_t *) { return 0; }
qvframe_scan_ic_decoded_v5_t *qvframe_scan_ic_decoded_v5_create(const qvtypes_scan_ic_scheme_v5_t *) { return nullptr; }
void qvframe_scan_ic_decoded_v5_destroy(qvframe_scan_ic_decoded_v5_t *) {}
bool qvframe_scan_ic_decoded_v5_unpack(const qvframe_scan_ic_t *, qvframe_scan_ic_decoded_v5_t *) { return false; }
bool qvframe_scan_ic_decoded_v5_convert(qvframe_scan_ic_decoded_v5_t *) { return false; }
int32_t qvframe_scan_ic_gain_offset(int) { return 0; }
float qvframe_scan_ic_fast_exp(float) { return 0.0f; }
