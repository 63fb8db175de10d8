// Shared fixture parts of the USB device-communication tests: the virtual
// clock, a simulated bus installed as the USB backend, wx initialised, and a
// handler that collects queued command events. Header only: include it from
// one test file of an executable.
#pragma once

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/init.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"

wxDEFINE_EVENT(EVT_USB_TEST_PROGRESS, wxCommandEvent);

// Collects the text and integer of every command event queued to it (a
// copy queued with AddPendingEvent / QueueEvent), in queueing order.
class EventCollector : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent *event) override {
    std::unique_ptr<wxEvent> owned(event);
    if (auto *c = dynamic_cast<wxCommandEvent *>(event)) {
      events_.emplace_back(c->GetString().utf8_string(), c->GetInt());
      types_.push_back(c->GetEventType());
    }
  }
  const std::vector<std::pair<std::string, int>> &Events() const { return events_; }
  const std::vector<wxEventType> &Types() const { return types_; }
  void Clear() {
    events_.clear();
    types_.clear();
  }

 private:
  std::vector<std::pair<std::string, int>> events_;
  std::vector<wxEventType> types_;
};

class SimBusTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
  wxInitializer wx;
  std::shared_ptr<sim::SimBus> bus;
  std::unique_ptr<usb::ScopedBackend> backend;

  // A new bus with the start device ("normal", "bootloader", "bridge",
  // "none") and extra scenario values, installed as the backend.
  void Start(const std::string &first, const std::map<std::string, std::string> &values = {}) {
    sim::Scenario sc;
    sc.set("start", first);
    for (const auto &[k, v] : values) sc.set(k, v);
    backend.reset();  // the previous backend goes back before the next goes in
    bus = sim::SimBus::create(sc);
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
    bus->start();
  }
  uint64_t NowMs() { return clock->now_us() / 1000; }
};
