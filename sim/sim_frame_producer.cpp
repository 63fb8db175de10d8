// The controller's frame producer on the simulated device (see
// sim_frame_producer.h), and the acquisition words that drive it.
#include "sim/sim_frame_producer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/clock.h"
#include "sim/frame_builder.h"
#include "sim/sim_builtin_geometry.h"
#include "sim/sim_command_words.h"
#include "sim/sim_controller_words2.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace sim {

namespace {

// Bounds the frame history and the pending argument words, so a long run cannot grow them without
// end; past it the oldest entry is dropped.
constexpr size_t kRecordLimit = 100000;
constexpr uint32_t kDcCancelCommand = 11;

struct GeometryFree {
  void operator()(qvtypes_geometry_t *g) const { qvtypes_geometry_free(g); }
};
struct SamplingFree {
  void operator()(qvtypes_raw_sampling_scheme_t *s) const { qvtypes_raw_sampling_scheme_free(s); }
};
struct SchemeFree {
  void operator()(qvtypes_scan_ic_scheme_t *s) const { qvtypes_scan_ic_scheme_destroy(s); }
};
struct SchemeV5Free {
  void operator()(qvtypes_scan_ic_scheme_v5_t *s) const { qvtypes_scan_ic_scheme_v5_destroy(s); }
};

FrameDamageKind damage_kind(const std::string &name) {
  if (name == "system_id") return FrameDamageKind::SystemId;
  if (name == "version") return FrameDamageKind::Version;
  if (name == "footer_magic") return FrameDamageKind::FooterMagic;
  return FrameDamageKind::HeaderMagic;
}

}  // namespace

// State behind FrameProducer, guarded by its mutex_. start() fills in the options, layout and
// builder and sets streaming last; produce() then hands out a queued packet, a new frame or
// nothing. The counters of one acquisition are reset by start(), while frames_made, the cone and
// the record outlive a restart.
struct FrameProducer::Impl {
  // The layout of the geometry last used (kept while the text and version
  // stay the same).
  std::string geometry_text;
  int version = -1;
  // Declared before the schemes and the builder made from it: members are destroyed in reverse
  // order, so the geometry goes last of them.
  std::unique_ptr<qvtypes_geometry_t, GeometryFree> geometry;
  std::unique_ptr<qvtypes_raw_sampling_scheme_t, SamplingFree> sampling;
  std::unique_ptr<qvtypes_scan_ic_scheme_t, SchemeFree> legacy;
  std::unique_ptr<qvtypes_scan_ic_scheme_v5_t, SchemeV5Free> v5;
  std::unique_ptr<FrameBuilder> builder;

  // Weak because the device holds this producer as a handler; a shared pointer here would keep
  // both alive for ever.
  std::weak_ptr<SimDevice> device;
  Options options;
  bool streaming = false;
  uint32_t acquisition = 0;      // index of the current acquisition
  int64_t frames_in_acquisition = 0;
  uint64_t frames_made = 0;      // since the device appeared
  uint64_t next_due_us = 0;
  uint64_t wake_at_us = UINT64_MAX;  // wake-up already scheduled for this time
  std::deque<std::vector<uint8_t>> packets;  // of the picture, after the last frame
  // A jig the test placed; it stays across acquisitions.
  bool cone_placed = false;
  double cone_x = 0;
  double cone_y = 0;
  ProducerRecord record;

  // Builds geometry and schemes for the text and version; false with
  // record.error set when they cannot be made.
  bool prepare(const std::string &text, int fvers) {
    // A restart with the same text and version reuses the parsed layout. A failed attempt leaves
    // geometry null, so it is tried again and sets the error anew.
    if (geometry && text == geometry_text && fvers == version) return true;
    // The builder was given raw pointers to the geometry and a scheme, so it goes first and the
    // geometry last.
    builder.reset();
    v5.reset();
    legacy.reset();
    sampling.reset();
    geometry.reset();
    geometry_text = text;
    version = fvers;
    if (text.empty()) {
      record.error = "no geometry";
      return false;
    }
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    geometry.reset(qvtypes_geometry_load_buffer(buffer.data()));
    if (!geometry) {
      record.error = "geometry text not accepted";
      return false;
    }
    if (fvers >= 5) {
      v5.reset(qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry.get()));
      if (!v5) {
        record.error = "no version 5 scheme for the geometry";
        // Without this, the next start with the same text and version would take the early return
        // above and run with no scheme.
        geometry.reset();
        return false;
      }
    } else {
      qvtypes_raw_sampling_scheme_t *raw = nullptr;
      legacy.reset(qvtypes_raw_sampling_scheme_to_scan_ic_scheme(geometry.get(), &raw));
      // Takes ownership of the second result before legacy is checked, so it is freed later even
      // when no scheme came back.
      sampling.reset(raw);
      if (!legacy) {
        record.error = "no scan-IC scheme for the geometry";
        geometry.reset();
        return false;
      }
    }
    return true;
  }
};

