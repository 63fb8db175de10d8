// A parameter-store connection against the simulated touch device on the
// virtual clock, with the progress events and console lines it reports.
#pragma once

#include <gtest/gtest.h>
#include <wx/event.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "touchctl/usb/QVProtocolDevice.h"
#include "pds/PdsConfigDevice.h"
#include "sim/sim_numbered.h"
#include "sim/sim_params.h"
#include "tests/support/sim_bed.h"
#include "touchctl/controller/qvprotocol_config.h"

// Gathers the progress events a connection queues (text and percent).
class ProgressCollector : public wxEvtHandler {
 public:
  void QueueEvent(wxEvent *event) override {
    auto *command = static_cast<wxCommandEvent *>(event);
    seen.emplace_back(command->GetString().utf8_string(), command->GetInt());
    delete event;
  }
  std::vector<int> Percents() const {
    std::vector<int> out;
    for (const auto &s : seen) out.push_back(s.second);
    return out;
  }
  std::vector<std::pair<std::string, int>> seen;
};

class PdsTest : public ::testing::Test, public VirtualSimBed {
 protected:
  std::unique_ptr<PdsConfigDevice> pds;
  ProgressCollector collector;
  wxCommandEvent event{wxEVT_COMMAND_BUTTON_CLICKED};
  CaptureLog console;

  void SetUp() override { qvprotocol_param_reset(); }
  void TearDown() override {
    pds.reset();
    qvprotocol_param_reset();
    qvprotocol_param_clear_product_id();
  }

  // A bus whose normal firmware serves the scenario, a connection opened
  // and queried on it (echoing its lines).
  // (The bridge carries longer messages than the normal firmware's reports.)
  void StartDevice(const std::map<std::string, std::string> &values, bool query = true,
                   const std::string &first = "normal") {
    start_bus(first, values);
    pds = std::make_unique<PdsConfigDevice>();
    pds->echoToConsole = true;
    ASSERT_TRUE(pds->Open(nullptr, nullptr, 0));
    pds->SetQueryGuard(qvprotocol::kQueryGuardWord);
    if (query) {
      ASSERT_TRUE(pds->QuerySupportedConfigs());
      console.clear();
    }
  }
  // The same with a built-in scenario or a scenario file, plus values.
  void StartScenario(const std::string &name, const std::map<std::string, std::string> &values = {}) {
    sim::Scenario sc;
    std::string error;
    ASSERT_TRUE(sim::Scenario::from_name_or_file(name, &sc, &error)) << error;
    std::map<std::string, std::string> all(sc.values().begin(), sc.values().end());
    for (const auto &[k, v] : values) all[k] = v;
    StartDevice(all);
  }
  // A new connection on the same device, queried and read.
  void Reconnect(bool read = true) {
    pds = std::make_unique<PdsConfigDevice>();
    pds->echoToConsole = true;
    ASSERT_TRUE(pds->Open(nullptr, nullptr, 0));
    pds->SetQueryGuard(qvprotocol::kQueryGuardWord);
    ASSERT_TRUE(pds->QuerySupportedConfigs());
    if (read) {
      ASSERT_TRUE(pds->ReadAll(nullptr, nullptr));
    }
    console.clear();
  }
  // Restarts the device through the connection and waits (virtual time)
  // until it is back, then connects again.
  void RestartAndReconnect() {
    ASSERT_TRUE(pds->RestartSystem(nullptr, nullptr));
    clock->advance_to_us(clock->now_us() + 5'000'000);
    Reconnect();
  }

  std::shared_ptr<sim::ParamServer> Server() { return sim::ParamServer::of(*bus->devices().at(0)); }
  sim::ParamStore &Store() { return Server()->store(); }
  size_t Requests(uint8_t command) {
    size_t n = 0;
    for (const auto &r : Server()->transcript()) n += r.command == command;
    return n;
  }
  // The console lines printed since the last call.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(console.text());
    console.clear();
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  static std::string Text(const wxString &s) { return s.utf8_string(); }
};
