/*
 * Answers each emulator call with a fixed result and keeps no state, so the order of calls makes
 * no difference. Creation yields nullptr, and the other functions accept that as their handle
 * because they never read it.
 */
#include "touchctl/qvasic_emulator.h"

// First compiling outline; the sources follow.
qvasic_emulator_t *qvasic_emulator_create(qvasic_emulator_config_t *) { return nullptr; }
void qvasic_emulator_destroy(qvasic_emulator_t *) {}
int qvasic_emulator_start(qvasic_emulator_t *) { return 2; }
int qvasic_emulator_stop(qvasic_emulator_t *) { return 2; }
int qvasic_emulator_wait_for_irq(qvasic_emulator_t *) { return 2; }
// The caller's buffer stays as it was and is not what comes back, so its contents are no new
// frame.
qvframe_scan_ic_t *qvasic_emulator_receive_next_frame(qvasic_emulator_t *, qvframe_scan_ic_t *, uint32_t) { return nullptr; }
// Test for this before using it as a length: converted to size_t, -1 becomes the largest value.
int32_t qvasic_emulator_get_frame_size(const qvasic_emulator_t *) { return -1; }
const qvtypes_geometry_t *qvasic_emulator_get_geometry(const qvasic_emulator_t *) { return nullptr; }
const qvtypes_fixpoint_geometry_t *qvasic_emulator_get_fixpoint_geometry(const qvasic_emulator_t *) { return nullptr; }
qvtypes_raw_sampling_scheme_t *qvasic_emulator_get_sampling_scheme(qvasic_emulator_t *) { return nullptr; }
qvtypes_raw_sampling_scheme_t *qvasic_emulator_get_stripped_sampling_scheme(qvasic_emulator_t *) { return nullptr; }
qvasic_emulator_state_t qvasic_emulator_get_state(const qvasic_emulator_t *) { return STATE_DESTROYED; }
qvdata_pds_parameters_t *qvasic_emulator_create_pds_parameters(const qvasic_emulator_t *) { return nullptr; }
const qvtypes_dsv_meta_t *qvasic_emulator_get_dsv_meta(const qvasic_emulator_t *) { return nullptr; }
const qvtypes_qvdec_meta_t *qvasic_emulator_get_qvdec_meta(const qvasic_emulator_t *) { return nullptr; }
// Writes none of the three outputs; they keep whatever the caller put there.
void qvasic_emulator_get_mode_values(const qvasic_emulator_t *, uint32_t *, uint32_t *, uint32_t *) {}
