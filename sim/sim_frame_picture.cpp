#include "sim/sim_frame_picture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/frame_builder.h"
#include "sim/frame_builder_meta.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/frames/qvframe_scan_ic_decoded_v5.h"
#include "base/qvipc.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace sim {

namespace {

constexpr const char *kPrefix = "controller.frames.";
// Block flags: gain step 0, stored as step + 1 in bits 5-7.
constexpr uint8_t kBlockGainStep0 = 1u << 5;
// The detector gain code whose log offset is 0, and the most emitters one
// gain phase (its last emitter in one footer byte) can cover.
constexpr uint32_t kGainCodeNoOffset = 6;
constexpr int kMaxEmittersOnePhase = 256;

int64_t int_value(const FramePicture::Lookup &value, const std::string &key, int64_t fallback, int64_t lo,
                  int64_t hi) {
  Scenario s;
  s.set(key, value(key));
  return std::clamp(s.get_int(key, fallback), lo, hi);
}

double real_value(const FramePicture::Lookup &value, const std::string &key, double fallback) {
  const std::string text = value(key);
  if (text.empty()) return fallback;
  char *end = nullptr;
  const double v = strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(v) ? v : fallback;
}

// A factor above 0; 1 (no change) when unset or not such a number.
double positive_value(const FramePicture::Lookup &value, const std::string &key) {
  const double v = real_value(value, key, 1.0);
  return v > 0 ? v : 1.0;
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// A component index: decimal digits only, within what a geometry can hold.
bool index_of(const std::string &text, int *out) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int v = std::stoi(text);
  if (v >= QVTYPES_GEOMETRY_MAX_COMPONENTS) return false;
  *out = v;
  return true;
}

// A well-mixed 64-bit hash of the noise's inputs (splitmix64 steps).
inline uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// What a line's noise starts from, the same in every frame.
uint64_t line_hash(int emitter, int detector) {
  return mix((static_cast<uint64_t>(emitter) << 32) ^ static_cast<uint32_t>(detector));
}

// The frame noise: line by line and frame by frame a value from -amplitude
// to amplitude, the remainder of a hash of seed, frame and line by the span
// 2 amplitude + 1. Every sample of every frame passes here, so there is no
// division (the remainder comes from the hash times the span's 128-bit
// reciprocal: D. Lemire's direct remainder, exact for every 64-bit hash), no
// call and no reference to a local, which a sanitizer build pays dearly for.
class FrameNoise {
 public:
  FrameNoise(uint64_t seed, int amplitude)
      : seed_(seed),
        amplitude_(std::max(amplitude, 0)),
        span_(2u * static_cast<uint64_t>(amplitude_) + 1),
        reciprocal_(~static_cast<unsigned __int128>(0) / span_ + 1) {}

  // A line's code in frame n from its code before the noise and its
  // line_hash (a line that is lit keeps at least 1).
  uint16_t code(int64_t value, bool lit, uint64_t line, uint64_t frame) const {
    if (amplitude_ > 0 && value > 0) {
      const uint64_t h = mix(seed_ ^ mix(frame ^ line));
      const unsigned __int128 low = reciprocal_ * h;
      const unsigned __int128 below = (static_cast<unsigned __int128>(static_cast<uint64_t>(low)) * span_) >> 64;
      const uint64_t remainder = static_cast<uint64_t>((below + (low >> 64) * span_) >> 64);
      value += static_cast<int64_t>(remainder) - amplitude_;
    }
    const int64_t least = lit ? 1 : 0;
    return static_cast<uint16_t>(value < least ? least : value > 0xFFFF ? 0xFFFF : value);
  }

 private:
  uint64_t seed_;
  int64_t amplitude_;
  uint64_t span_;
  unsigned __int128 reciprocal_;
};

}  // namespace

