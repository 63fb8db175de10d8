// Encode side of raw scan-IC frames: lays out the frames a touch controller
// would send for a geometry and its scan-IC scheme, so that tests and the
// simulated device's frame producer have frames to hand out.
//
// A builder makes one frame per call to next(): header (magic, size, version,
// frame number and time stamp counting up, the geometry's system id, kind,
// block count), the blocks with their sizes, magics and padding, the
// per-detector values and the samples of every scan line, and the frame
// footer with its presence mask and gain bytes. On request it damages the
// frame it just made (one field at a time), so the reader side can be shown
// to reject it.
//
// Frame versions 0 to 4 are made by make_legacy_frame_builder (this file's
// .cpp); versions 5 and 6 by make_v5_frame_builder (frame_builder_v5.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "touchctl/frames/qvframe_scan_ic.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

namespace sim {

enum class FrameForm { Progressive, Interlaced };

// One damage to a frame. `block` names the block (sub-frame index) for the
// block kinds, `bit` the scan controller for PresenceBit.
enum class FrameDamageKind {
  None,
  HeaderMagic,       // FMAGICH changed
  Version,           // FVERS set one past the builder's family (5 for legacy, 7 for 5/6)
  SystemId,          // FSYSID + 1
  FrameSize,         // FSIZE + 64
  FrameType,         // FTYPE 3
  FrameTypeVersion,  // FTVER 2
  BlockCount,        // FBCNT + 1
  BlockSize,         // BSIZE + 4
  BlockIndex,        // BSCIX + 1 (within its field)
  BlockMagic,        // BMAGIC changed
  BlockPadding,      // BPAD + 4 (legacy)
  BlockFooterMagic,  // BMAGICF changed (version 6)
  BlockFooterFrameNumber,  // FBFLFNUM + 1 (version 6)
  FooterMagic,       // FMAGICF changed
  MissingFooter,     // the frame ends where its footer would start (FSIZE unchanged)
  PresenceBit,       // the footer's presence bit of scan controller `bit` cleared
};

struct FrameDamage {
  FrameDamageKind kind = FrameDamageKind::None;
  int block = 0;
  int bit = 0;
};

// The scan line a sample of a frame belongs to.
struct SampleLine {
  int detector = 0;
  int emitter = 0;
};

// Per-detector values of a block.
struct DetectorValues {
  uint8_t dcdac = 0;
  uint32_t dsvcoef = 0;
  uint8_t satcnt_a = 0;
  uint8_t satcnt_b = 0;
  uint8_t satcnt_c = 0;
};

struct FrameDeleter {
  void operator()(qvframe_scan_ic_t *f) const { qvframe_scan_ic_destroy(f); }
};
using FramePtr = std::unique_ptr<qvframe_scan_ic_t, FrameDeleter>;

// A frame buffer of the library holding these bytes (size = bytes.size()).
FramePtr to_frame(const std::vector<uint8_t> &bytes);

// A frame's layout (blocks, per-detector values, footer) is made once per
// form and half and kept until a setter below changes it; each frame is a
// copy of it with its own frame number, time stamp and samples.
class FrameBuilder {
 public:
  using SampleFn = std::function<uint16_t(int detector, int emitter)>;
  // All samples of a frame at once: out[i] is the sample of lines[i]. The
  // lines are in the frame's order and, for one form and half, the same list
  // (the same object and content) in every frame the builder makes.
  using SamplesFn = std::function<void(const std::vector<SampleLine> &lines, uint16_t *out)>;
  using DetectorFn = std::function<DetectorValues(int detector)>;

  virtual ~FrameBuilder() = default;

  // The next frame: progressive, or the even (half 0) or odd (half 1) half of
  // an interlaced scan; then the damage, if any. Frame number and time stamp
  // count up with every call.
  std::vector<uint8_t> next(FrameForm form = FrameForm::Progressive, int half = 0, const FrameDamage &damage = {});

  int version() const { return fvers_; }
  uint32_t next_frame_number() const { return frame_number_; }
  uint32_t next_time_stamp_us() const { return time_stamp_us_; }
  // Block offsets and footer offset of the frame made last.
  const std::vector<int> &block_offsets() const { return block_offsets_; }
  int footer_offset() const { return footer_offset_; }

