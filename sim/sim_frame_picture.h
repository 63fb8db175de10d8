// What the simulated controller's frames show: the code of scan line
// (emitter e, detector d) in frame n of an acquisition (n from 1), the frame
// header's FDIV word, and the packets the controller sends between frames.
// One picture serves both the live frame producer (sim_frame_producer.h) and
// write_frame_recording below, so a condition rehearsed on the live device
// replays alike from a file.
//
// Scenario keys, all under "controller.frames." (read when an acquisition
// starts, or when a recording is written):
//   level        raw code of every line when no signal is set (default 2000)
//   noise        codes vary by up to +/- this, line by line and frame by
//                frame (default 8)
//   seed         seed of the noise (default 1); the same seed gives the same
//                frames, live and recorded
//   signal       signal of every line in the analysis's units (the linear
//                value the host decodes from a version-5 frame): the code is
//                4096 ln(2 x integration x signal), the blocks at gain step 0
//                and every detector at the gain code without log offset (one
//                gain phase for all emitters; a frame of more than 256
//                emitters announces no phase, the host then takes gain code
//                0, and the code is lowered by that code's offset). Unset:
//                the raw level above
//   integration  sample divisor, FDIV bits 0-9 (default 1)
//   edac         emitter DAC code, FDIV bits 10-14 (default 0: the result
//                then has no DAC and no emitter current is read)
//   cone.x, cone.y          centre of a cone-shaped warp jig on the glass, mm
//                           in the display coordinates of the geometry
//   cone.from_frame         first frame of the acquisition (from 1) with the
//                           jig in place; unset: no jig
//   cone.to_frame           last frame with the jig in place (unset: to the end)
//   cone.profile            "floor,flat_mm,clear_mm": transmission of a line
//                           by its distance from the centre (ConeProfile,
//                           sim_cone_profile.h; default 0.05,22,52). Only lines
//                           between different sides cross the jig and dim
//   cone.skew_mm            lines passing right of or above the centre see
//                           the flank reach clear glass this much farther out
//                           (a flatter flank on one side: unequal left and
//                           right shadow radii); default 0
// In process a test acting as the operator places and lifts the jig with
// place_cone and lift_cone (FrameProducer::place_cone on the live device),
// which overrides the frame keys while it stands.
//   pen.every    an active-pen frame (FTYPE 5) after every N scan frames
//                (default 0: none)
//   pen.rssi     the pen's signal strength, byte 36 of its record (0 to 255,
//                default 120)
//   pen.ids      1 (default): one pen; 2: two pens take turns, their
//                identity words alternate from one pen frame to the next
//   emitter.<i>.noise, detector.<j>.noise
//                spread in signal units on every line of that component:
//                its lines vary by up to +/- this from frame to frame
//   emitter.<i>.gain, detector.<j>.gain
//                factor (above 0) on the linear signal of that component's
//                lines: a version-5 code moves by 4096 ln(factor), a
//                version-4 code by 2048 ln(factor); a code it touches never
//                falls below 1, so a dark line never reads as a zero sample
//   emitter.<i>.saturated_lines, detector.<j>.saturated_lines
//                N or all: the first N of the component's lines to the other
//                sides, in index order, deliver a zero sample in every frame
//                (which the analysis counts as saturated)
//   lines.LL.gain, lines.SS.gain
//                factor on every line between sides 0 and 2 (LL) or between
//                sides 1 and 3 (SS)
//   lines.BLTR.gain, lines.BRTL.gain
//                factor on every line between the regions around two
//                opposite display corners, as the analysis takes its
//                diagonal families: components within 0.2 x display height
//                of the bottom-left and the top-right corner (BLTR), or of
//                the bottom-right and the top-left corner (BRTL), the
//                display's first corner being its lowest x and y. A twisted
//                glass darkens one such diagonal
//   line.<e>.<d>.gain
//                factor on the one line of emitter e and detector d
//
// Adding a key: a field in FramePicture::Settings with its default, its
// parse in FramePicture::from_values (the one place keys are read), its
// effect in line_code() (a line's code before the frame's noise, which a
// builder's frames take once per condition; a line whose code changes from
// frame to frame by more than the noise and the jig is worked out whole in
// every frame, as fill() does for a component's spread), fdiv() or
// packets_after() (what all lines of a frame share worked out once in
// derive()), and a line above. Keys that depend on where components sit
// read the geometry given to bind().
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/frame_builder.h"
#include "sim/sim_cone_profile.h"
#include "sim/sim_scenario.h"
#include "touchctl/types/qvtypes_geometry_models.h"

namespace sim {

class FramePicture {
 public:
  struct Settings {
    int level = 2000;
    int noise = 8;
    uint64_t seed = 1;
    double signal = -1;  // < 0: not set
    int integration = 1;
    int edac = 0;
    double cone_x = 0;
    double cone_y = 0;
    int64_t cone_from = -1;  // -1: no jig
    int64_t cone_to = -1;    // -1: to the end
    ConeProfile cone_profile;
    double cone_skew_mm = 0;
    int pen_every = 0;
    int pen_rssi = 120;
    int pen_ids = 1;
    // Per component (index to value); kAllLines: every line.
    std::map<int, double> emitter_noise, detector_noise;
    std::map<int, double> emitter_gain, detector_gain;
    std::map<int, int> emitter_saturated, detector_saturated;
    double ll_gain = 1.0;
    double ss_gain = 1.0;
    double bltr_gain = 1.0;
    double brtl_gain = 1.0;
    std::map<std::pair<int, int>, double> line_gain;  // (emitter, detector)
  };
  static constexpr int kAllLines = -1;

