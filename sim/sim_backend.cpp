// The USB seam served by the simulated bus, the device identities, and the
// personality registry.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/sim_bus.h"
#include "base/qvlog.h"

#ifndef TOUCH_VENDOR_ID
// Applies only when the build does not define the id; make_device uses it when the scenario gives
// no usable vendor_id.
#define TOUCH_VENDOR_ID 0x1234
#endif

namespace sim {

// ---------------------------------------------------------------- handle

class SimHandle final : public usb::Handle {
 public:
  // Does not claim the interface itself: SimBackend::open has already entered it in
  // open_interfaces_, and the destructor takes it out. info_ is filled through dev_, because the
  // parameter dev has been moved from by then.
  SimHandle(std::shared_ptr<SimBus> bus, std::shared_ptr<SimDevice> dev, int interface)
      : bus_(std::move(bus)), dev_(std::move(dev)), interface_(interface), info_(dev_->info()) {}

  ~SimHandle() override {
    {
      // The same lock under which open checks and claims an interface, so the number becomes free
      // for a new open in one step. It is released before the entry is logged.
      std::lock_guard<std::mutex> lock(dev_->pipe_mutex_);
      dev_->open_interfaces_.erase(interface_);
    }
    log(LogEntry::Close, 0, 0, 0);
  }

  const usb::DeviceInfo &device() const override { return info_; }
  int interface_number() const override { return interface_; }

  bool query_interface(usb::Interface *out) override {
    if (!dev_->attached()) return false;
    // Looks at the device's own description rather than the copy in info_, and reports failure
    // once the device is detached.
    const usb::Interface *i = dev_->info().find_interface(interface_);
    if (!i) return false;
    *out = *i;
    return true;
  }

  int bulk_read(uint8_t endpoint, uint8_t *buffer, size_t length, uint32_t timeout_ms) override {
    // Forces the IN direction bit, so 1 and 0x81 name the same pipe. bulk_write clears it for the
    // same reason.
    endpoint |= 0x80;
    if (!has_bulk(endpoint)) return log(LogEntry::BulkIn, endpoint, length, -1);
    // Asked before the pipe's lock is taken: the bus has a lock of its own.
    const bool keep = bus_->keeps_log();
    std::vector<uint8_t> got;
    int result;
    {
      std::unique_lock<std::mutex> lock(dev_->pipe_mutex_);
      // Wakes early on data or on a detach. The timeout is widened before it is multiplied, since
      // in 32 bits 5,000,000 times 1000 would wrap.
      bus_->clock()->wait_for(lock, dev_->pipe_cv_, static_cast<uint64_t>(timeout_ms) * 1000,
                              [&] { return !dev_->attached_ || dev_->has_in_locked(endpoint); });
      // A detach wins over data still queued. A timeout is not singled out: the pop runs anyway
      // and its count becomes the result.
      if (!dev_->attached_) {
        result = -1;
      } else {
        const size_t n = dev_->in_queues_[endpoint].pop(buffer, length);
        // The copy serves the log alone, so it is skipped when the bus keeps none; otherwise each
        // frame read would be duplicated for nothing.
        if (keep) got.assign(buffer, buffer + n);
        result = static_cast<int>(n);
      }
    }
    return log(LogEntry::BulkIn, endpoint, length, result, std::move(got));
  }

  int bulk_write(uint8_t endpoint, const uint8_t *buffer, size_t length, uint32_t timeout_ms) override {
    endpoint &= 0x7F;
    std::vector<uint8_t> data(buffer, buffer + length);
    if (!dev_->attached() || !has_bulk(endpoint)) return log(LogEntry::BulkOut, endpoint, length, -1, data);
    int result = static_cast<int>(length);
    // Logged before the handlers run, so entries that their reactions cause come after the write
    // that triggered them.
    log(LogEntry::BulkOut, endpoint, length, result, data);
    // Recursive, so a handler that starts another transfer on this device from the same thread
    // does not deadlock.
    std::lock_guard<std::recursive_mutex> lock(dev_->handler_mutex_);
    // Handlers are asked in order until one takes the data. The full length is returned even if
    // none does.
    for (auto &h : dev_->handlers_)
      if (h->on_bulk_out(*dev_, interface_, endpoint, data)) break;
    return result;
  }

