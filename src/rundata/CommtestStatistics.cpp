#include "rundata/CommtestStatistics.h"

#include <algorithm>

namespace {

// Packets of a position; positions without a record count none.
uint32_t Packets(const CommtestCounterBlock &counters, unsigned position) {
  return position < counters.size() ? counters[position].Packet_count : 0;
}

}  // namespace

CommtestCounterBlock DecodeCommtestCounters(const uint8_t stats[kCommtestStatsSize]) {
  CommtestCounterBlock block{};
  DecodeCommtestStats(stats, block.data());
  return block;
}

bool ScanIcCommandRecord::AllPassed() const {
  return Enable_analog != 0 && Set_DC_DAC_0 != 0 && Set_DC_DAC_127 != 0 && Set_TIA_Gain_0 != 0 &&
         Set_TIA_Gain_7 != 0 && Set_OTP_trim != 0 && Calibrate_ADC != 0;
}

void CommtestStatistics::Resize(unsigned n) {
  count = n;
  boardStates.assign(n, 0);
  linkStates.assign(n, 0);
}

void CommtestStatistics::Reset() { Resize(count); }

void CommtestStatistics::Set(std::vector<int> &list, long index, int value) {
  if (index < 0 || static_cast<unsigned long>(index) >= count || static_cast<size_t>(index) >= list.size()) return;
  list[static_cast<size_t>(index)] = value;
}

void CommtestStatistics::UpdateStates(int kind, bool reset, const CommtestStateInputs &inputs) {
  switch (kind) {
    case kCommtestSearch:
      if (inputs.brokenConnection) UpdateFromSearch(*inputs.brokenConnection);
      break;
    case kCommtestScanIcCommands:
      if (inputs.commands) UpdateFromCommands(*inputs.commands, inputs.scanIcCount);
      break;
    case kCommtestBoardcomm:
      if (inputs.counters) UpdateFromTraffic(*inputs.counters, inputs.boardTestRunning, reset);
      break;
    default:
      break;
  }
}

void CommtestStatistics::UpdateFromSearch(const BrokenConnectionRecord &record) {
  const long n = static_cast<long>(count);
  if (record.shortCircuit) {
    if (count <= boardStates.size())
      for (long p = 1; p < n; ++p) Set(boardStates, p, kBoardFailing);
  } else if (record.linkBroken) {
    const long b = record.board;
    Set(boardStates, b, kBoardAtBrokenLink);
    Set(boardStates, b + 1, kBoardAtBrokenLink | kBoardFailing);
    if (boardStates.size() >= count)
      for (long p = b + 2; p < n; ++p) Set(boardStates, p, kBoardFailing);
    Set(linkStates, b, kLinkBroken);
  }
}

void CommtestStatistics::UpdateFromCommands(const std::vector<ScanIcCommandRecord> &commands,
                                            unsigned scanIcCount) {
  for (unsigned j = 1; j < scanIcCount && j < commands.size(); ++j)
    if (!commands[j].AllPassed()) Set(boardStates, j, kBoardFailing);
}