  // A scenario value by key; empty when unset.
  using Lookup = std::function<std::string(const std::string &key)>;

  FramePicture() = default;
  explicit FramePicture(const Settings &s) : settings_(s) { derive(); }
  // keys: every key of the scenario, for the keys that carry an index
  // (emitter.<i>., detector.<j>., line.<e>.<d>.); without them only the
  // fixed keys are read.
  static FramePicture from_values(const Lookup &value, const std::vector<std::string> &keys = {});
  static FramePicture from_scenario(const Scenario &scenario);

  // The geometry the frames are laid out for (borrowed; must outlive the
  // picture's use) and their version. Needed by keys that depend on
  // positions and sides.
  void bind(const qvtypes_geometry_t *geometry, int frame_version = 5);
  // Sets up a version-5/6 builder of the bound geometry to make this
  // picture's frames: samples, FDIV, block gain, gain phase and detector gain
  // codes. frame_number tells the number (from 1) of the frame being made.
  void dress(FrameBuilder &builder, std::function<uint64_t()> frame_number) const;
  // The samples of a builder's frames, frame number as for dress(): each
  // frame's samples are code() of their lines, made from the picture of the
  // frame's condition (the jig standing or not, and where), which is worked
  // out once per condition and list of lines and then only takes the
  // frame's noise. The picture must outlive the function.
  FrameBuilder::SamplesFn sampler(std::function<uint64_t()> frame_number) const;

  uint16_t code(int emitter, int detector, uint64_t frame) const;
  // FDIV word of every frame header (versions 5 and 6).
  uint16_t fdiv() const;
  // Raw packets the controller sends after scan frame n, in order.
  std::vector<std::vector<uint8_t>> packets_after(uint64_t frame) const;

  const Settings &settings() const { return settings_; }

  // The jig placed at (x, y) mm of the display for every frame from now on,
  // or lifted again (the frame keys then apply once more).
  void place_cone(double x, double y);
  void lift_cone();

 private:
  // Factor on the linear signal of a line (1 when nothing changes it).
  double gain(int emitter, int detector) const;
  // Spread in signal units of a line's per-component noise.
  double spread(int emitter, int detector) const;
  // What every line shares, worked out once: the code of the `signal` key
  // before gains, noise and jig (the level when it is unset), and whether
  // any gain is set.
  void derive();

  // The jig as a frame sees it: standing or not, centre in the geometry's
  // coordinates.
  struct Jig {
    bool standing = false;
    double x = 0, y = 0;
    bool operator==(const Jig &o) const { return standing == o.standing && x == o.x && y == o.y; }
  };
  Jig jig_in(uint64_t frame) const;
  // The code of a line before the frame's noise (code() adds it), and
  // whether the line stays lit (its code at least 1 after the noise).
  struct LineCode {
    int64_t value = 0;
    bool lit = false;
  };
  LineCode line_code(int emitter, int detector, uint64_t frame, const Jig &jig) const;
  bool zero_line(int emitter, int detector) const;
  struct Condition;
  struct Conditions;
  void fill(const std::vector<SampleLine> &lines, uint64_t frame, uint16_t *out, Conditions &known) const;

  Settings settings_;
  const qvtypes_geometry_t *geometry_ = nullptr;
  // Counts the bindings, so that a condition worked out before one is not
  // taken for a condition after it.
  uint64_t binding_ = 0;
  // Transmission of line (e, d) under the jig (1 without it).
  double transmission(int emitter, int detector, const Jig &jig) const;
  // A line across the glass as the jig's shadow needs it: its left unit
  // normal and its emitter's position (crosses false for a line along one
  // side or of no length).
  struct CrossingLine {
    bool crosses = false;
    double nx = 0, ny = 0, ex = 0, ey = 0;
  };

  // Log offset of the gain code the host applies to the frames.
  int gain_log_offset_ = 0;
  double signal_base_ = Settings().level;
  bool any_gain_ = false;
  bool live_cone_ = false;
  double live_x_ = 0;
  double live_y_ = 0;
  int frame_version_ = 5;
  // Lines that deliver a zero sample (emitter-major), made by bind.
  std::vector<bool> zero_lines_;
  // The display corner (0 to 3) each component lies near, -1 for none;
  // made by bind when a diagonal gain is set.
  std::vector<int> emitter_corner_, detector_corner_;
  // Every line (emitter-major), made by bind: a frame of the jig's shadow
  // then needs no square root per line.
  std::vector<CrossingLine> crossing_lines_;
};

// Writes a version-5 recording of `frames` frames of the picture for the
// geometry text (with the packets between them), as the tester would have
// recorded them from the live device. False with *error set when the
// geometry cannot be laid out or the file cannot be written.
bool write_frame_recording(const std::string &path, const std::string &geometry_text, const FramePicture &picture,
                           int frames, std::string *error);

}  // namespace sim
