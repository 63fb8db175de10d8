// Results of the bridge's broken-connection search and its communication
// test counters.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <cstdint>

// Extended result of the broken-connection search (GETB): the bridge's
// three numbers and status as received, and its answer after the first
// comma.
struct BrokenConnectionResult {
  // Status values. Unable is the bridge's "could not run the search";
  // Broken is set by the callers' verdict rule when no scan controller
  // answered the enumeration.
  enum { StatusNothingFound = 0, StatusUnable = 1, StatusShortCircuit = 2, StatusBroken = 3 };

  int32_t value0 = 0;
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t status = 0;
  wxString text;
};

// Kind of emitter driver fitted, from the bridge's one-character answer
// (EDRV): the character 0 gives 0, 1 gives 1, any other character 2.
enum EmitterDriverType : int { EmitterDriverType0 = 0, EmitterDriverType1 = 1, EmitterDriverTypeOther = 2 };

// Counters of one scan controller in the communication-test poll (CTPS).
struct CommtestCounters {
  uint32_t Packet_count = 0;
  uint32_t Packet_timeout = 0;
  uint32_t CRC_error = 0;
  uint32_t Frame_sync_error = 0;
  uint32_t Loss_of_link = 0;
  uint16_t Buffer_overrun = 0;
  uint16_t Rx_overflow = 0;
};

// The poll delivers one 24-byte little-endian record per scan controller.
constexpr size_t kCommtestControllers = 20;
constexpr size_t kCommtestRecordSize = 24;
constexpr size_t kCommtestStatsSize = kCommtestControllers * kCommtestRecordSize;  // 480

// Decodes the 480 bytes of a poll into the 20 records, controller i at i.
void DecodeCommtestStats(const uint8_t stats[kCommtestStatsSize], CommtestCounters out[kCommtestControllers]);

// Heading of the printed counter table, in record order.
extern const char kCommtestTableHeading[];