FramePicture FramePicture::from_values(const Lookup &value, const std::vector<std::string> &keys) {
  auto key = [](const char *name) { return std::string(kPrefix) + name; };
  Settings s;
  s.level = static_cast<int>(int_value(value, key("level"), s.level, 0, 0xFFFF));
  s.noise = static_cast<int>(int_value(value, key("noise"), s.noise, 0, 0xFFFF));
  s.seed = static_cast<uint64_t>(int_value(value, key("seed"), 1, INT64_MIN, INT64_MAX));
  s.signal = real_value(value, key("signal"), -1);
  s.integration = static_cast<int>(int_value(value, key("integration"), s.integration, 0, 0x3FF));
  s.edac = static_cast<int>(int_value(value, key("edac"), s.edac, 0, 0x1F));
  s.cone_x = real_value(value, key("cone.x"), 0);
  s.cone_y = real_value(value, key("cone.y"), 0);
  s.cone_from = int_value(value, key("cone.from_frame"), -1, -1, INT64_MAX);
  s.cone_to = int_value(value, key("cone.to_frame"), -1, -1, INT64_MAX);
  s.cone_skew_mm = real_value(value, key("cone.skew_mm"), 0);
  const std::string profile = value(key("cone.profile"));
  float floor = 0, flat = 0, clear = 0;
  char tail = 0;
  if (sscanf(profile.c_str(), "%f,%f,%f%c", &floor, &flat, &clear, &tail) == 3 && floor >= 0 && floor <= 1 &&
      flat >= 0 && clear > flat)
    s.cone_profile = ConeProfile{floor, flat, clear};
  s.pen_every = static_cast<int>(int_value(value, key("pen.every"), s.pen_every, 0, INT32_MAX));
  s.pen_rssi = static_cast<int>(int_value(value, key("pen.rssi"), s.pen_rssi, 0, 255));
  s.pen_ids = static_cast<int>(int_value(value, key("pen.ids"), s.pen_ids, 1, 2));
  s.ll_gain = positive_value(value, key("lines.LL.gain"));
  s.ss_gain = positive_value(value, key("lines.SS.gain"));
  s.bltr_gain = positive_value(value, key("lines.BLTR.gain"));
  s.brtl_gain = positive_value(value, key("lines.BRTL.gain"));
  const std::string prefix = kPrefix;
  for (const std::string &k : keys) {
    if (k.compare(0, prefix.size(), prefix) != 0) continue;
    const std::vector<std::string> parts = split(k.substr(prefix.size()));
    int i = 0, j = 0;
    if (parts.size() == 3 && (parts[0] == "emitter" || parts[0] == "detector") && index_of(parts[1], &i)) {
      const bool emitter = parts[0] == "emitter";
      if (parts[2] == "noise") {
        const double spread = real_value(value, k, 0);
        if (spread > 0) (emitter ? s.emitter_noise : s.detector_noise)[i] = spread;
      } else if (parts[2] == "gain") {
        (emitter ? s.emitter_gain : s.detector_gain)[i] = positive_value(value, k);
      } else if (parts[2] == "saturated_lines") {
        const int n = value(k) == "all" ? kAllLines : static_cast<int>(int_value(value, k, 0, 0, INT32_MAX));
        if (n != 0) (emitter ? s.emitter_saturated : s.detector_saturated)[i] = n;
      }
    } else if (parts.size() == 4 && parts[0] == "line" && parts[3] == "gain" && index_of(parts[1], &i) &&
               index_of(parts[2], &j)) {
      s.line_gain[{i, j}] = positive_value(value, k);
    }
  }
  return FramePicture(s);
}

FramePicture FramePicture::from_scenario(const Scenario &scenario) {
  std::vector<std::string> keys;
  for (const auto &entry : scenario.values()) keys.push_back(entry.first);
  return from_values([&scenario](const std::string &k) { return scenario.get(k, ""); }, keys);
}

double FramePicture::gain(int emitter, int detector) const {
  if (!any_gain_) return 1.0;
  const Settings &s = settings_;
  auto factor = [](const std::map<int, double> &m, int i) {
    auto it = m.find(i);
    return it == m.end() ? 1.0 : it->second;
  };
  double g = factor(s.emitter_gain, emitter) * factor(s.detector_gain, detector);
  if (auto it = s.line_gain.find({emitter, detector}); it != s.line_gain.end()) g *= it->second;
  if (geometry_ && emitter >= 0 && detector >= 0 && emitter < geometry_->nbr_emitters &&
      detector < geometry_->nbr_detectors) {
    const int a = geometry_->emitters[emitter].side, b = geometry_->detectors[detector].side;
    if ((a == 0 && b == 2) || (a == 2 && b == 0)) g *= s.ll_gain;
    if ((a == 1 && b == 3) || (a == 3 && b == 1)) g *= s.ss_gain;
    if (!emitter_corner_.empty()) {
      const int ce = emitter_corner_[static_cast<size_t>(emitter)];
      const int cd = detector_corner_[static_cast<size_t>(detector)];
      // Corners 0 and 2, 1 and 3 face each other.
      if (ce >= 0 && cd >= 0 && (ce + 2) % 4 == cd) g *= ce % 2 == 0 ? s.bltr_gain : s.brtl_gain;
    }
  }
  return g;
}

