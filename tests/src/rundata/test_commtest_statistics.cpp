// The board-communication test's evaluation: the verdict, the state flags of
// the three test kinds and the counter table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rundata/CommtestStatistics.h"

namespace {

// Checks three results derived from a block of per-position counter records: the pass verdict, the
// board and link state lists, and the text table. Packets and Traffic prepare the inputs, and each
// statistics object is sized before UpdateStates fills its lists. Some tests feed one object
// several polls in a row, because it carries state between calls that Reset alone does not undo.
// Packets leaves positions without a given count at zero and ignores counts past the end of the
// block.
CommtestCounterBlock Packets(const std::vector<uint32_t> &packets) {
  CommtestCounterBlock block{};
  for (size_t i = 0; i < packets.size() && i < block.size(); ++i) block[i].Packet_count = packets[i];
  return block;
}

// The inputs keep the address of the block, not a copy, so the block must outlive them.
CommtestStateInputs Traffic(const CommtestCounterBlock &counters, bool running = false) {
  CommtestStateInputs in;
  in.counters = &counters;
  in.boardTestRunning = running;
  return in;
}

// The count limits the packet comparison only: with count 3, a 5 at position 3 goes unnoticed,
// while 97 at position 2 fails. An overrun fails the verdict even at position 19 with count 4.
// Count 25 takes in the zero records behind {100, 100}, which differ from 100; without traffic the
// records are equal and pass.
TEST(CommtestVerdict, Table) {
  struct Case {
    const char *what;
    std::vector<uint32_t> packets;
    int errorPosition;  // -1: none
    unsigned scanIcCount;
    bool passes;
  } cases[] = {
      {"all records zero", {}, -1, 4, true},
      {"equal packets", {100, 100, 100, 100}, -1, 4, true},
      {"one buffer overrun", {100, 100, 100, 100}, 2, 4, false},
      {"an overrun beyond the count", {100, 100, 100, 100}, 7, 4, false},
      {"an overrun on the last record", {100, 100, 100, 100}, 19, 4, false},
      {"a position short of packets", {100, 100, 97}, -1, 3, false},
      {"a position ahead", {100, 100, 103}, -1, 3, false},
      {"a difference beyond the count", {100, 100, 100, 5}, -1, 3, true},
      {"a count beyond the records", {100, 100}, -1, 25, false},
      {"a count beyond the records, no traffic", {}, -1, 25, true},
  };
  for (const Case &c : cases) {
    CommtestCounterBlock block = Packets(c.packets);
    // The -1 has to be excluded before the cast, which would turn it into a huge index.
    if (c.errorPosition >= 0) block[static_cast<size_t>(c.errorPosition)].Buffer_overrun = 1;
    EXPECT_EQ(CommtestVerdictPasses(block, c.scanIcCount), c.passes) << c.what;
  }
}

// 1 + 2 + 3 + 4 + 5 = 15, so a packet count or timeout that slipped in would show as 1015 or 22.
TEST(CommtestErrorCount, CountsErrorsNotPacketsOrTimeouts) {
  CommtestCounterRecord r;
  r.Packet_count = 1000;
  r.Packet_timeout = 7;
  r.CRC_error = 1;
  r.Frame_sync_error = 2;
  r.Loss_of_link = 3;
  r.Buffer_overrun = 4;
  r.Rx_overflow = 5;
  EXPECT_EQ(CommtestErrorCount(r), 15u);
}

// Both expected lists hold one entry per position, so their length has to equal the count.
struct StatesCase {
  const char *what;
  BrokenConnectionRecord record;
  unsigned count;
  std::vector<int> boards;
  std::vector<int> links;
};

BrokenConnectionRecord Broken(int board) {
  BrokenConnectionRecord r;
  r.board = board;
  r.linkBroken = true;
  return r;
}

BrokenConnectionRecord Short() {
  BrokenConnectionRecord r;
  r.board = 0;
  r.shortCircuit = true;
  return r;
}

// A break at board b gives b state 2, the next board 3 and those after it 1, and sets link b to 2.
// Broken(2) with 5 boards thus gives {0, 0, 2, 3, 1}. At the last board there is no neighbour to
// take the 3, and a break at 9 changes nothing. A short circuit leaves board 0 unmarked and sets
// the others to 1.
TEST(CommtestStatistics, SearchStates) {
  const StatesCase cases[] = {
      {"sound chain", BrokenConnectionRecord{}, 4, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"short circuit", Short(), 4, {0, 1, 1, 1}, {0, 0, 0, 0}},
      {"broken after 0", Broken(0), 5, {2, 3, 1, 1, 1}, {2, 0, 0, 0, 0}},
      {"broken after 2", Broken(2), 5, {0, 0, 2, 3, 1}, {0, 0, 2, 0, 0}},
      {"broken after the last", Broken(4), 5, {0, 0, 0, 0, 2}, {0, 0, 0, 0, 2}},
      {"broken beyond the lists", Broken(9), 5, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {"short with nothing sized", Short(), 0, {}, {}},
  };
  for (const StatesCase &c : cases) {
    CommtestStatistics s;
    s.Resize(c.count);
    CommtestStateInputs in;
    in.brokenConnection = &c.record;
    s.UpdateStates(kCommtestSearch, false, in);
    EXPECT_EQ(s.boardStates, c.boards) << c.what;
    EXPECT_EQ(s.linkStates, c.links) << c.what;
  }
}

TEST(CommtestStatistics, CommandRowWithAFailedFlagMarksItsBoard) {
  std::vector<ScanIcCommandRecord> rows(4);
  for (uint32_t i = 0; i < rows.size(); ++i) {
    // The first field is the row's position, the rest are flags where 1 means passed.
    rows[i] = {i, 1, 1, 1, 1, 1, 1, 1};
  }
  rows[0].Calibrate_ADC = 0;  // position 0 is never addressed, so never marked
  rows[2].Set_TIA_Gain_7 = 0;
  CommtestStatistics s;
  s.Resize(4);
  CommtestStateInputs in;
  in.commands = &rows;
  in.scanIcCount = 4;
  s.UpdateStates(kCommtestScanIcCommands, false, in);
  EXPECT_EQ(s.boardStates, (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(s.linkStates, (std::vector<int>{0, 0, 0, 0}));
}

// Position 2 is 100 - 97 = 3 packets short of position 1. That marks board 2 and link 1, the link
// between the two.
TEST(CommtestStatistics, ShortfallMarksTheLinkAndStopsErrorMarking) {
  CommtestStatistics s;
  s.Resize(3);
  CommtestCounterBlock block = Packets({100, 100, 97});
  s.UpdateStates(kCommtestBoardcomm, true, Traffic(block));
  EXPECT_EQ(s.boardStates, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(s.linkStates, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(s.LargestDeficit(), 3u);

  // Error counters no longer mark positions until a reset.
  s.Reset();
  // Reset empties the lists, but error marking stays off because the next call passes false. The
  // two error counters therefore leave no trace.
  block = Packets({200, 200, 200});
  block[1].CRC_error = 1;
  block[0].Loss_of_link = 1;
  s.UpdateStates(kCommtestBoardcomm, false, Traffic(block));
  EXPECT_EQ(s.boardStates, (std::vector<int>{0, 0, 0}));

  // The packets are equal again, so the marks can come only from the error counters. Passing true
  // is what turns error marking back on.
  block = Packets({300, 300, 300});
  block[1].CRC_error = 1;
  block[0].Loss_of_link = 1;
  s.UpdateStates(kCommtestBoardcomm, true, Traffic(block));
  EXPECT_EQ(s.boardStates, (std::vector<int>{1, 1, 0}));
}

// A lead of 3 packets marks board 2 and link 1 just as a shortfall does, but counts as no deficit.
// Board 1 is therefore still marked for its Rx_overflow in the same call.
TEST(CommtestStatistics, SurplusMarksButDoesNotStopErrorMarking) {
  CommtestStatistics s;
  s.Resize(3);
  CommtestCounterBlock block = Packets({100, 100, 103});
  block[1].Rx_overflow = 1;
  s.UpdateStates(kCommtestBoardcomm, true, Traffic(block));
  EXPECT_EQ(s.LargestDeficit(), 0u);
  EXPECT_EQ(s.boardStates, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(s.linkStates, (std::vector<int>{0, 2, 0}));
}

TEST(CommtestStatistics, TrafficEvaluation) {
  // First position behind: the last position is marked too.
  CommtestStatistics s;
  s.Resize(4);
  // Only position 1 differs from the one before it, which marks board 1 and link 0. The mark on
  // board 3 is the extra one for the last position.
  CommtestCounterBlock block = Packets({100, 99, 99, 99});
  s.UpdateStates(kCommtestBoardcomm, true, Traffic(block));
  EXPECT_EQ(s.boardStates, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(s.linkStates, (std::vector<int>{2, 0, 0, 0}));

  // While the bridge runs the test, a first position one poll behind is
  // not judged.
  CommtestStatistics running;
  running.Resize(4);
  block = Packets({100, 90, 90, 90});
  running.UpdateStates(kCommtestBoardcomm, true, Traffic(block, true));
  EXPECT_EQ(running.boardStates, (std::vector<int>{0, 0, 0, 0}));
  // No new packets at position 1 while running: nothing judged at all.
  block = Packets({200, 90, 10, 90});
  // This must be the same object as in the poll before: position 1 still stands at 90, and that is
  // what suppresses the drop from 90 to 10 at position 2.
  running.UpdateStates(kCommtestBoardcomm, false, Traffic(block, true));
  EXPECT_EQ(running.boardStates, (std::vector<int>{0, 0, 0, 0}));

  // Positions beyond the records count no packets.
  CommtestStatistics wide;
  // Two positions more than the block has records. Position 20 reads as 0 against 50 at position
  // 19, which marks board 20 and link 19; position 21 equals position 20 and stays unmarked.
  wide.Resize(22);
  block = Packets(std::vector<uint32_t>(20, 50));
  wide.UpdateStates(kCommtestBoardcomm, true, Traffic(block));
  EXPECT_EQ(wide.boardStates[20], 1);
  EXPECT_EQ(wide.linkStates[19], 2);
  EXPECT_EQ(wide.boardStates[21], 0);
}

TEST(CommtestStatistics, ResetClearsTheLists) {
  CommtestStatistics s;
  s.Resize(3);
  s.boardStates = {1, 3, 1};
  // Deliberately too short: Reset has to restore the length from the count as well as the zeros.
  s.linkStates = {2};
  s.Reset();
  EXPECT_EQ(s.count, 3u);
  EXPECT_EQ(s.boardStates, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(s.linkStates, (std::vector<int>{0, 0, 0}));
}

TEST(CommtestCounterTable, RowsByCount) {
  CommtestCounterBlock block{};
  for (size_t i = 0; i < block.size(); ++i) block[i].Packet_count = static_cast<uint32_t>(i * 10);
  // The packet count exceeds the signed 32-bit range and is printed as 4000000000 - 4294967296 =
  // -294967296.
  block[1] = {4000000000u, 2, 3, 4, 5, 65535, 7};
  struct Case {
    bool useCount;
    unsigned count;
    // Heading plus rows: count 3 gives 4 lines, and count 25 is capped at the 20 records, giving
    // 21. Without useCount the count is ignored.
    int lines;
  } cases[] = {{true, 0, 1}, {true, 3, 4}, {true, 25, 21}, {false, 0, 21}, {false, 3, 21}};
  for (const Case &c : cases) {
    wxString text;
    EXPECT_EQ(FormatStatistics(block, text, c.useCount, c.count), c.lines) << c.count;
    EXPECT_EQ(static_cast<int>(text.Freq('\n')), c.lines) << c.count;
    EXPECT_TRUE(text.StartsWith(kCommtestTableHeading));
  }
  wxArrayString lines;
  FormatStatisticsLines(block, lines, true, 3);
  // Entry 0 is the heading, so record i stands at index i + 1.
  EXPECT_EQ(lines[1], "    0          0        0        0        0        0      0      0\r\n");
  EXPECT_EQ(lines[2], "    1 -294967296        2        3        4        5   65535      7\r\n");
}

}  // namespace
