// The numbered commands of the touch controller's firmware on the simulated
// device, next to the parameter commands of the query server (sim_params.h),
// on both framings of the parameter channel (HID feature report 255 on the
// normal firmware, "QVPS"/"QVPG" on the bridge):
//    0  device information: marker word (32 bits), protocol version, product
//       text
//    1  enter the upgrade state: ready flag (0 while getting ready); once
//       it has answered ready, further reads give the chunk count of 2
//    2  firmware chunk: offset (32 bits) and bytes; its reply is the number
//       of chunks received (16 bits)
//    3  start the update: image size (32 bits); replies busy flag, status
//       (signed 8 bits), status text
//    4  restart: the device leaves the bus and comes back; after an update
//       with a bridge image (one that passes the boot loader's check, see
//       sim_dfu_image.h) it comes back as the bridge, booted into RAM
//    5  device log: every read gives total (32 bits), offset (32 bits) and
//       the next piece; after the last piece offset = total
//   12  factory wipe (guard word first): busy flag, error code, 2 spare bytes;
//       the parameter store returns to the one the scenario gave
//   13  commit: busy flag, error code; the parameter store's working copy is
//       kept across restarts (sim_params.h)
//
// Scenario keys (prefix "numbered."):
//   numbered.marker           marker word of command 0 (default: the protocol's)
//   numbered.protocol_version (default 1)
//   numbered.product_text     (default: the device's product string)
//   numbered.ready_after      reads of command 1 that answer "not ready"
//                             first (default 0; -1: never ready)
//   numbered.chunk_count      chunk count the device answers (default: the
//                             chunks it received)
//   numbered.update_busy      reads of command 3 that answer busy (default 3;
//                             -1: busy for ever)
//   numbered.update_status    status byte of the finished update (default 0)
//   numbered.update_text      its text (default "Firmware updated")
//   numbered.restart          0: command 4 is ignored (the device stays)
//   numbered.ram_boot         0: a restart after a bridge image brings the
//                             device back as itself, not as the bridge
//   numbered.restart_ms       time off the bus on a restart (default 1500)
//   numbered.release_after_update  release number of the firmware that comes
//                             back after a restart that follows an update
//   numbered.log              log text; \n \r \t \\ are escapes (default: a
//                             short boot log)
//   numbered.log_error        adds the line "#ERROR=<text>" to the log
//   numbered.log_piece        log bytes per reply (default: what it holds)
//   numbered.commit_busy      reads of command 13 answering busy (default 2;
//                             -1: for ever); numbered.wipe_busy likewise
//                             (default 3)
//   numbered.commit_error     error code at the end (default 0);
//                             numbered.wipe_error likewise
//   numbered.commit_length    reply length of command 13 (default 2);
//                             numbered.wipe_length of 12 (default 4)
// The faults of params.fault.<cmd> (echo, status, silent, length:N) apply to
// these commands as well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// What the numbered commands did on one device (ParamServer::state).
struct NumberedState {
  bool upgrade_state = false;
  std::vector<uint8_t> image;     // bytes received at their offsets
  uint32_t chunks = 0;            // chunks received since the upgrade state
  std::vector<uint32_t> chunk_lengths;
  int64_t update_size = -1;       // size given with command 3
  bool updated = false;           // an update finished with status 0
  bool bridge_image = false;      // ... and its image is a bridge image
  int restarts = 0;
  int commits = 0;
  int wipes = 0;
};

// The log text the scenario gives (escapes decoded, error line added).
std::string numbered_log_text(const std::string &log, const std::string &error_line);

}  // namespace sim