double FramePicture::spread(int emitter, int detector) const {
  const Settings &s = settings_;
  if (s.emitter_noise.empty() && s.detector_noise.empty()) return 0;
  double a = 0;
  if (auto it = s.emitter_noise.find(emitter); it != s.emitter_noise.end()) a += it->second;
  if (auto it = s.detector_noise.find(detector); it != s.detector_noise.end()) a += it->second;
  return a;
}

void FramePicture::derive() {
  const Settings &s = settings_;
  any_gain_ = !s.emitter_gain.empty() || !s.detector_gain.empty() || !s.line_gain.empty() || s.ll_gain != 1.0 ||
              s.ss_gain != 1.0 || s.bltr_gain != 1.0 || s.brtl_gain != 1.0;
  signal_base_ = s.level;
  if (s.signal < 0) return;
  // The host decodes c exp((code + gain offset) / 4096), c = 0.5 / divisor
  // (a raw version-4 code counts half as much).
  const double divisor = s.integration >= 2 ? s.integration : 1;
  const double x = 2.0 * divisor * s.signal;
  // At least 1: the faintest light the gain can show.
  signal_base_ = x > 1.0 ? std::max(1.0, 4096.0 * std::log(x) - gain_log_offset_) : 0.0;
}

void FramePicture::bind(const qvtypes_geometry_t *geometry, int frame_version) {
  static std::atomic<uint64_t> bindings{0};
  binding_ = ++bindings;
  geometry_ = geometry;
  frame_version_ = frame_version;
  zero_lines_.clear();
  const Settings &s = settings_;
  if (geometry && (!s.emitter_saturated.empty() || !s.detector_saturated.empty())) {
    const int ne = geometry->nbr_emitters, nd = geometry->nbr_detectors;
    zero_lines_.assign(static_cast<size_t>(ne) * static_cast<size_t>(nd), false);
    // The first n lines of a component to the other sides, in index order.
    for (const auto &[e, n] : s.emitter_saturated) {
      int left = n;
      for (int d = 0; e < ne && d < nd && left != 0; d++)
        if (geometry->detectors[d].side != geometry->emitters[e].side) {
          zero_lines_[static_cast<size_t>(e) * nd + d] = true;
          left--;
        }
    }
    for (const auto &[d, n] : s.detector_saturated) {
      int left = n;
      for (int e = 0; d < nd && e < ne && left != 0; e++)
        if (geometry->emitters[e].side != geometry->detectors[d].side) {
          zero_lines_[static_cast<size_t>(e) * nd + d] = true;
          left--;
        }
    }
  }
  emitter_corner_.clear();
  detector_corner_.clear();
  if (geometry && (s.bltr_gain != 1.0 || s.brtl_gain != 1.0)) {
    // The display's corners counter-clockwise from its lowest x and y, and
    // the radius the analysis gives its diagonal families.
    const double x0 = geometry->display_offset_x, y0 = geometry->display_offset_y;
    const double x1 = x0 + geometry->display_width, y1 = y0 + geometry->display_height;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const double radius = 0.2 * geometry->display_height;
    auto corner_of = [&](const qvtypes_geometry_component_t &c) {
      for (int k = 0; k < 4; k++) {
        const double dx = c.x - corners[k][0], dy = c.y - corners[k][1];
        if (dx * dx + dy * dy < radius * radius) return k;
      }
      return -1;
    };
    for (int e = 0; e < geometry->nbr_emitters; e++) emitter_corner_.push_back(corner_of(geometry->emitters[e]));
    for (int d = 0; d < geometry->nbr_detectors; d++) detector_corner_.push_back(corner_of(geometry->detectors[d]));
  }
  gain_log_offset_ =
      geometry && geometry->nbr_emitters > kMaxEmittersOnePhase ? qvframe_scan_ic_gain_offset(0) : 0;
  derive();
  crossing_lines_.clear();
  if (geometry) {
    crossing_lines_.resize(static_cast<size_t>(geometry->nbr_emitters) * static_cast<size_t>(geometry->nbr_detectors));
    for (int e = 0; e < geometry->nbr_emitters; e++) {
      const qvtypes_geometry_component_t &a = geometry->emitters[e];
      for (int d = 0; d < geometry->nbr_detectors; d++) {
        const qvtypes_geometry_component_t &b = geometry->detectors[d];
        // Lines along one side never cross the glass under the jig.
        if (a.side == b.side) continue;
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0)) continue;
        crossing_lines_[static_cast<size_t>(e) * geometry->nbr_detectors + d] = {true, -dy / length, dx / length, a.x,
                                                                                  a.y};
      }
    }
  }
}

