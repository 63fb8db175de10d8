// A simulated touch device on a bus of its own, installed as the program's
// USB backend; VirtualSimBed runs it on the virtual clock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "sim/sim_controller_words2.h"

struct SimBed {
  std::shared_ptr<sim::SimBus> bus;
  std::unique_ptr<usb::ScopedBackend> backend;

  // A new bus whose first device is `first` ("controller", "bridge",
  // "normal", ...) with extra scenario values; the previous backend goes
  // back before the next goes in.
  void start_bus(const std::string &first, const std::map<std::string, std::string> &values = {}) {
    sim::Scenario sc;
    if (!first.empty()) sc.set("start", first);
    for (const auto &[k, v] : values) sc.set(k, v);
    backend.reset();
    bus = sim::SimBus::create(sc);
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
    bus->start();
  }
  // The command-word interpreter of the first device and the controller
  // settings it keeps.
  std::shared_ptr<sim::CommandWords> words() const { return sim::CommandWords::of(*bus->devices().at(0)); }
  sim::ControllerSettings &settings() const { return words()->state<sim::ControllerSettings>(); }
};

struct VirtualClockBed {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_clock{clock};
};

// Bases are made in order and go in reverse: the bus goes before the clock.
struct VirtualSimBed : VirtualClockBed, SimBed {};