  int control_in(const usb::Setup &s, uint8_t *buffer, size_t capacity, uint32_t timeout_ms) override {
    // The host's requested length and the buffer both limit the answer.
    size_t room = std::min<size_t>(s.length, capacity);
    std::vector<uint8_t> tmp(room);
    int result = -1;
    if (dev_->attached()) {
      std::lock_guard<std::recursive_mutex> lock(dev_->handler_mutex_);
      for (auto &h : dev_->handlers_) {
        int r = h->on_control_in(*dev_, s, tmp.data(), room);
        if (r == DeviceHandler::kUnhandled) continue;
        // A handler may return more than fits: with a request for 64 bytes and a capacity of 18, a
        // return of 64 is cut to 18. If no handler takes the request, the result stays -1.
        result = r < 0 ? -1 : static_cast<int>(std::min<size_t>(static_cast<size_t>(r), room));
        break;
      }
    }
    // The caller's buffer is left untouched on failure or an empty answer. The log then receives
    // just the bytes that count.
    if (result > 0) memcpy(buffer, tmp.data(), static_cast<size_t>(result));
    tmp.resize(result > 0 ? static_cast<size_t>(result) : 0);
    return log_control(LogEntry::ControlIn, s, capacity, result, tmp);
  }

  int control_out(const usb::Setup &s, const uint8_t *data, uint32_t timeout_ms) override {
    std::vector<uint8_t> bytes;
    // A request without a data stage may pass null; the handlers then get an empty buffer and must
    // go by the setup packet.
    if (data) bytes.assign(data, data + s.length);
    int result = -1;
    if (dev_->attached()) {
      std::lock_guard<std::recursive_mutex> lock(dev_->handler_mutex_);
      for (auto &h : dev_->handlers_) {
        int r = h->on_control_out(*dev_, s, bytes.data());
        if (r == DeviceHandler::kUnhandled) continue;
        // The handler's count is passed on as it is, without the clipping that control_in does.
        result = r < 0 ? -1 : r;
        break;
      }
    }
    return log_control(LogEntry::ControlOut, s, s.length, result, bytes);
  }

  int hid_get_feature(uint8_t *report, size_t length, uint32_t timeout_ms) override {
    int result = -1;
    // Starts from the caller's bytes, so the handler sees what the request put in the report, and
    // a failed call leaves the original unchanged.
    std::vector<uint8_t> tmp(report, report + length);
    if (dev_->attached() && is_hid()) {
      std::lock_guard<std::recursive_mutex> lock(dev_->handler_mutex_);
      for (auto &h : dev_->handlers_) {
        int r = h->on_hid_get_feature(*dev_, interface_, tmp.data(), length);
        if (r == DeviceHandler::kUnhandled) continue;
        // Any non-negative answer counts as the whole report; the handler's own count is not used.
        result = r < 0 ? -1 : static_cast<int>(length);
        break;
      }
    }
    if (result >= 0) memcpy(report, tmp.data(), length);
    return log(LogEntry::HidGetFeature, 0, length, result, result >= 0 ? tmp : std::vector<uint8_t>());
  }

  int hid_set_feature(const uint8_t *report, size_t length, uint32_t timeout_ms) override {
    int result = -1;
    // The handler works on a copy, so the caller's const report cannot change. The same bytes go
    // into the log even if the request is refused.
    std::vector<uint8_t> data(report, report + length);
    if (dev_->attached() && is_hid()) {
      std::lock_guard<std::recursive_mutex> lock(dev_->handler_mutex_);
      for (auto &h : dev_->handlers_) {
        int r = h->on_hid_set_feature(*dev_, interface_, data.data(), length);
        if (r == DeviceHandler::kUnhandled) continue;
        result = r < 0 ? -1 : static_cast<int>(length);
        break;
      }
    }
    return log(LogEntry::HidSetFeature, 0, length, result, data);
  }

 private:
  // Address and transfer type must both match. The interrupt endpoint 0x81 of a Normal device is
  // therefore refused by bulk_read, although its address fits.
  bool has_bulk(uint8_t endpoint) const {
    const usb::Interface *i = dev_->info().find_interface(interface_);
    if (!i) return false;
    return std::any_of(i->endpoints.begin(), i->endpoints.end(), [&](const usb::Endpoint &e) {
      return e.address == endpoint && e.type == usb::kBulk;
    });
  }
  bool is_hid() const {
    const usb::Interface *i = dev_->info().find_interface(interface_);
    return i && i->cls == usb::kClassHid;
  }
  // Returns result unchanged so a transfer can log and return in one statement. The product id
  // comes from info_, which stays valid after a detach.
  int log(LogEntry::Kind kind, uint8_t endpoint, size_t length, int result,
          std::vector<uint8_t> data = {}) {
    LogEntry e{kind};
    e.product_id = info_.product_id;
    e.interface = interface_;
    e.endpoint = endpoint;
    e.length = length;
    e.result = result;
    e.data = std::move(data);
    bus_->add_log(std::move(e));
    return result;
  }
  // Control transfers have no endpoint to record; the setup packet is stored instead.
  int log_control(LogEntry::Kind kind, const usb::Setup &s, size_t length, int result,
                  std::vector<uint8_t> data) {
    LogEntry e{kind};
    e.product_id = info_.product_id;
    e.interface = interface_;
    e.setup = s;
    e.length = length;
    e.result = result;
    e.data = std::move(data);
    bus_->add_log(std::move(e));
    return result;
  }

