// The bridge board of the simulated touch device (product id 0x800E).
//
// Answers the bridge command protocol on the bulk pipes of interface 0: one
// request is a 4-letter word and its payload in one transfer; an accepted
// request is answered with "ACK!" and the word's answer, a refused one with
// "NAK!". Behind the bridge hangs a chain of edge boards, one scan
// controller each (scan controller i on board i + 1), with ids, memory and
// OTP words; the chain can be intact, broken after a board or shorted. The
// bridge keeps the power state of the chain, the selected address, a
// measurement in progress and the communication-test counters.
//
// Scenario keys (all optional):
//   bridge.scan_ics          controllers in the chain (4, at most 255)
//   bridge.chain             ok, broken, short or unable (ok)
//   bridge.broken_after      board after which a broken chain ends (1)
//   bridge.ip_id             IPID answer, a number (0x00A5)
//   bridge.version           BVER answer text (0107)
//   bridge.iversion          IVER answer text (0203N/A!)
//   bridge.name              NAME answer text (Touch Bridge)
//   bridge.connector         TCCP answer, a number (0)
//   bridge.emitter_driver    EDRV answer text (1)
//   bridge.geometry_file     geometry text served by DLGD (a small built-in
//                            four-sided frame when unset)
//   bridge.measure_ms        time a measurement takes before IDLE is
//                            acknowledged (300)
//   bridge.level.<name>      second word of a GELV answer for that name (0x100)
//   bridge.ic<i>.id          two words of scan controller i's id, "hi,lo" in
//                            hexadecimal (1,<0x5C000000 + i>)
//   bridge.ic<i>.otp         its four OTP words "w0,w1,w2,w3" in hexadecimal
//                            (0xA<i>000000 + word number)
//   bridge.ic<i>.timeouts, .crc_errors, .sync_errors, .link_losses,
//   .overruns, .rx_overflows  fixed counts in its communication-test record
//   bridge.reset_to          device after RST!: normal, bootloader, bridge,
//                            controller or none (normal)
//   bridge.reset_ms          time until it appears (1000)
//   bridge.fault.<WORD>      refuse ("NAK!"), silent (no answer), truncate
//                            (the last byte missing) or truncate:N (only the
//                            first N bytes of the answer)
// Scan controllers before a break answer ADDR, PRDM, SCMD and ICID; an
// enumeration (PENU) counts the whole chain only when it is intact (or the
// search was "unable") and powered, else 0.
// Memory of scan controller i reads, outside its OTP words, the byte
// (address + i) AND 0xFF at each address. Commands (SCMD) are echoed: the
// answer is "ACK!", the code and the value. Communication-test records
// count 100 packets a second for every answering controller while the test
// runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_bus.h"

namespace sim {

class SimBridge : public DeviceHandler {
 public:
  explicit SimBridge(const Scenario &scenario);

  // Answer of one request, or false when the word is not a bridge word
  // (then it is left to other handlers). *reply empty: no answer at all.
  bool exchange(SimDevice &dev, const std::string &word, const std::vector<uint8_t> &payload,
                std::vector<uint8_t> *reply);
  // Payload bytes a bridge word takes, given the first bytes of it (GELV
  // carries its own length): -1 for a word that is not a bridge word, or
  // when more bytes are needed to tell (more_needed set).
  static long payload_size(const std::string &word, const std::vector<uint8_t> &head, size_t *more_needed);

  bool on_bulk_out(SimDevice &dev, int interface, uint8_t endpoint, const std::vector<uint8_t> &data) override;

  // State for tests.
  bool powered() const { return powered_; }
  int selected_address() const { return address_; }
  bool commtest_running() const { return commtest_running_; }
  int power_switches() const { return power_switches_; }

 private:
  std::string value(SimDevice &dev, const std::string &key, const std::string &fallback) const;
  int64_t value_int(SimDevice &dev, const std::string &key, int64_t fallback) const;
  int chain_length(SimDevice &dev) const;
  // Controllers that answer over the chain (all when intact, those before
  // the break when broken, none when shorted).
  int answering(SimDevice &dev) const;
  bool answers(SimDevice &dev, int scan_ic) const { return scan_ic >= 0 && scan_ic < answering(dev); }
  uint8_t memory_byte(SimDevice &dev, int scan_ic, uint32_t address) const;
  std::vector<uint8_t> commtest_stats(SimDevice &dev) const;
  std::string geometry_text(SimDevice &dev) const;
  uint64_t now_ms(SimDevice &dev) const;

  Scenario scenario_;
  bool powered_ = false;
  int power_switches_ = 0;
  int address_ = -1;
  bool commtest_running_ = false;
  uint64_t commtest_started_ms_ = 0;
  uint64_t commtest_elapsed_ms_ = 0;
  bool measuring_ = false;
  uint64_t measure_done_ms_ = 0;
  uint32_t measure_count_ = 0;
};

}  // namespace sim