FrameProducer::FrameProducer() : impl_(std::make_unique<Impl>()) {}
FrameProducer::~FrameProducer() = default;

std::shared_ptr<FrameProducer> FrameProducer::of(const SimDevice &dev) { return dev.handler<FrameProducer>(); }

void FrameProducer::start(SimDevice &dev, const std::string &word, const std::string &geometry_text,
                          const Options &options) {
  std::lock_guard<std::mutex> lock(mutex_);
  Impl &m = *impl_;
  m.device = dev.weak_from_this();
  // Replaces the old picture, which was bound to the old geometry, before prepare() may free that
  // geometry.
  m.options = options;
  // Recorded before the geometry is tried, so a failed start also takes an acquisition index.
  m.record.starts.push_back(word);
  m.acquisition = static_cast<uint32_t>(m.record.starts.size() - 1);
  m.frames_in_acquisition = 0;
  m.packets.clear();
  m.record.error.clear();
  // Stays off until the setup is complete; if prepare() fails, produce() gives nothing and
  // record.error tells why.
  m.streaming = false;
  const int fvers = std::clamp(options.version, 0, 5);
  if (!m.prepare(geometry_text, fvers)) return;
  m.options.picture.bind(m.geometry.get(), fvers);
  // The options just copied bring their own picture, so a cone placed earlier has to be set again.
  if (m.cone_placed) m.options.picture.place_cone(m.cone_x, m.cone_y);
  // The builder asks for the samples of the frame it is making: the one after
  // those made so far in this acquisition.
  Impl *impl = &m;
  // Reads the counter without locking: the builder makes frames inside produce(), which already
  // holds the non-recursive mutex_. The raw pointer relies on Impl owning both the builder and the
  // picture. With 4 frames made it returns 5.
  auto frame_number = [impl] { return static_cast<uint64_t>(impl->frames_in_acquisition) + 1; };
  if (fvers >= 5) {
    m.builder = make_v5_frame_builder(m.geometry.get(), m.v5.get());
    m.options.picture.dress(*m.builder, frame_number);
  } else {
    m.builder = make_legacy_frame_builder(m.geometry.get(), m.legacy.get(), fvers);
    m.builder->set_samples_fn(m.options.picture.sampler(frame_number));
  }
  m.builder->set_frame_number(1);
  auto bus = dev.bus();
  m.next_due_us = bus ? bus->clock()->now_us() : 0;
  m.wake_at_us = UINT64_MAX;
  m.streaming = true;
}

void FrameProducer::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a running acquisition counts as ended, so a second STOP or one after a failed start adds
  // nothing.
  if (impl_->streaming) impl_->record.stops++;
  impl_->streaming = false;
}

// The position is kept twice: in Impl for the pictures that later starts bring in, and in the
// current picture so that the next frame shows it.
void FrameProducer::place_cone(double x, double y) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->cone_placed = true;
  impl_->cone_x = x;
  impl_->cone_y = y;
  impl_->options.picture.place_cone(x, y);
}

void FrameProducer::lift_cone() {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->cone_placed = false;
  impl_->options.picture.lift_cone();
}

void FrameProducer::add_arg(uint32_t word) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> &pending = impl_->record.pending_args;
  pending.push_back(word);
  if (pending.size() > kRecordLimit) pending.erase(pending.begin());
}

bool FrameProducer::streaming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->streaming;
}

ProducerRecord FrameProducer::record() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impl_->record;
}

// Leaving the bus ends the stream without counting a stop; frames come back only after another
// start().
void FrameProducer::on_detach(SimDevice &) {
  std::lock_guard<std::mutex> lock(mutex_);
  impl_->streaming = false;
}