  std::shared_ptr<SimBus> bus_;
  // Shared ownership keeps the device object alive while a handle is open, so transfers after a
  // detach return -1 instead of reaching a destroyed object.
  std::shared_ptr<SimDevice> dev_;
  int interface_;
  usb::DeviceInfo info_;
};

// --------------------------------------------------------------- backend

class SimBackend final : public usb::Backend {
 public:
  explicit SimBackend(std::shared_ptr<SimBus> bus) : bus_(std::move(bus)) {}
  const char *name() const override { return "sim"; }

  int enumerate(uint16_t vendor_id, uint16_t product_id, std::vector<usb::DeviceInfo> *out) override {
    out->clear();
    for (const auto &d : bus_->devices())
      if (usb::ids_match(d->info().vendor_id, d->info().product_id, vendor_id, product_id))
        out->push_back(d->info());
    // Finding nothing is a success with an empty list.
    return 0;
  }

  std::unique_ptr<usb::Handle> open(const usb::DeviceInfo &device, int interface_number) override {
    std::shared_ptr<SimDevice> dev;
    for (const auto &d : bus_->devices())
      if (d->info().path == device.path) dev = d;
    // Starts as a refusal so that each early return logs the same entry; only a successful claim
    // changes the kind to Open.
    LogEntry e{LogEntry::OpenRefused};
    e.product_id = device.product_id;
    e.interface = interface_number;
    if (!dev || !dev->info().find_interface(interface_number)) {
      bus_->add_log(e);
      return nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(dev->pipe_mutex_);
      // Check and claim happen under one lock, otherwise two threads could both open the
      // interface.
      if (!dev->attached_ || dev->open_interfaces_.count(interface_number)) {
        bus_->add_log(e);
        return nullptr;
      }
      dev->open_interfaces_.insert(interface_number);
    }
    e.kind = LogEntry::Open;
    bus_->add_log(e);
    return std::make_unique<SimHandle>(bus_, dev, interface_number);
  }

 private:
  std::shared_ptr<SimBus> bus_;
};

// Needs a bus that is already owned by a shared_ptr. The backend holds the bus, so keeping the
// backend is enough to keep the bus alive.
std::shared_ptr<usb::Backend> SimBus::backend() { return std::make_shared<SimBackend>(shared_from_this()); }

// ------------------------------------------------------------ identities

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, PersonalityFn>> list;
};
// The local static is built on first use, so registration works from static initialisers in
// whatever order the source files are initialised.
Registry &registry() {
  static Registry r;
  return r;
}

uint8_t parse_speed(const std::string &s, uint8_t fallback) {
  if (s == "low") return usb::kSpeedLow;
  if (s == "full") return usb::kSpeedFull;
  if (s == "high") return usb::kSpeedHigh;
  if (s == "super") return usb::kSpeedSuper;
  return fallback;
}

uint16_t u16(const Scenario &sc, const std::string &key, uint16_t fallback) {
  int64_t v = sc.get_int(key, fallback);
  // Out-of-range numbers give the fallback instead of being cut: 70000 would otherwise silently
  // become 4464.
  return v < 0 || v > 0xFFFF ? fallback : static_cast<uint16_t>(v);
}

usb::Interface bulk_interface(int number, uint16_t max_packet) {
  usb::Interface i;
  i.number = number;
  i.cls = usb::kClassVendor;
  // Endpoint number 1 in both directions; only the top bit tells OUT (0x01) from IN (0x81).
  i.endpoints = {usb::Endpoint{0x01, usb::kBulk, max_packet}, usb::Endpoint{0x81, usb::kBulk, max_packet}};
  return i;
}

// Has no endpoints, so it is reached by control requests only. In the DFU class, protocol 1 marks
// the run-time interface and protocol 2 the DFU mode.
usb::Interface dfu_interface(int number, uint8_t protocol) {
  usb::Interface i;
  i.number = number;
  i.cls = usb::kClassApplication;
  i.subclass = 0x01;
  i.protocol = protocol;
  return i;
}

}  // namespace

void register_personality(const char *name, PersonalityFn fn) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto &p : r.list)
    if (p.first == name) {
      // Registering a name again replaces the function in place, so it keeps its turn in the order
      // make_device follows.
      p.second = fn;
      return;
    }
  r.list.emplace_back(name, fn);
}

