#include "sim/sim_frame_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/frame_builder.h"
#include "touchctl/qvdata.h"
#include "touchctl/qvdata_scan_ic.h"
#include "touchctl/qvframe_scan_ic_decoded_v5.h"
#include "touchctl/qvipc.h"
#include "touchctl/qvtypes_scan_ic_scheme_v5.h"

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

// A well-mixed 64-bit hash of the noise's inputs (splitmix64 steps).
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

FramePicture FramePicture::from_values(const Lookup &value) {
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
  return FramePicture(s);
}

FramePicture FramePicture::from_scenario(const Scenario &scenario) {
  return from_values([&scenario](const std::string &k) { return scenario.get(k, ""); });
}

void FramePicture::bind(const qvtypes_geometry_t *geometry) {
  geometry_ = geometry;
  gain_log_offset_ =
      geometry && geometry->nbr_emitters > kMaxEmittersOnePhase ? qvframe_scan_ic_gain_offset(0) : 0;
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
  builder.set_sample_fn([this, frame_number](int d, int e) { return code(e, d, frame_number()); });
}

void FramePicture::place_cone(double x, double y) {
  live_cone_ = true;
  live_x_ = x;
  live_y_ = y;
}

void FramePicture::lift_cone() { live_cone_ = false; }

double FramePicture::transmission(int emitter, int detector, uint64_t frame) const {
  const Settings &s = settings_;
  const bool scripted = s.cone_from >= 1 && frame >= static_cast<uint64_t>(s.cone_from) &&
                        (s.cone_to < 0 || frame <= static_cast<uint64_t>(s.cone_to));
  if (!geometry_ || (!live_cone_ && !scripted)) return 1.0;
  if (emitter < 0 || emitter >= geometry_->nbr_emitters || detector < 0 || detector >= geometry_->nbr_detectors)
    return 1.0;
  // Lines along one side never cross the glass under the jig.
  if (geometry_->emitters[emitter].side == geometry_->detectors[detector].side) return 1.0;
  const double x = (live_cone_ ? live_x_ : s.cone_x) + geometry_->display_offset_x;
  const double y = (live_cone_ ? live_y_ : s.cone_y) + geometry_->display_offset_y;
  // Which way the line passes the centre, fixed on the display: to the right
  // of it or above it (the foot of the perpendicular from the centre lies
  // towards +x + y) counts as the far side of a skewed jig.
  const qvtypes_geometry_component_t &a = geometry_->emitters[emitter];
  const qvtypes_geometry_component_t &b = geometry_->detectors[detector];
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (!(length > 0)) return 1.0;
  const double nx = -dy / length, ny = dx / length;  // left normal
  const double signed_rho = nx * (x - a.x) + ny * (y - a.y);
  ConeProfile profile = s.cone_profile;
  if (-signed_rho * (nx + ny) > 0) profile.clear += static_cast<float>(std::max(0.0, s.cone_skew_mm));
  return profile.at(static_cast<float>(std::fabs(signed_rho)));
}

uint16_t FramePicture::code(int emitter, int detector, uint64_t frame) const {
  const Settings &s = settings_;
  double base = s.level;
  if (s.signal >= 0) {
    // The host decodes c exp((code + gain offset) / 4096), c = 0.5 / divisor.
    const double divisor = s.integration >= 2 ? s.integration : 1;
    const double x = 2.0 * divisor * s.signal;
    base = x > 1.0 ? 4096.0 * std::log(x) - gain_log_offset_ : 0.0;
    if (x > 1.0 && base < 1.0) base = 1.0;  // the faintest light the gain can show
  }
  // The jig takes a share of the light: the code drops by the log of it.
  const double t = transmission(emitter, detector, frame);
  if (t < 1.0 && base > 0) base = t > 0 ? std::max(1.0, base + 4096.0 * std::log(t)) : 0.0;
  int64_t v = std::llround(base);
  if (s.noise > 0 && v > 0) {
    const uint64_t h = mix(s.seed ^ mix(frame ^ mix((static_cast<uint64_t>(emitter) << 32) ^
                                                     static_cast<uint32_t>(detector))));
    v += static_cast<int64_t>(h % (2u * static_cast<uint64_t>(s.noise) + 1)) - s.noise;
  }
  return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

uint16_t FramePicture::fdiv() const {
  return static_cast<uint16_t>((settings_.integration & 0x3FF) | ((settings_.edac & 0x1F) << 10));
}

std::vector<std::vector<uint8_t>> FramePicture::packets_after(uint64_t) const { return {}; }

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