void CommtestStatistics::UpdateFromTraffic(const CommtestCounterBlock &counters, bool boardTestRunning,
                                           bool reset) {
  if (reset) {
    settled_ = false;
    settleCounter_ = 0;
    largestDeficit_ = 0;
  }
  const CommtestCounterBlock snapshot = counters;

  if (Packets(snapshot, 1) == Packets(previous_, 1)) {
    // No traffic since the last poll: while the bridge still runs the test the
    // counters have not moved yet, so there is nothing to judge.
    settled_ = true;
    settleCounter_ = 2;
    if (boardTestRunning) {
      previous_ = snapshot;
      return;
    }
    settled_ = false;
    settleCounter_ = 0;
  } else {
    // Position 1 may lag position 0 by a poll while the traffic starts;
    // a difference there is ignored for a few polls.
    if (Packets(snapshot, 1) != Packets(snapshot, 0)) {
      if (settleCounter_ == 0 || settleCounter_ == 2) {
        ++settleCounter_;
        settled_ = true;
      } else if (settleCounter_ > 2) {
        settleCounter_ = 0;
        settled_ = false;
      }
    }
    if (!boardTestRunning) {
      settled_ = false;
      settleCounter_ = 0;
    }
  }

  // Walk the chain: a position that counted other packets than the one before
  // it sits behind a failing link.
  bool lastDifferenceAtFirst = false;
  uint32_t before = Packets(snapshot, 0);
  for (unsigned k = 1; k < count; ++k) {
    const uint32_t here = Packets(snapshot, k);
    if (here != before && !(k == 1 && settled_)) {
      lastDifferenceAtFirst = k == 1;
      // Only a shortfall is a deficit: a position ahead of the one before it
      // is marked, but must not switch the error-counter marking off.
      const uint32_t deficit = before > here ? before - here : 0;
      largestDeficit_ = std::max(largestDeficit_, deficit);
      Set(boardStates, k, kBoardFailing);
      Set(linkStates, static_cast<long>(k) - 1, kLinkBroken);
    }
    before = here;
  }

  // Error counters mark positions only while the packets tell no more than a
  // small shortfall.
  if (largestDeficit_ <= 2) {
    for (unsigned j = 1; j < count && j < snapshot.size(); ++j)
      if (CommtestErrorCount(snapshot[j]) != 0) Set(boardStates, j, kBoardFailing);
  }
  if (lastDifferenceAtFirst && count != 0 && boardStates.size() >= count)
    Set(boardStates, static_cast<long>(count) - 1, kBoardFailing);
  if (CommtestErrorCount(snapshot[0]) != 0 && largestDeficit_ <= 2 && count != 0 && !boardStates.empty())
    Set(boardStates, 0, kBoardFailing);

  previous_ = snapshot;
}

uint32_t CommtestErrorCount(const CommtestCounterRecord &record) {
  return record.CRC_error + record.Frame_sync_error + record.Loss_of_link + record.Buffer_overrun +
         record.Rx_overflow;
}

bool CommtestVerdictPasses(const CommtestCounterBlock &counters, unsigned scanIcCount) {
  for (const CommtestCounterRecord &record : counters)
    if (CommtestErrorCount(record) != 0) return false;
  for (unsigned i = 1; i < scanIcCount; ++i)
    if (Packets(counters, i) != Packets(counters, 0)) return false;
  return true;
}

int FormatStatisticsLines(const CommtestCounterBlock &counters, wxArrayString &lines, bool useScanIcCount,
                          unsigned scanIcCount) {
  lines.Clear();
  lines.Add(kCommtestTableHeading);
  const size_t rows = std::min<size_t>(useScanIcCount ? scanIcCount : counters.size(), counters.size());
  for (size_t i = 0; i < rows; ++i) {
    const CommtestCounterRecord &r = counters[i];
    // The bridge's counters are shown as signed numbers, as it sends them.
    lines.Add(wxString::Format("   %2d % 10d% 9d % 8d % 8d % 8d  % 5d  % 5d\r\n", static_cast<int>(i),
                               static_cast<int>(r.Packet_count), static_cast<int>(r.Packet_timeout),
                               static_cast<int>(r.CRC_error), static_cast<int>(r.Frame_sync_error),
                               static_cast<int>(r.Loss_of_link), static_cast<int>(r.Buffer_overrun),
                               static_cast<int>(r.Rx_overflow)));
  }
  return static_cast<int>(lines.GetCount());
}

int FormatStatistics(const CommtestCounterBlock &counters, wxString &text, bool useScanIcCount,
                     unsigned scanIcCount) {
  wxArrayString lines;
  const int n = FormatStatisticsLines(counters, lines, useScanIcCount, scanIcCount);
  text.clear();
  for (const wxString &line : lines) text += line;
  return n;
}
