// Constants of the numbered device protocol that both ends share: the
// command numbers, the word by which a device proves it speaks the protocol
// and the guard words it asks for before it describes or wipes its
// parameter store. Header only, no dependencies beyond qvlink.h, so the
// simulated device uses the same values. None of these words is ever logged.
#pragma once

#include <cstdint>

#include "touchctl/usb/qvlink.h"

namespace qvprotocol {

// Numbered commands of the parameter channel.
enum Command : uint8_t {
  kCmdGetDeviceInfo = 0,
  kCmdEnterUpgradeState = 1,
  kCmdFirmwareChunk = 2,
  kCmdStartUpdate = 3,
  kCmdRestart = 4,
  kCmdReadLog = 5,
  kCmdReadParameter = QVLINK_CMD_READ_PARAMETER,
  kCmdWriteParameter = QVLINK_CMD_WRITE_PARAMETER,
  kCmdFactoryDefaultWipe = 12,
  kCmdCommitConfiguration = 13,
  kCmdGetQueryCount = QVLINK_CMD_GET_QUERY_COUNT,
  kCmdGetQuery = QVLINK_CMD_GET_QUERY,
  kCmdSetQueryVersion = QVLINK_CMD_SET_QUERY_VERSION,
  kCmdGetSupportedQueryVersion = QVLINK_CMD_GET_QUERY_VERSION,
};

// First four bytes (little-endian) of the device information reply.
constexpr uint32_t kDeviceMarkerWord = 0x4D44B7C3u;
// Guard word of the factory wipe (command 12); the station passes the same
// value as the query guard word of commands 14 and 15.
constexpr uint32_t kCommandGuardWord = QVLINK_QUERY_GUARD;
constexpr uint32_t kQueryGuardWord = QVLINK_QUERY_GUARD;

}  // namespace qvprotocol
