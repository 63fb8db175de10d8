/*
 * Pulls frames from a live source through one reused buffer, clones those worth keeping into a
 * dataset, and later streams that dataset to a file. CaptureFrames fills a CapturedDataset, which
 * owns the header and the clones, so it stays usable after the source is gone;
 * WriteCapturedDataset only reads it and leaves it with the caller. Both report progress through
 * the same helper, as percentages that start from 0.
 */
#include "touchtool/CaptureFrames.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "comm/BridgeCommander.h"
#include "touchctl/controller/qvasic_emulator.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded.h"
#include "base/qvipc.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchtool/FileFailure.h"

namespace {

// Send arguments of a frame request: 0x81 lets the device's gain control
// settle, 0x80 is a plain request.
constexpr uint32_t kPlainRequest = 0x80;
constexpr uint32_t kSettleGain = 0x81;

struct SourceDeleter {
  void operator()(qvasic_emulator_t *s) const { qvasic_emulator_destroy(s); }
};
struct SchemeDeleter {
  void operator()(qvtypes_scan_ic_scheme_t *s) const { qvtypes_scan_ic_scheme_destroy(s); }
};

}  // namespace

// A count of zero or less leaves the array null without that being a failure, which is why
// CaptureFrames tests keepCount before taking null for a failed allocation.
CapturedDataset::CapturedDataset(qvdata_scan_ic_sequence_header_t *header, int count)
    : header(header), count(count),
      frames(count > 0 ? static_cast<qvframe_scan_ic_t **>(std::calloc(static_cast<size_t>(count),
                                                                        sizeof(qvframe_scan_ic_t *)))
                       : nullptr) {}

CapturedDataset::~CapturedDataset() {
  if (frames) {
    for (int i = 0; i < count; ++i)
      if (frames[i]) qvframe_scan_ic_destroy(frames[i]);
    std::free(frames);
  }
  if (header) qvdata_destroy_sequence_header(header);
}

void PostProgressEvent(wxEvtHandler *target, wxCommandEvent *event, const wxString &text, int value) {
  PostBridgeProgress(target, event, text, value);
}

