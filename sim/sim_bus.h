// The simulated USB bus of the touch device.
//
// A SimBus holds the simulated devices present, attaches and removes them on
// the clock seam (the virtual clock in tests, the real clock in programs),
// keeps a transfer log, and serves the USB seam through backend().
//
// A SimDevice has an identity (usb::DeviceInfo: ids, release, product
// string, speed, interfaces) and a list of DeviceHandler objects that give it
// its protocols ("personalities"). The bus calls the handlers for every
// transfer; the first handler that answers wins. Handlers are called with no
// bus or pipe lock held, one call at a time per device, so they may queue IN
// data, change the scenario values or make the device leave and come back.
//
// Bulk pipes are byte streams: data queued on an IN endpoint (queue_in) is
// read by the host in pieces of at most the size it asks for; a read of an
// empty pipe waits (on the bus's clock) until data is queued, the device
// leaves or the time-out passes.
//
// Writing a personality (in a new file under sim/):
//   class MyProtocol : public sim::DeviceHandler {
//     bool on_bulk_out(sim::SimDevice &dev, int intf, uint8_t ep,
//                      const std::vector<uint8_t> &data) override {
//       dev.queue_in(0x81, reply);   // answer on the IN pipe
//       return true;
//     }
//   };
//   static void add_my_protocol(sim::SimDevice &dev, const sim::Scenario &sc) {
//     if (dev.kind() == sim::DeviceKind::Bridge) dev.add_handler(std::make_shared<MyProtocol>());
//   }
//   TOUCHSIM_PERSONALITY(my_protocol, add_my_protocol);
// Every device made by make_device() (at start and at each re-enumeration)
// passes through every registered personality.
// A re-enumeration (DFU detach, restart, RAM boot):
//   dev.bus()->reenumerate(dev, 500, sim::DeviceKind::BootLoader);
// State that must survive it goes into the bus's scenario values
// (bus->set_value("normal.release", "0x0200")), which make_device() reads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_scenario.h"

namespace sim {

class SimBus;
class SimDevice;

enum class DeviceKind { Normal, BootLoader, Bridge, Controller, Custom };

// Name used in scenario keys: "normal", "bootloader", "bridge", "controller", "custom".
const char *kind_name(DeviceKind kind);

class DeviceHandler {
 public:
  // Returned by the int handlers to pass the request on to the next handler.
  static constexpr int kUnhandled = -2;

  virtual ~DeviceHandler() = default;
  // Bytes the host wrote to a bulk OUT endpoint of the interface. Return true
  // when this handler took them.
  virtual bool on_bulk_out(SimDevice &dev, int interface, uint8_t endpoint,
                           const std::vector<uint8_t> &data) {
    return false;
  }
  // Control transfer, device to host, on the default pipe. Write at most
  // capacity bytes (already limited to wLength); return the count, -1 to
  // stall, kUnhandled to pass.
  virtual int on_control_in(SimDevice &dev, const usb::Setup &setup, uint8_t *buffer, size_t capacity) {
    return kUnhandled;
  }
  // Control transfer, host to device, with setup.length bytes of data.
  // Return the count taken, -1 to stall, kUnhandled to pass.
  virtual int on_control_out(SimDevice &dev, const usb::Setup &setup, const uint8_t *data) {
    return kUnhandled;
  }
  // HID feature reports of a HID interface (report[0] is the report id).
  // Fill / take the whole report; return length, -1 to fail, kUnhandled.
  virtual int on_hid_get_feature(SimDevice &dev, int interface, uint8_t *report, size_t length) {
    return kUnhandled;
  }
  virtual int on_hid_set_feature(SimDevice &dev, int interface, const uint8_t *report, size_t length) {
    return kUnhandled;
  }
  // The device came onto the bus / left it.
  virtual void on_attach(SimDevice &dev) {}
  virtual void on_detach(SimDevice &dev) {}
};

// Bytes waiting on a bulk IN endpoint, kept in the pieces they were queued
// in: a frame of the frame producer goes in and out whole, without a copy
// byte by byte.
class InQueue {
 public:
  void push(std::vector<uint8_t> bytes);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Moves up to `length` bytes, oldest first, into out; returns how many.
  size_t pop(uint8_t *out, size_t length);

