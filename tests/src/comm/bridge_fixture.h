// Shared fixture of the bridge tests: a virtual clock, a simulated bus and
// either a scripted device on the bridge's ids (answers given by the test)
// or the simulated bridge itself.
#pragma once

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/init.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"

namespace bridge_test {

inline std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Records every request; answers each with the next scripted reply (an
// empty reply: no answer at all).
class Scripted : public sim::DeviceHandler {
 public:
  bool on_bulk_out(sim::SimDevice &dev, int, uint8_t, const std::vector<uint8_t> &data) override {
    requests.push_back(data);
    if (!replies.empty()) {
      std::vector<uint8_t> r = replies.front();
      replies.pop_front();
      if (!r.empty()) dev.queue_in(0x81, r);
    }
    return true;
  }
  std::vector<std::vector<uint8_t>> requests;
  std::deque<std::vector<uint8_t>> replies;
};

// Collects queued progress events.
class Collector : public wxEvtHandler {
 public:
  Collector() { Bind(wxEVT_COMMAND_BUTTON_CLICKED, &Collector::On, this); }
  void On(wxCommandEvent &e) { seen.emplace_back(e.GetString(), e.GetInt()); }
  // ProcessPendingEvents handles one event a call.
  void Drain() {
    for (; queued > 0; --queued) ProcessPendingEvents();
  }
  void QueueEvent(wxEvent *event) override {
    ++queued;
    wxEvtHandler::QueueEvent(event);
  }
  std::vector<std::pair<wxString, int>> seen;
  int queued = 0;
};

class BridgeTest : public ::testing::Test {
 protected:
  wxInitializer wx_init;
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
  std::shared_ptr<sim::SimBus> bus = sim::SimBus::create();
  usb::ScopedBackend scoped_backend{bus->backend()};
  std::shared_ptr<Scripted> script;

  // A device on the bridge's ids that answers from the script.
  void AddScripted() {
    sim::Scenario sc = bus->scenario();
    sc.set("custom.product_id", "0x800E");
    auto dev = sim::make_device(sim::DeviceKind::Custom, sc);
    script = std::make_shared<Scripted>();
    dev->add_handler(script);
    bus->attach(dev);
  }
  void Reply(const std::string &s) { script->replies.push_back(bytes(s)); }
  void Reply(const std::vector<uint8_t> &b) { script->replies.push_back(b); }
  void Silent() { script->replies.push_back({}); }

  // The simulated bridge with extra scenario values.
  std::shared_ptr<sim::SimDevice> AddBridge(const std::map<std::string, std::string> &values = {}) {
    for (const auto &[k, v] : values) bus->set_value(k, v);
    auto dev = sim::make_device(sim::DeviceKind::Bridge, bus->scenario());
    bus->attach(dev);
    return dev;
  }
  // Requests the host wrote, as seen by the bus.
  std::vector<std::string> Written() const {
    std::vector<std::string> out;
    for (const auto &e : bus->log())
      if (e.kind == sim::LogEntry::BulkOut) out.emplace_back(e.data.begin(), e.data.end());
    return out;
  }
  int Reads() const {
    int n = 0;
    for (const auto &e : bus->log()) n += e.kind == sim::LogEntry::BulkIn;
    return n;
  }
};

}  // namespace bridge_test