CapturedDataset *CaptureFrames(wxEvtHandler *progressTarget, wxCommandEvent *progressEvent, bool automaticGain,
                               bool frameVersion5, int skipCount, int keepCount, const wxString &productText,
                               const wxString &libraryVersionText, const wxString &creatorText) {
  qvasic_emulator_config_t config{};
  config.source_is_file = 0;
  config.install_dir = ".";
  config.reserved = -1;
  config.source_setting = 1;
  config.frame_flag = 1;
  config.geometry_from_device = 1;
  config.driver_mode = 0;
  config.edac = -1;
  config.integration = -1;
  config.frame_version = frameVersion5 ? 5 : 4;
  config.fixed_gain = automaticGain ? -1 : 0;
  config.display_width_factor = 1.0f;
  config.display_height_factor = 1.0f;
  config.evdd_trim = 0;
  std::unique_ptr<qvasic_emulator_t, SourceDeleter> source(qvasic_emulator_create(&config));
  if (!source) return nullptr;

  const qvtypes_geometry_t *geometry = qvasic_emulator_get_geometry(source.get());
  const qvtypes_raw_sampling_scheme_t *full = qvasic_emulator_get_sampling_scheme(source.get());
  const qvtypes_raw_sampling_scheme_t *stripped = qvasic_emulator_get_stripped_sampling_scheme(source.get());
  if (!geometry || !full || !stripped) return nullptr;

  std::unique_ptr<qvtypes_scan_ic_scheme_t, SchemeDeleter> scheme(qvtypes_scan_ic_scheme_create(geometry, stripped));
  if (!scheme || scheme->frame_size <= 0) return nullptr;
  // The receive loop swaps this raw pointer, so no smart pointer holds it: each return from here
  // on destroys it first.
  qvframe_scan_ic_t *buffer = qvframe_scan_ic_create(static_cast<uint32_t>(scheme->frame_size));

  // Dataset 1 (fixed gain) and dataset 2 (the device's gain) are told apart
  // by the first variable-flags field.
  const uint32_t flags = qvdata_scan_ic_variable_flags_set(0, 0, automaticGain ? 2 : 1);
  // The geometry is cloned because the source it was obtained from is destroyed when this function
  // returns, while the header lives on in the dataset.
  qvdata_scan_ic_sequence_header_t *header = qvdata_scan_ic_create_sequence_header(
      productText.utf8_str(), libraryVersionText.utf8_str(), creatorText.utf8_str(),
      static_cast<uint32_t>(std::time(nullptr)), config.edac, static_cast<uint32_t>(config.source_setting),
      config.source_figure, static_cast<uint32_t>(config.frame_version), static_cast<uint32_t>(config.frame_parameter),
      config.frame_flag != 0, qvtypes_geometry_clone(geometry), config.integration, config.fixed_gain, flags,
      qvasic_emulator_create_pds_parameters(source.get()));
  // The dataset owns the header from here, so the failure path deletes the dataset and the buffer
  // but not the header separately.
  auto *dataset = new CapturedDataset(header, keepCount);
  if (keepCount > 0 && !dataset->frames) {
    delete dataset;
    qvframe_scan_ic_destroy(buffer);
    return nullptr;
  }

  const int total = skipCount + keepCount;
  if (total <= 0) {
    // Nothing to capture counts as complete without starting the source; a negative total does
    // not.
    dataset->complete = total == 0;
  } else if (qvasic_emulator_start(source.get()) == 0) {
    int received = 0;
    // Negative indexes are the skipped frames. With skipCount 500 and keepCount 100, i runs from
    // -500 to 99.
    for (int i = -skipCount; i < keepCount; ++i) {
      if (qvasic_emulator_wait_for_irq(source.get()) != 0) {
        qvasic_emulator_stop(source.get());
        break;
      }
      // In that example, with automatic gain, settling is requested at -500, -400, -300, -200 and
      // -100; index 0 is already a kept frame and gets a plain request.
      const uint32_t args = (i < 0 && automaticGain && i % 100 == 0) ? kSettleGain : kPlainRequest;
      qvframe_scan_ic_t *frame = qvasic_emulator_receive_next_frame(source.get(), buffer, args);
      if (!frame) {
        // The source kept nothing of ours: the buffer is still the caller's.
        qvasic_emulator_stop(source.get());
        break;
      }
      buffer = frame;
      // Cloned because the next receive reuses this frame as its buffer.
      if (i >= 0) dataset->frames[i] = qvframe_scan_ic_clone(frame);
      // Uses the count before this frame: of 600 frames the first posts 0 and the last 100 * 599 /
      // 600 = 99.
      PostProgressEvent(progressTarget, progressEvent, wxEmptyString, 100 * received / total);
      ++received;
      // Also holds with keepCount 0, where the last skipped frame has index -1.
      if (i == keepCount - 1) {
        qvasic_emulator_stop(source.get());
        dataset->complete = true;
      }
    }
  }
  qvframe_scan_ic_destroy(buffer);
  return dataset;
}

bool WriteCapturedDataset(wxEvtHandler *progressTarget, wxCommandEvent *progressEvent, const wxString &path,
                          CapturedDataset *dataset, wxString *failure) {
  PostProgressEvent(progressTarget, progressEvent, "Writing to file...", 0);
  // A dataset without a header cannot make a readable file: leave none.
  if (!dataset || !dataset->header) return false;
  const auto fail = [&](const char *step, int err) {
    if (failure) *failure = FileFailure(path, step, err);
    return false;
  };
  qvdata_writer_t *writer = qvdata_create_writer(path.utf8_str(), QVIPC_TYPE_FILE);
  if (!writer) return fail("cannot create it", errno);
  bool ok = qvdata_write_sequence_header(writer, dataset->header);
  for (int i = 0; ok && i < dataset->count; ++i) {
    PostProgressEvent(progressTarget, progressEvent, wxEmptyString, i * 100 / dataset->count);
    qvframe_scan_ic_t *frame = dataset->frames ? dataset->frames[i] : nullptr;
    // Null entries remain after a capture that broke off; skipping them still gives a file with
    // the frames that came.
    if (!frame) continue;
    qvdata_scan_ic_frame_t *record = qvdata_scan_ic_create_frame(frame);
    ok = record && qvdata_scan_ic_write_frame(writer, record, 1);
    if (record) qvdata_destroy_frame(record);
  }
  // Saved before the writer is destroyed, since closing may overwrite errno.
  const int writeError = errno;
  if (!ok) {
    qvdata_destroy_writer(writer);
    return fail("cannot write it", writeError);
  }
  // A failed close makes the whole write fail, even when each record went through.
  if (!qvdata_destroy_writer(writer)) return fail("cannot close it", errno);
  return true;
}