void FramePicture::dress(FrameBuilder &builder, std::function<uint64_t()> frame_number) const {
  builder.set_block_gain(kBlockGainStep0);
  builder.set_fdiv(fdiv());
  const int ne = geometry_ ? geometry_->nbr_emitters : 0;
  if (ne > 0 && ne <= kMaxEmittersOnePhase) {
    // One gain phase ending at the last emitter (footer bytes a = b = 0).
    std::array<uint8_t, 24> phases{};
    phases[0] = static_cast<uint8_t>(ne - 1);
    builder.set_gain_phase_bytes(phases);
  }
  builder.set_detector_fn([](int d) {
    DetectorValues v;
    v.dcdac = static_cast<uint8_t>(d + 1);
    // Bits 8-10: the gain code + 1 of every phase.
    v.dsvcoef = 0x01000000u | ((kGainCodeNoOffset + 1) << 8) | (static_cast<uint32_t>(d) & 0xFF);
    v.satcnt_a = static_cast<uint8_t>(d);
    v.satcnt_b = static_cast<uint8_t>(2 * d);
    v.satcnt_c = static_cast<uint8_t>(3 * d);
    return v;
  });
  builder.set_samples_fn(sampler(std::move(frame_number)));
}

// The picture of one condition for one list of lines: each line's code
// before the noise and its noise's hash. Lines whose own spread varies from
// frame to frame are worked out whole in every frame.
struct FramePicture::Condition {
  const std::vector<SampleLine> *lines = nullptr;
  size_t count = 0;
  uint64_t binding = 0;
  Jig jig;
  std::vector<LineCode> codes;
  std::vector<uint64_t> hashes;
  std::vector<size_t> spread_lines;
};

// The conditions a sampler has met, the latest last. A run meets a few: no
// jig, the jig where it stands, for each form of frame.
struct FramePicture::Conditions {
  static constexpr size_t kKept = 8;
  std::vector<Condition> known;
};

FrameBuilder::SamplesFn FramePicture::sampler(std::function<uint64_t()> frame_number) const {
  auto known = std::make_shared<Conditions>();
  return [this, frame_number = std::move(frame_number), known](const std::vector<SampleLine> &lines, uint16_t *out) {
    fill(lines, frame_number(), out, *known);
  };
}

void FramePicture::fill(const std::vector<SampleLine> &lines, uint64_t frame, uint16_t *out,
                        Conditions &conditions) const {
  const Jig jig = jig_in(frame);
  std::vector<Condition> &known = conditions.known;
  auto it = std::find_if(known.begin(), known.end(), [&](const Condition &c) {
    return c.lines == &lines && c.count == lines.size() && c.binding == binding_ && c.jig == jig;
  });
  if (it == known.end()) {
    if (known.size() >= Conditions::kKept) known.erase(known.begin());
    Condition c;
    c.lines = &lines;
    c.count = lines.size();
    c.binding = binding_;
    c.jig = jig;
    c.codes.resize(lines.size());
    c.hashes.resize(lines.size());
    for (size_t i = 0; i < lines.size(); i++) {
      const int e = lines[i].emitter, d = lines[i].detector;
      c.hashes[i] = line_hash(e, d);
      if (zero_line(e, d)) continue;  // 0, never lit
      if (spread(e, d) > 0) c.spread_lines.push_back(i);
      else c.codes[i] = line_code(e, d, frame, jig);
    }
    known.push_back(std::move(c));
    it = known.end() - 1;
  }
  const Condition &c = *it;
  const FrameNoise noise(settings_.seed, settings_.noise);
  const LineCode *codes = c.codes.data();
  const uint64_t *hashes = c.hashes.data();
  for (size_t i = 0; i < c.count; i++) out[i] = noise.code(codes[i].value, codes[i].lit, hashes[i], frame);
  for (size_t i : c.spread_lines) out[i] = code(lines[i].emitter, lines[i].detector, frame);
}

