/*
 * Checks the process-wide device log: how a line is formatted, how many lines are kept, and how it
 * behaves when several threads use it. Text goes in through DEVICE_LOG, LogLine or Append, and
 * comes out as a copy through Lines or is removed through Take. As all tests share the one log,
 * those that count lines empty it first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "usb/DebugLog.h"

namespace {
// Clears on the way in and out, so a test neither sees earlier lines nor leaves its own, even when
// an ASSERT returns early.
struct LogReset {
  LogReset() { DebugLog::Get().Clear(); }
  ~LogReset() { DebugLog::Get().Clear(); }
};
}  // namespace

TEST(DebugLog, LineCarriesTimeFileSignatureAndLine) {
  // The line shows local time; without a fixed zone the expected hour would depend on the machine.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2020-03-05 14:03:07 UTC
  wxString line = FormatLogLine(1583416987, "/src/comm/BridgeCommander.cpp",
                                "bool BridgeCommander::FindBrokenConnection(int&)", 412, "bad length");
  EXPECT_EQ(line,
            "(2020-03-05 14:03:07 BridgeCommander.cpp::bool BridgeCommander::FindBrokenConnection(int&) "
            "412) bad length");
}

TEST(DebugLog, KeepsTheLast1000Lines) {
  LogReset reset;
  for (int i = 0; i < 1005; ++i) DebugLog::Get().Append(wxString::Format("line %d", i));
  wxArrayString lines = DebugLog::Get().Lines();
  ASSERT_EQ(lines.GetCount(), 1000u);
  EXPECT_EQ(lines[0], "line 5");
  EXPECT_EQ(lines[999], "line 1004");
}

TEST(DebugLog, MacroUsesTheCallersSignature) {
  LogReset reset;
  DEVICE_LOG("hello");
  wxArrayString lines = DebugLog::Get().Lines();
  ASSERT_EQ(lines.GetCount(), 1u);
  EXPECT_TRUE(lines[0].Contains("test_debuglog.cpp::")) << lines[0];
  EXPECT_TRUE(lines[0].EndsWith(") hello")) << lines[0];
}

TEST(DebugLog, ConcurrentWritersAndReadersKeepTheLogWhole) {
  LogReset reset;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Four writers add 2400 lines in all, well over the capacity, so old lines are being dropped
      // while the reader copies the log.
      for (int i = 0; i < 600; ++i) LogLine(__FILE__, "void worker()", t, wxString::Format("%d", i));
    });
  threads.emplace_back([] {
    for (int i = 0; i < 100; ++i) EXPECT_LE(DebugLog::Get().Lines().GetCount(), 1000u);
  });
  for (auto &th : threads) th.join();
  EXPECT_EQ(DebugLog::Get().Count(), 1000u);
}

TEST(DebugLog, TakeLosesNoLineAppendedMeanwhile) {
  LogReset reset;
  // Fewer lines than the capacity, so none is dropped for lack of room: every
  // line appended is either in one of the copies taken or still in the log.
  constexpr int kLines = 900;
  std::thread writer([] {
    for (int i = 0; i < kLines; ++i) DebugLog::Get().Append(wxString::Format("%d", i));
  });
  std::vector<wxString> seen;
  for (int round = 0; round < 200; ++round)
    for (const wxString &line : DebugLog::Get().Take()) seen.push_back(line);
  writer.join();
  for (const wxString &line : DebugLog::Get().Take()) seen.push_back(line);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kLines));
  // With a single writer, joining the copies in the order taken must give the original sequence,
  // without gaps or repeats.
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen[i], wxString::Format("%d", i));
  EXPECT_EQ(DebugLog::Get().Count(), 0u);
}