 private:
  std::deque<std::vector<uint8_t>> pieces_;
  size_t front_read_ = 0;  // bytes of the first piece already taken
  size_t size_ = 0;
};

class SimDevice : public std::enable_shared_from_this<SimDevice> {
 public:
  // info.path is assigned by the bus on attach; product is UTF-8 text.
  SimDevice(DeviceKind kind, usb::DeviceInfo info, std::string product_utf8, bool has_strings);

  DeviceKind kind() const { return kind_; }
  // Identity as the host enumerates it (product already converted).
  const usb::DeviceInfo &info() const { return info_; }
  bool attached() const;
  // The bus the device is (or was last) on; null when never attached or the
  // bus is gone.
  std::shared_ptr<SimBus> bus() const { return bus_.lock(); }

  void add_handler(std::shared_ptr<DeviceHandler> handler);
  // First handler of the given type, or null.
  template <class T>
  std::shared_ptr<T> handler() const {
    for (const auto &h : handlers_)
      if (auto t = std::dynamic_pointer_cast<T>(h)) return t;
    return nullptr;
  }

  // Queues bytes on a bulk IN endpoint for the host to read.
  void queue_in(uint8_t endpoint, const uint8_t *data, size_t length);
  void queue_in(uint8_t endpoint, const std::vector<uint8_t> &data) { queue_in(endpoint, data.data(), data.size()); }
  void queue_in(uint8_t endpoint, const std::string &data) {
    queue_in(endpoint, reinterpret_cast<const uint8_t *>(data.data()), data.size());
  }
  size_t queued_in(uint8_t endpoint) const;
  void clear_in(uint8_t endpoint);

  // A source of bulk IN data made on demand (a stream of frames, say): when
  // the host reads the endpoint and its queue is empty, the source is asked
  // for bytes; what it returns is queued (empty: nothing now, the read keeps
  // waiting). It runs on the reading thread with the device's pipe lock held,
  // so it must not call queue_in, clear_in or any other pipe call of this
  // device. Null removes the source.
  using InSource = std::function<std::vector<uint8_t>()>;
  void set_in_source(uint8_t endpoint, InSource source);
  // The endpoint's source (null when none), e.g. to wrap it.
  InSource in_source(uint8_t endpoint) const;
  // Makes waiting reads ask the IN sources again (after a source that had
  // nothing has something now).
  void wake_in();

  // Whether an interface of the device is open through the bus.
  bool is_open(int interface) const;

 private:
  friend class SimBus;
  friend class SimHandle;
  friend class SimBackend;

  DeviceKind kind_;
  usb::DeviceInfo info_;
  std::vector<std::shared_ptr<DeviceHandler>> handlers_;
  std::weak_ptr<SimBus> bus_;
  std::recursive_mutex handler_mutex_;  // one handler call at a time

  mutable std::mutex pipe_mutex_;
  std::condition_variable pipe_cv_;
  bool attached_ = false;
  std::map<uint8_t, InQueue> in_queues_;
  std::map<uint8_t, InSource> in_sources_;
  std::set<int> open_interfaces_;

  // With the pipe lock held: whether the endpoint has data, asking its
  // source when the queue is empty.
  bool has_in_locked(uint8_t endpoint);
};

// One entry of the transfer log.
struct LogEntry {
  enum Kind {
    Attach, Detach, Open, OpenRefused, Close,
    BulkOut, BulkIn, ControlIn, ControlOut, HidGetFeature, HidSetFeature
  };
  explicit LogEntry(Kind k = Attach) : kind(k) {}
  Kind kind;
  uint64_t time_us = 0;  // bus clock
  uint16_t product_id = 0;
  int interface = -1;
  uint8_t endpoint = 0;
  usb::Setup setup;       // control transfers
  size_t length = 0;      // bytes asked for (bulk), buffer capacity (control in), report length (HID)
  int result = 0;         // what the transfer returned to the host
  std::vector<uint8_t> data;  // bytes moved (written by the host or read by it)
};

const char *log_kind_name(LogEntry::Kind kind);

class SimBus : public std::enable_shared_from_this<SimBus> {
 public:
  // The bus keeps the clock that is current when it is created and uses it
  // for everything (install the virtual clock first in tests).
  static std::shared_ptr<SimBus> create(const Scenario &scenario = Scenario());
  ~SimBus();