void FramePicture::place_cone(double x, double y) {
  live_cone_ = true;
  live_x_ = x;
  live_y_ = y;
}

void FramePicture::lift_cone() { live_cone_ = false; }

FramePicture::Jig FramePicture::jig_in(uint64_t frame) const {
  const Settings &s = settings_;
  const bool scripted = s.cone_from >= 1 && frame >= static_cast<uint64_t>(s.cone_from) &&
                        (s.cone_to < 0 || frame <= static_cast<uint64_t>(s.cone_to));
  Jig jig;
  if (!geometry_ || (!live_cone_ && !scripted)) return jig;
  jig.standing = true;
  jig.x = (live_cone_ ? live_x_ : s.cone_x) + geometry_->display_offset_x;
  jig.y = (live_cone_ ? live_y_ : s.cone_y) + geometry_->display_offset_y;
  return jig;
}

double FramePicture::transmission(int emitter, int detector, const Jig &jig) const {
  const Settings &s = settings_;
  if (!jig.standing) return 1.0;
  if (emitter < 0 || emitter >= geometry_->nbr_emitters || detector < 0 || detector >= geometry_->nbr_detectors)
    return 1.0;
  const CrossingLine &line = crossing_lines_[static_cast<size_t>(emitter) * geometry_->nbr_detectors + detector];
  if (!line.crosses) return 1.0;
  const double x = jig.x, y = jig.y;
  // Which way the line passes the centre, fixed on the display: to the right
  // of it or above it (the foot of the perpendicular from the centre lies
  // towards +x + y) counts as the far side of a skewed jig.
  const double signed_rho = line.nx * (x - line.ex) + line.ny * (y - line.ey);
  ConeProfile profile = s.cone_profile;
  if (-signed_rho * (line.nx + line.ny) > 0) profile.clear += static_cast<float>(std::max(0.0, s.cone_skew_mm));
  return profile.at(static_cast<float>(std::fabs(signed_rho)));
}

bool FramePicture::zero_line(int emitter, int detector) const {
  return !zero_lines_.empty() && emitter >= 0 && detector >= 0 && emitter < geometry_->nbr_emitters &&
         detector < geometry_->nbr_detectors &&
         zero_lines_[static_cast<size_t>(emitter) * geometry_->nbr_detectors + detector];
}

uint16_t FramePicture::code(int emitter, int detector, uint64_t frame) const {
  if (zero_line(emitter, detector)) return 0;
  const LineCode c = line_code(emitter, detector, frame, jig_in(frame));
  return FrameNoise(settings_.seed, settings_.noise).code(c.value, c.lit, line_hash(emitter, detector), frame);
}

FramePicture::LineCode FramePicture::line_code(int emitter, int detector, uint64_t frame, const Jig &jig) const {
  const Settings &s = settings_;
  const uint64_t line = line_hash(emitter, detector);
  double base = signal_base_;
  const double divisor = s.integration >= 2 ? s.integration : 1;
  const double g = gain(emitter, detector);
  const double a = spread(emitter, detector);
  const bool changed = g != 1.0 || a > 0;
  if (changed) {
    // The line's linear signal, scaled and spread, back to a code.
    const double k = s.signal >= 0 || frame_version_ >= 5 ? 4096.0 : 2048.0;
    const double offset = s.signal >= 0 ? gain_log_offset_ : 0;
    double linear = (s.signal >= 0 ? s.signal : std::exp(base / k) / (2.0 * divisor)) * g;
    if (a > 0) {
      const uint64_t h = mix(s.seed ^ 0xA5A5A5A5u ^ mix(frame ^ line));
      linear += a * (static_cast<double>(h % 2001) / 1000.0 - 1.0);
    }
    const double x = 2.0 * divisor * linear;
    base = x > 0.0 ? k * std::log(x) - offset : 0.0;
  }
  // The jig takes a share of the light: the code drops by the log of it.
  const double t = transmission(emitter, detector, jig);
  if (t < 1.0 && base > 0) base = t > 0 ? std::max(1.0, base + 4096.0 * std::log(t)) : 0.0;
  // A line changed here stays lit: a zero would read as a saturated sample.
  return {std::llround(base), changed};
}