std::vector<uint8_t> FrameProducer::produce() {
  std::shared_ptr<SimDevice> dev;
  std::shared_ptr<platform::Clock> clock;
  uint64_t wake = 0;
  std::vector<uint8_t> frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Impl &m = *impl_;
    if (!m.streaming || !m.builder) return {};
    // Packets go out before the limits and the due time are looked at, so those after the last
    // frame of a limited acquisition still arrive.
    if (!m.packets.empty()) {
      std::vector<uint8_t> packet = std::move(m.packets.front());
      m.packets.pop_front();
      return packet;
    }
    const Options &o = m.options;
    if (o.count >= 0 && m.frames_in_acquisition >= o.count) return {};
    // Compares the count over all acquisitions, so a restart with the same limit does not revive a
    // stalled controller.
    if (o.stall_after >= 0 && m.frames_made >= static_cast<uint64_t>(o.stall_after)) return {};
    dev = m.device.lock();
    auto bus = dev ? dev->bus() : nullptr;
    if (!bus) return {};
    clock = bus->clock();
    const uint64_t now = clock->now_us();
    // A paced controller that fell more than a frame behind (nobody read)
    // takes up its rhythm from now.
    if (o.frame_period_us > 0 && now >= m.next_due_us + o.frame_period_us) m.next_due_us = now;
    if (o.frame_period_us > 0 && now < m.next_due_us) {
      // Not yet: make sure a waiting read is woken when the frame is due.
      if (m.wake_at_us != m.next_due_us) {
        m.wake_at_us = m.next_due_us;
        wake = m.next_due_us;
      }
    } else {
      // Counted from 1 over the life of the producer, to match the numbers in corrupt_frames;
      // unlike the header's frame number it goes on across acquisitions.
      const uint64_t count = m.frames_made + 1;
      const bool damaged =
          o.corrupt_always || std::find(o.corrupt_frames.begin(), o.corrupt_frames.end(), count) != o.corrupt_frames.end();
      FrameDamage damage;
      if (damaged) damage.kind = damage_kind(o.corrupt_kind);
      const uint32_t number = m.builder->next_frame_number();
      // Paced frames carry the time they were due; with the virtual clock
      // that is the time they are made.
      const uint32_t stamp = static_cast<uint32_t>(o.frame_period_us > 0 ? m.next_due_us : now);
      m.builder->set_time_stamp_us(stamp);
      try {
        frame = m.builder->next(FrameForm::Progressive, 0, damage);
      } catch (const std::exception &) {
        // A damage the layout does not have: send the frame as it is.
        m.builder->set_frame_number(number);
        // Number and stamp are both set again, because the failed call may already have changed
        // them.
        m.builder->set_time_stamp_us(stamp);
        frame = m.builder->next();
        // The record must not call this frame damaged, since it went out whole.
        damage.kind = FrameDamageKind::None;
      }
      m.frames_made = count;
      m.frames_in_acquisition++;
      // The counter has just been raised, so this passes the same number the sampler used for this
      // frame.
      for (auto &packet : o.picture.packets_after(static_cast<uint64_t>(m.frames_in_acquisition)))
        m.packets.push_back(std::move(packet));
      // Adds to the due time, not to now, so a late read causes no drift: with a period of 10000,
      // a frame due at 20000 and read at 23000 is followed by one due at 30000.
      if (o.frame_period_us > 0) m.next_due_us += o.frame_period_us;
      ProducedFrame p;
      p.acquisition = m.acquisition;
      p.frame_number = number;
      p.time_stamp_us = stamp;
      p.version = m.builder->version();
      p.size = frame.size();
      p.damaged = damage.kind != FrameDamageKind::None;
      p.args_before.swap(m.record.pending_args);
      m.record.frames.push_back(std::move(p));
      if (m.record.frames.size() > kRecordLimit) m.record.frames.pop_front();
    }
  }
  // Done after mutex_ is released, so a wake-up that leads back into produce() can take it. Zero
  // can stand for no wake-up because a due time later than now is above 0.
  if (wake) {
    std::weak_ptr<SimDevice> weak = dev;
    clock->schedule_at_us(wake, [weak] {
      if (auto d = weak.lock()) d->wake_in();
    });
  }
  return frame;
}

// ------------------------------------------------------------ words

namespace {

// Items that are not whole numbers are left out: "3,x,7" gives 3 and 7. Base 0 also takes
// hexadecimal with 0x and reads a leading 0 as octal, so 010 means 8.
std::vector<uint64_t> parse_list(const std::string &text) {
  std::vector<uint64_t> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    char *end = nullptr;
    unsigned long long v = strtoull(item.c_str(), &end, 0);
    if (end != item.c_str() && *end == '\0') out.push_back(v);
  }
  return out;
}

