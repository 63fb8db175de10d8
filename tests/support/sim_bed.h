// A simulated touch device on a bus of its own, installed as the program's
// USB backend; VirtualSimBed runs it on the virtual clock.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/usb.h"
#include "sim/sim_bus.h"
#include "sim/sim_command_words.h"
#include "sim/sim_controller_words2.h"
#include "sim/sim_scenario.h"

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
    start_scenario(sc);
  }
  // A new bus running `scenario`, in place of the previous one.
  void start_scenario(const sim::Scenario &scenario) {
    backend.reset();
    bus = sim::SimBus::create(scenario);
    backend = std::make_unique<usb::ScopedBackend>(bus->backend());
    bus->start();
  }
  // On the real clock a new bus's device attaches on the clock's timer
  // thread: waits up to five seconds for it. Whether a device is there.
  bool wait_for_device() const {
    for (int i = 0; i < 5000 && bus->devices().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !bus->devices().empty();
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
