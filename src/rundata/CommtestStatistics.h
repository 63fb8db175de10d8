// The data side of the board-communication test: the bridge's per-controller
// counter records, the scan-controller command table, the result of the
// broken-connection search, and the per-position state flags that the test's
// canvas colours, with the rules that turn the three test kinds' data into
// those flags and into the final verdict, and the printed counter table.
//
// Positions are places in the chain of scan controllers: position 0 is the
// first controller after the bridge. The bridge reports counters for 20
// positions; a position beyond them counts 0 packets.
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <vector>

#include "comm/BrokenConnection.h"

// One position's counters as the bridge's poll (CTPS) reports them; the log
// file stores the same 24-byte layout.
using CommtestCounterRecord = CommtestCounters;
static_assert(sizeof(CommtestCounterRecord) == kCommtestRecordSize, "the log writes the records from memory");

// The counters of one poll, record i for position i.
using CommtestCounterBlock = std::array<CommtestCounterRecord, kCommtestControllers>;

// Decodes one poll's 480 bytes.
CommtestCounterBlock DecodeCommtestCounters(const uint8_t stats[kCommtestStatsSize]);

// One row of the scan-controller command test: the position and one flag per
// command, 1 passed, 0 failed or not run. Written to the log from memory.
struct ScanIcCommandRecord {
  uint32_t Asic_Id = 0;
  uint32_t Enable_analog = 0;
  uint32_t Set_DC_DAC_0 = 0;
  uint32_t Set_DC_DAC_127 = 0;
  uint32_t Set_TIA_Gain_0 = 0;
  uint32_t Set_TIA_Gain_7 = 0;
  uint32_t Set_OTP_trim = 0;
  uint32_t Calibrate_ADC = 0;

  bool AllPassed() const;
};
static_assert(sizeof(ScanIcCommandRecord) == 32, "the log writes the records from memory");

// What the broken-connection search found.
struct BrokenConnectionRecord {
  // The bridge's answer to the search (DETB): -2 before it, else the number
  // it sent; a board number when the chain is broken.
  int board = -2;
  bool linkBroken = false;    // the chain is broken after `board`
  bool shortCircuit = false;
  wxString rawText;           // the extended result (GETB) after its first comma
};

// The test kinds, in the order the tool runs them.
enum CommtestKind { kCommtestSearch = 0, kCommtestScanIcCommands = 1, kCommtestBoardcomm = 2 };

// Board state bits and the link state of a broken link.
constexpr int kBoardFailing = 1;
constexpr int kBoardAtBrokenLink = 2;
constexpr int kLinkBroken = 2;

// Everything the evaluation of one test kind reads.
struct CommtestStateInputs {
  const BrokenConnectionRecord *brokenConnection = nullptr;    // kind 0
  const std::vector<ScanIcCommandRecord> *commands = nullptr;  // kind 1
  unsigned scanIcCount = 0;                                    // kind 1
  const CommtestCounterBlock *counters = nullptr;              // kind 2
  bool boardTestRunning = false;                               // kind 2
};

class CommtestStatistics {
 public:
  // Both state lists get n zeros.
  void Resize(unsigned n);
  // Both state lists become exactly `count` zeros.
  void Reset();

  // Evaluates the data of one test kind into the state lists. The packet
  // evaluation (kind 2) remembers the previous poll and the largest packet
  // shortfall between calls; `reset` clears that memory first. A kind whose
  // inputs are missing, or any other kind, changes nothing.
  void UpdateStates(int kind, bool reset, const CommtestStateInputs &inputs);

  // The largest shortfall of packets of a position against the one before it
  // since the last reset; above 2, error counters no longer mark positions.
  uint32_t LargestDeficit() const { return largestDeficit_; }

  std::vector<int> boardStates;  // per position: kBoardFailing | kBoardAtBrokenLink
  std::vector<int> linkStates;   // per position: kLinkBroken for the link after it
  unsigned count = 0;            // positions the lists were sized for

 private:
  // Writes one entry when the index lies below both the count and the list's size.
  void Set(std::vector<int> &list, long index, int value);
  void UpdateFromSearch(const BrokenConnectionRecord &record);
  void UpdateFromCommands(const std::vector<ScanIcCommandRecord> &commands, unsigned scanIcCount);
  void UpdateFromTraffic(const CommtestCounterBlock &counters, bool boardTestRunning, bool reset);

  bool settled_ = false;
  int settleCounter_ = 0;
  uint32_t largestDeficit_ = 0;
  CommtestCounterBlock previous_{};
};

// The errors of one record: CRC, frame-sync, loss of link, buffer overrun and
// receive overflow; packets and time-outs are not errors.
uint32_t CommtestErrorCount(const CommtestCounterRecord &record);

// The board-communication test passes when no record has an error and every
// position from 1 to scanIcCount - 1 counted as many packets as position 0.
bool CommtestVerdictPasses(const CommtestCounterBlock &counters, unsigned scanIcCount);

// The counter table: the heading, then one row per position, scanIcCount rows
// with useScanIcCount (none for 0), else 20, never more than 20. Each line
// ends in "\r\n". Returns the number of lines, heading included.
int FormatStatisticsLines(const CommtestCounterBlock &counters, wxArrayString &lines, bool useScanIcCount,
                          unsigned scanIcCount);
// The same lines joined into one text.
int FormatStatistics(const CommtestCounterBlock &counters, wxString &text, bool useScanIcCount,
                     unsigned scanIcCount);
