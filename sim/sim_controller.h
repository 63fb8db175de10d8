// The touch controller's command words on the simulated device: "NAME",
// "ETR2", "COPT", "FWDL", "FWDA" and "STOP" on the bulk pipe of interface 0
// of the controller kinds (the bridge board 0x800E, which is also the
// controller of device type 0, and the controller, 0x002A by default; set
// controller.product_id = 0x80FF for device type 3). They are registered
// with the command-word interpreter (sim_command_words.h) at layer 0.
//
// Answers (all on IN endpoint 0x81):
//   NAME  "ACK!" and the product name, zero-padded to 64 bytes in all.
//   ETR2  "ACK!" and the trimmed EVDD voltage in mV, 32 bits little-endian.
//   COPT  "ACK!".
//   FWDL  <size: 16 bits LE> <size bytes of image>: "ACK!" after
//         controller.fwdl_ms. A size above 0x7FFF is refused at once with
//         "NAK!" (no image bytes are taken).
//   FWDA  <size> <image> like FWDL, then the calibration: the bytes of
//         controller.progress one every controller.progress_step_ms, EOT
//         (0x04), then "ACK!".
//   STOP  ends a progress stream and drops answers not yet sent; no answer.
//         With any controller.fault.STOP the controller ignores it.
//
// Scenario keys (read when the word arrives, so tests may change them on the
// bus between words):
//   controller.name              product name (default "R-VN38-002a")
//   controller.evdd_mv           ETR2 value (default 3300); "none": "ACK!"
//                                without a value
//   controller.fwdl_ms           delay of the FWDL answer (default 20)
//   controller.progress          FWDA progress bytes (default ".xXxX")
//   controller.progress_step_ms  time between progress bytes (default 100)
//   controller.progress_endless  1: FWDA progress never ends (until STOP or
//                                the device leaves)
//   controller.delay_ms.<WORD>   extra delay before the answer to WORD
//   controller.fault.<WORD>      silent  no answer at all
//                                refuse  "NAK!" in place of the answer (NAME:
//                                        "NAK!" padded to 64 bytes; FWDA: EOT
//                                        then "NAK!")
//                                wrong   an answer of the right shape with
//                                        wrong contents: NAME another name,
//                                        ETR2 "NAK!" and the value, COPT
//                                        "ACK?", FWDL "ERR!", FWDA progress,
//                                        EOT and "ERR!"
#pragma once

namespace sim {

// Default product name the controller reports.
constexpr const char *kControllerName = "R-VN38-002a";

}  // namespace sim