  // Attaches the scenario's start device (after start_after_ms).
  void start();

  void attach(std::shared_ptr<SimDevice> dev);
  void attach_after_ms(uint64_t delay_ms, std::shared_ptr<SimDevice> dev);
  // The device leaves the bus now: open handles fail from then on, waiting
  // reads return.
  void detach(const std::shared_ptr<SimDevice> &dev);
  void detach_after_ms(uint64_t delay_ms, std::shared_ptr<SimDevice> dev);
  // The device leaves now and a fresh device of the given kind (built by
  // make_device from the current scenario values) appears after delay_ms.
  // Returns the new device.
  std::shared_ptr<SimDevice> reenumerate(const std::shared_ptr<SimDevice> &dev, uint64_t delay_ms,
                                         DeviceKind next);
  // Removes every device and drops pending attaches.
  void clear();

  std::vector<std::shared_ptr<SimDevice>> devices() const;
  std::shared_ptr<SimDevice> find(uint16_t product_id) const;

  // Scenario values (thread safe copies).
  Scenario scenario() const;
  std::string value(const std::string &key, const std::string &fallback = "") const;
  int64_t value_int(const std::string &key, int64_t fallback) const;
  void set_value(const std::string &key, const std::string &value);

  const std::shared_ptr<platform::Clock> &clock() const { return clock_; }

  // Transfer log (oldest first). At most log_limit entries are kept.
  std::vector<LogEntry> log() const;
  void clear_log();
  void set_log_limit(size_t entries);
  // Whether the log keeps entries (a limit above 0).
  bool keeps_log() const;
  void add_log(LogEntry entry);

  // A USB seam backend over this bus (keeps the bus alive).
  std::shared_ptr<usb::Backend> backend();

 private:
  // Runs action on the bus after delay_ms on the bus clock, unless the bus is gone.
  void run_after_ms(uint64_t delay_ms, std::function<void(SimBus &)> action);
  explicit SimBus(const Scenario &scenario);

  std::shared_ptr<platform::Clock> clock_;
  mutable std::mutex mutex_;
  Scenario scenario_;
  std::vector<std::shared_ptr<SimDevice>> devices_;
  std::set<uint64_t> scheduled_;
  uint64_t next_path_ = 1;
  std::deque<LogEntry> log_;
  size_t log_limit_ = 100000;
};

// Builds a device of the given kind with the identity the scenario values
// give, then lets every registered personality add its handlers.
std::shared_ptr<SimDevice> make_device(DeviceKind kind, const Scenario &scenario);

// Personalities: functions that add handlers to a freshly made device.
// The scenario is the one the device is made from (bus values at that time).
using PersonalityFn = void (*)(SimDevice &dev, const Scenario &scenario);
void register_personality(const char *name, PersonalityFn fn);

struct PersonalityRegistrar {
  PersonalityRegistrar(const char *name, PersonalityFn fn) { register_personality(name, fn); }
};
#define TOUCHSIM_PERSONALITY(name, fn) \
  static ::sim::PersonalityRegistrar touchsim_personality_##name(#name, fn)

}  // namespace sim

// Installs, as the process's USB backend, a simulated bus made from the
// scenario named by TOUCH_SIM_SCENARIO (built-in name or file; "default" when
// unset) and started; it keeps no transfer log. Returns the bus, or null
// after printing why the scenario could not be read. Linking touchsim also
// registers the "sim" choice of TOUCH_USB_BACKEND, which does the same on
// first use.
std::shared_ptr<sim::SimBus> touchsim_install_from_env();
