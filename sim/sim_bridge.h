// The bridge board of the simulated touch device (product id 0x800E).
//
// Answers the bridge command protocol on the bulk pipe: a request is a
// 4-letter word and its payload (the host writes both in one transfer); an
// accepted request is answered with "ACK!" and the word's answer, a refused
// one with "NAK!". The words are registered with the command-word
// interpreter (sim_command_words.h) for the bridge kind, one layer above the
// controller's words that the same device carries. Where both protocols
// know a word:
//   FWDL, SCMD  the bridge's form when the payload came in the word's own
//               transfer (3 and 9 bytes), else the controller's handler;
//   NAME, DLGD  the bridge's answer when bridge.name / bridge.geometry_file
//               is set or the controller has no handler, else the
//               controller's (both answer in the same layout). Behind the bridge hangs a chain of edge boards, one scan
// controller each (scan controller i on board i + 1), with ids, memory and
// OTP words; the chain can be intact, broken after a board or shorted. The
// bridge keeps the power state of the chain, the selected address, a
// measurement in progress and the communication-test counters.
//
// Scenario keys (all optional):
//   bridge.scan_ics          controllers in the chain (4, at most 255)
//   bridge.chain             ok, broken, short or unable (ok)
//   bridge.broken_after      board after which a broken chain ends (1)
//   bridge.break_position    break position of the extended search (GETB's
//                            third value; default: where communication stops)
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
//                            (0xA<i>000000 + word number); unreadable: a
//                            PRDM that touches them is answered "NAK!"
//   bridge.ic<i>.timeouts, .crc_errors, .sync_errors, .link_losses,
//   .overruns, .rx_overflows  fixed counts in its communication-test record
//   bridge.ic<i>.packets_per_s  packets its record counts per second of the
//                            communication test (100): fewer makes it fall
//                            behind the others with clean error counters
//   bridge.ic<i>.fault.<WORD>  as bridge.fault.<WORD>, for the requests of a
//                            word addressed to scan controller i (SCMD, ICID)
//   bridge.lifetime_ms       the bridge leaves the bus this long after it
//                            appeared (unset: it stays)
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
#include <string>
#include <vector>

#include "sim/sim_bus.h"

namespace sim {

// Layer of the bridge's words in the command-word interpreter.
constexpr int kBridgeWordLayer = 5;

// Per-device state of the simulated bridge (kept by the interpreter).
class SimBridge {
 public:
  // Answer of one request; false when word is not a bridge word. *reply
  // empty: no answer at all.
  bool exchange(SimDevice &dev, const std::string &word, const std::vector<uint8_t> &payload,
                std::vector<uint8_t> *reply);
  // Payload bytes of a bridge word (GELV: -2, its first two bytes tell), or
  // -1 for a word that is not a bridge word.
  static long payload_size(const std::string &word);

  bool powered() const { return powered_; }
  int selected_address() const { return address_; }
  bool commtest_running() const { return commtest_running_; }

 private:
  std::string value(SimDevice &dev, const std::string &key, const std::string &fallback) const;
  int64_t value_int(SimDevice &dev, const std::string &key, int64_t fallback) const;
  int chain_length(SimDevice &dev) const;
  // Controllers that answer over the chain (all when intact, those before
  // the break when broken, none when shorted).
  int answering(SimDevice &dev) const;
  bool answers(SimDevice &dev, int scan_ic) const { return scan_ic >= 0 && scan_ic < answering(dev); }
  uint8_t memory_byte(SimDevice &dev, int scan_ic, uint32_t address) const;
  bool otp_unreadable(SimDevice &dev, int scan_ic) const;
  static bool touches_otp(uint32_t address, uint32_t length);
  std::vector<uint8_t> commtest_stats(SimDevice &dev) const;
  std::string geometry_text(SimDevice &dev) const;
  uint64_t now_ms(SimDevice &dev) const;

  bool powered_ = false;
  int address_ = -1;
  bool commtest_running_ = false;
  uint64_t commtest_started_ms_ = 0;
  uint64_t commtest_elapsed_ms_ = 0;
  bool measuring_ = false;
  uint64_t measure_done_ms_ = 0;
  uint32_t measure_count_ = 0;
};

// The bridge state of a device (null when it carries no command words).
SimBridge *sim_bridge_of(const SimDevice &dev);

}  // namespace sim