FrameProducer::Options options_of(WordCall &c) {
  FrameProducer::Options o;
  bool dc_cancel = false;
  for (const auto &[key, value] : c.state<ControllerSettings>().current)
    if (key.second == kDcCancelCommand && value == 1) dc_cancel = true;
  o.version = static_cast<int>(c.value_int("controller.frames.version", dc_cancel ? 5 : 4));
  const int64_t rate = c.value_int("controller.frame_rate_hz", 100);
  // 100 frames per second give 10000 microseconds. The cap at 1000000 keeps the quotient at 1 or
  // more, since 0 would mean unpaced; a zero or negative rate selects exactly that.
  o.frame_period_us = rate > 0 ? 1000000u / static_cast<uint64_t>(std::min<int64_t>(rate, 1000000)) : 0;
  // Keys that carry a component's index are found among all the scenario's keys.
  std::vector<std::string> keys;
  if (auto bus = c.device().bus()) {
    const Scenario scenario = bus->scenario();
    for (const auto &entry : scenario.values()) keys.push_back(entry.first);
  }
  o.picture = FramePicture::from_values([&c](const std::string &key) { return c.value(key, ""); }, keys);
  o.count = c.value_int("controller.frames.count", -1);
  o.stall_after = c.value_int("controller.frames.stall_after", -1);
  const std::string corrupt = c.value("controller.frames.corrupt", "");
  o.corrupt_always = corrupt == "always";
  if (!o.corrupt_always) o.corrupt_frames = parse_list(corrupt);
  o.corrupt_kind = c.value("controller.frames.corrupt_kind", "header_magic");
  return o;
}

// A file that cannot be opened gives an empty text, which prepare() reports as "no geometry".
std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The geometry text the device serves with "DLGD": the bridge's own file
// when it names one, else the controller's.
std::string served_geometry(WordCall &c) {
  if (c.device().kind() == DeviceKind::Bridge) {
    const std::string bridge_path = c.value("bridge.geometry_file", "");
    if (!bridge_path.empty()) return file_text(bridge_path);
  }
  const std::string path = c.value("controller.geometry_file", "");
  if (path.empty()) return controller_builtin_geometry();
  if (path == "none") return std::string();
  return file_text(path);
}

// Only the faults silent and refuse keep the stream from starting; with another fault value it
// starts. The word is forwarded in either case, after the stream is set up.
void atf_word(WordCall &c) {
  const std::string f = c.value("controller.fault." + c.word(), "");
  if (f != "silent" && f != "refuse") {
    if (auto p = FrameProducer::of(c.device())) p->start(c.device(), c.word(), served_geometry(c), options_of(c));
  }
  c.forward();
}

void stop_word(WordCall &c) {
  // A controller with a STOP fault ignores the word and keeps streaming.
  if (c.value("controller.fault.STOP", "").empty())
    if (auto p = FrameProducer::of(c.device())) p->stop();
  c.forward();
}

// Notes the argument only if the whole of it is hexadecimal; 0000001F is kept as 31. Other input
// is not recorded but still forwarded.
void sarg_word(WordCall &c) {
  const std::string hex(c.args().begin(), c.args().end());
  char *end = nullptr;
  const unsigned long v = strtoul(hex.c_str(), &end, 16);
  if (!hex.empty() && end == hex.c_str() + hex.size())
    if (auto p = FrameProducer::of(c.device())) p->add_arg(static_cast<uint32_t>(v));
  c.forward();
}

void add_words() {
  for (DeviceKind kind : {DeviceKind::Bridge, DeviceKind::Controller}) {
    register_command_word(kind, "ATFR", 0, atf_word, 1);
    register_command_word(kind, "ATFP", 0, atf_word, 1);
    register_command_word(kind, "SARG", 8, sarg_word, 1);
    register_command_word(kind, "STOP", 0, stop_word, 2);
  }
}

void add_frame_producer(SimDevice &dev, const Scenario &) {
  if (dev.kind() != DeviceKind::Bridge && dev.kind() != DeviceKind::Controller) return;
  auto producer = std::make_shared<FrameProducer>();
  std::weak_ptr<FrameProducer> weak = producer;
  dev.add_handler(producer);
  // The source holds the producer weakly and leaves ownership with the device's handlers; once the
  // producer is gone, reads give nothing.
  dev.set_in_source(0x81, [weak]() -> std::vector<uint8_t> {
    if (auto p = weak.lock()) return p->produce();
    return {};
  });
}

}  // namespace

TOUCHSIM_COMMAND_WORDS(frame_producer_words, add_words);
TOUCHSIM_PERSONALITY(frame_producer, add_frame_producer);

}  // namespace sim