  // Sample value of a scan line, asked line by line in the frame's order;
  // default (37 d + 11 e + 1000) & 0xFFFF. Replaces a SamplesFn.
  void set_sample_fn(SampleFn fn) {
    sample_fn_ = std::move(fn);
    samples_fn_ = nullptr;
  }
  // The samples of a frame all at once; replaces a SampleFn.
  void set_samples_fn(SamplesFn fn) {
    samples_fn_ = std::move(fn);
    sample_fn_ = nullptr;
  }
  // Per-detector values; default dcdac d + 1, dsvcoef 0x01000000 + d,
  // satcnt a, b, c = d, 2 d, 3 d (low 8 bits).
  void set_detector_fn(DetectorFn fn) {
    detector_fn_ = std::move(fn);
    layout_changed();
  }
  void set_frame_number(uint32_t n) { frame_number_ = n; }
  void set_time_stamp_us(uint32_t t) { time_stamp_us_ = t; }
  void set_frame_period_us(uint32_t p) { frame_period_us_ = p; }
  void set_esid(uint8_t esid) {
    esid_ = esid;
    layout_changed();
  }
  // Footer bytes 12-15 and 16-39 (versions 3 and above).
  void set_gain_scheme_bytes(const std::array<uint8_t, 4> &b) {
    gain_scheme_bytes_ = b;
    layout_changed();
  }
  void set_gain_phase_bytes(const std::array<uint8_t, 24> &b) {
    gain_phase_bytes_ = b;
    layout_changed();
  }
  // Gain nibble of each legacy block (byte 6), or the block flags byte of
  // versions 5 and 6 (byte 7); default 0.
  void set_block_gain(uint8_t gain) {
    block_gain_ = gain;
    layout_changed();
  }
  // FDIV word of versions 5 and 6 (bits 0-9 sample divisor, 10-14 the
  // emitter DAC code); default 1.
  void set_fdiv(uint16_t fdiv) {
    fdiv_ = fdiv;
    layout_changed();
  }

 protected:
  FrameBuilder(const qvtypes_geometry_t *geometry, int fvers) : geometry_(geometry), fvers_(fvers) {}

  // Lays out one undamaged frame of this builder's version, sets
  // block_offsets_ and footer_offset_, and returns it; each sample's place
  // is given with place_sample and each byte that carries the frame number's
  // low byte with place_frame_number_byte (both filled in per frame).
  virtual std::vector<uint8_t> layout(FrameForm form, int half) = 0;
  // Applies the damages whose place or form depends on the version (block
  // index, block magic, padding, block footers, presence bits). Returns false
  // when the kind does not exist in this version.
  virtual bool damage_version_specific(std::vector<uint8_t> &frame, const FrameDamage &damage) = 0;

  // Little-endian writes into a frame under construction; the frame grows as needed.
  static void put8(std::vector<uint8_t> &f, size_t at, uint8_t v);
  static void put16(std::vector<uint8_t> &f, size_t at, uint16_t v);
  static void put32(std::vector<uint8_t> &f, size_t at, uint32_t v);
  static uint16_t get16(const std::vector<uint8_t> &f, size_t at);
  static uint32_t get32(const std::vector<uint8_t> &f, size_t at);
  // The 24-byte header with this builder's version, frame number, time stamp
  // and system id.
  void write_header(std::vector<uint8_t> &f, uint32_t fsize, uint8_t ftype, uint16_t fbits, uint16_t fdiv) const;
  DetectorValues detector_values(int detector) const;
  // In layout(): the sample of line (detector, emitter) lies at `at`.
  void place_sample(std::vector<uint8_t> &f, size_t at, int detector, int emitter);
  // In layout(): the byte at `at` carries the low byte of the frame number.
  void place_frame_number_byte(std::vector<uint8_t> &f, size_t at);

  const qvtypes_geometry_t *geometry_;
  int fvers_;
  std::vector<int> block_offsets_;
  int footer_offset_ = 0;
  uint8_t esid_ = 0;
  uint8_t block_gain_ = 0;
  uint16_t fdiv_ = 1;
  std::array<uint8_t, 4> gain_scheme_bytes_{};
  std::array<uint8_t, 24> gain_phase_bytes_{};

 private:
  // A frame of one form and half as layout() made it, without the per-frame
  // fields, and where those go.
  struct Layout {
    bool current = false;
    std::vector<uint8_t> bytes;
    std::vector<int> block_offsets;
    int footer_offset = 0;
    std::vector<SampleLine> lines;   // in the frame's order
    std::vector<uint32_t> places;    // byte offset of each line's sample
    // Samples that follow each other in the frame: from sample `first` on,
    // `count` of them at byte offset `place`.
    struct Run {
      uint32_t place, first, count;
    };
    std::vector<Run> runs;
    std::vector<uint32_t> frame_number_bytes;
  };
  const Layout &layout_of(FrameForm form, int half);
  void layout_changed();
  uint16_t sample(int detector, int emitter) const;

  SampleFn sample_fn_;
  SamplesFn samples_fn_;
  DetectorFn detector_fn_;
  uint32_t frame_number_ = 1;
  uint32_t time_stamp_us_ = 0;
  uint32_t frame_period_us_ = 10000;
  // By form and half (-1 for progressive frames, which have no half).
  std::map<int, Layout> layouts_;
  Layout *making_ = nullptr;  // the layout being made
  std::vector<uint16_t> samples_;
};

// Frames of version fvers (0 to 4) for the geometry, laid out after the
// scheme's sub-frames (which must have been made from this geometry). Both
// are borrowed and must outlive the builder.
std::unique_ptr<FrameBuilder> make_legacy_frame_builder(const qvtypes_geometry_t *geometry,
                                                        const qvtypes_scan_ic_scheme_t *scheme, int fvers);

// Frames of the scheme's version (5 or 6); defined in frame_builder_v5.cpp.
std::unique_ptr<FrameBuilder> make_v5_frame_builder(const qvtypes_geometry_t *geometry,
                                                    const qvtypes_scan_ic_scheme_v5_t *scheme);

}  // namespace sim
