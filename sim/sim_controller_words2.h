// The touch controller's command words once it is open, on the simulated
// device: "SCMD", "IOPT", "DLGD", "SARG", "ATFR"/"ATFP", "HIDR" (and a "STOP"
// that ends acquisition before the opening words' STOP runs). Registered for
// the bridge board and controller kinds with the command-word interpreter
// (sim_command_words.h), at layer 0 ("STOP" at layer 1, forwarding).
//
// Answers (IN endpoint 0x81, little-endian):
//   SCMD <index 1> <command 4> <value 4>   "ACK!", the command, response 0
//   IOPT          controller.iopt_progress bytes, EOT, "ACK!", the 32-bit
//                 state word controller.iopt
//   DLGD          "ACK!", the text length (32 bits), the geometry text
//   SARG <8 hex digits>   no answer; the word is kept
//   ATFR, ATFP    "ACK!"; the controller streams (frames are produced
//                 elsewhere) until STOP
//   HIDR <report> no answer; the report is the rest of the transfer (at most
//                 64 bytes)
//
// Scenario keys (read when the word arrives):
//   controller.scan_ics        scan controllers that answer SCMD (indices
//                              from this on get response 1); unset: all
//   controller.iopt            IOPT state word (default 0x00000001)
//   controller.iopt_progress   bytes before the EOT of IOPT (default none)
//   controller.geometry_file   geometry text served by DLGD (a small
//                              built-in four-sided frame when unset);
//                              "none": length 0
//   controller.dlgd_length     length DLGD announces instead of the text's
//   controller.fault.<WORD>    silent  no answer
//                              refuse  "NAK!" in place of "ACK!"
//                              wrong   SCMD: response 1; IOPT: no EOT
//                              echo    SCMD: another command echoed
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_bus.h"

namespace sim {

// What the host asked of one controller; per device, in the interpreter's
// state: CommandWords::of(dev)->state<ControllerSettings>().
struct ControllerSettings {
  struct Setting {
    uint8_t index;
    uint32_t command;
    uint32_t value;
  };
  std::vector<Setting> settings;                             // every SCMD in order
  std::map<std::pair<uint8_t, uint32_t>, uint32_t> current;  // (index, command) -> value
  std::vector<uint32_t> args;                                // SARG words in order
  std::string acquisition;  // "ATFR" or "ATFP" while streaming, empty when stopped
  std::vector<std::vector<uint8_t>> hid_reports;
};

// The built-in geometry text DLGD serves.
const std::string &controller_builtin_geometry();

}  // namespace sim