std::shared_ptr<SimDevice> make_device(DeviceKind kind, const Scenario &sc) {
  // The kind's name prefixes its scenario keys, so one scenario can describe several identities of
  // a device; vendor_id alone is shared.
  const std::string k = kind_name(kind);
  usb::DeviceInfo info;
  info.vendor_id = u16(sc, "vendor_id", TOUCH_VENDOR_ID);
  info.release = u16(sc, k + ".release", 0x0100);
  std::string product;
  switch (kind) {
    case DeviceKind::Normal: {
      info.product_id = u16(sc, k + ".product_id", 0x008D);
      info.speed = parse_speed(sc.get(k + ".speed"), usb::kSpeedFull);
      product = sc.get(k + ".product", "Touch Device");
      usb::Interface hid;
      hid.number = 0;
      hid.cls = usb::kClassHid;
      hid.endpoints = {usb::Endpoint{0x81, usb::kInterrupt, 64}};
      hid.hid_usage_page = u16(sc, k + ".hid_usage_page", 0xFF01);
      hid.hid_usage = u16(sc, k + ".hid_usage", 0xF1);
      hid.feature_report_length = static_cast<int>(u16(sc, k + ".feature_report_length", 64));
      hid.input_report_length = static_cast<int>(u16(sc, k + ".input_report_length", 64));
      info.interfaces = {hid, dfu_interface(1, 0x01)};
      break;
    }
    case DeviceKind::BootLoader:
      info.product_id = u16(sc, k + ".product_id", 0x0004);
      info.speed = parse_speed(sc.get(k + ".speed"), usb::kSpeedFull);
      product = sc.get(k + ".product", "Touch Boot Loader");
      info.interfaces = {dfu_interface(0, 0x02)};
      break;
    // These three share one bulk interface; only Bridge has defaults of its own for product id and
    // name. Speed and max_packet are separate keys, so changing the speed leaves the packet size
    // at 512 unless that is set too.
    case DeviceKind::Bridge:
    case DeviceKind::Controller:
    case DeviceKind::Custom:
      info.product_id = u16(sc, k + ".product_id", kind == DeviceKind::Bridge ? 0x800E : 0x002A);
      info.speed = parse_speed(sc.get(k + ".speed"), usb::kSpeedHigh);
      product = sc.get(k + ".product", kind == DeviceKind::Bridge ? "Touch Bridge" : "Touch Controller");
      info.interfaces = {bulk_interface(0, u16(sc, k + ".max_packet", 512))};
      break;
  }
  auto dev = std::make_shared<SimDevice>(kind, info, product, sc.get_bool(k + ".strings", true));
  std::vector<PersonalityFn> fns;
  {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The functions are copied out and run after the lock is released, since one that registered a
    // personality or made a device would block on this mutex.
    for (auto &p : r.list) fns.push_back(p.second);
  }
  // Runs before the device is returned, so handlers added here are in place before the caller can
  // attach it.
  for (PersonalityFn fn : fns) fn(*dev, sc);
  return dev;
}

namespace {
std::shared_ptr<SimBus> bus_from_env() {
  const char *env = getenv("TOUCH_SIM_SCENARIO");
  // An empty variable counts as unset.
  std::string name = env && *env ? env : "default";
  Scenario sc;
  std::string error;
  if (!Scenario::from_name_or_file(name, &sc, &error)) {
    QV_ERROR("Simulated device: %s\n", error.c_str());
    // Null is the failure signal; both callers check it before they ask for a backend.
    return nullptr;
  }
  auto bus = SimBus::create(sc);
  // Nobody reads a program's transfer log, and a station's run would keep
  // in it a copy of every frame it read.
  bus->set_log_limit(0);
  bus->start();
  return bus;
}

std::shared_ptr<usb::Backend> sim_factory() {
  auto bus = bus_from_env();
  // Each call creates and starts a separate bus, which lives on through the backend returned.
  return bus ? bus->backend() : nullptr;
}

struct RegisterSimBackend {
  // The global object's constructor registers the factory during static initialisation, before
  // main can ask for it by name.
  RegisterSimBackend() { usb::usb_register_backend_factory("sim", &sim_factory); }
} g_register_sim_backend;
}  // namespace

}  // namespace sim

std::shared_ptr<sim::SimBus> touchsim_install_from_env() {
  auto bus = sim::bus_from_env();
  // On a scenario that cannot be loaded nothing is installed and null is returned. Otherwise the
  // caller gets the bus itself and can steer the simulation behind the installed backend.
  if (bus) usb::usb_backend_install(bus->backend());
  return bus;
}