uint16_t FramePicture::fdiv() const {
  return static_cast<uint16_t>((settings_.integration & 0x3FF) | ((settings_.edac & 0x1F) << 10));
}

std::vector<std::vector<uint8_t>> FramePicture::packets_after(uint64_t frame) const {
  const Settings &s = settings_;
  if (s.pen_every <= 0 || frame == 0 || frame % static_cast<uint64_t>(s.pen_every) != 0) return {};
  // Two pens take turns: every other pen frame carries the second identity.
  const uint64_t nth = frame / static_cast<uint64_t>(s.pen_every);
  const bool second = s.pen_ids == 2 && nth % 2 == 0;
  ActivePenFields pen;
  pen.value_24 = second ? 0x0B0B0002u : 0x0A0A0001u;
  pen.value_28 = second ? 0x00020000u : 0x00010000u;
  pen.bytes_36[0] = static_cast<uint8_t>(s.pen_rssi);
  PacketHeader h;
  h.fvers = 5;
  h.ftver = 0;
  h.fnum = static_cast<uint32_t>(frame);
  if (geometry_) h.fsysid = geometry_->system_id;
  return {make_active_pen_frame(pen, h)};
}

bool write_frame_recording(const std::string &path, const std::string &geometry_text, const FramePicture &picture,
                           int frames, std::string *error) {
  auto fail = [error](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  std::vector<char> text(geometry_text.begin(), geometry_text.end());
  text.push_back('\0');
  std::unique_ptr<qvtypes_geometry_t, void (*)(qvtypes_geometry_t *)> geometry(
      qvtypes_geometry_load_buffer(text.data()), qvtypes_geometry_free);
  if (!geometry) return fail("geometry text not accepted");
  std::unique_ptr<qvtypes_scan_ic_scheme_v5_t, void (*)(qvtypes_scan_ic_scheme_v5_t *)> scheme(
      qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry.get()), qvtypes_scan_ic_scheme_v5_destroy);
  if (!scheme) return fail("no version 5 scheme for the geometry");

  FramePicture bound = picture;
  bound.bind(geometry.get());
  std::unique_ptr<FrameBuilder> builder = make_v5_frame_builder(geometry.get(), scheme.get());
  uint64_t n = 0;
  bound.dress(*builder, [&n] { return n; });

  qvdata_writer_t *writer = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
  if (!writer) return fail("cannot write " + path);
  void *header = qvdata_scan_ic_create_sequence_header(
      "simulated", "sim", "sim_frame_picture", 0, bound.settings().edac, 0, 0.0f, SCAN_IC_FVERS_V5, 0, true,
      qvtypes_geometry_clone(geometry.get()), bound.settings().integration, -1, 0, nullptr);
  bool ok = qvdata_write_sequence_header(writer, header);
  qvdata_destroy_sequence_header(header);
  auto write_bytes = [writer](const std::vector<uint8_t> &bytes) {
    FramePtr raw = to_frame(bytes);
    qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
    const bool written = f && qvdata_scan_ic_write_frame(writer, f, 1);
    if (f) qvdata_destroy_frame(f);
    return written;
  };
  for (n = 1; ok && n <= static_cast<uint64_t>(std::max(frames, 0)); n++) {
    ok = write_bytes(builder->next());
    for (const std::vector<uint8_t> &packet : bound.packets_after(n)) ok = ok && write_bytes(packet);
  }
  qvdata_destroy_writer(writer);
  return ok ? true : fail("cannot write " + path);
}

}  // namespace sim
