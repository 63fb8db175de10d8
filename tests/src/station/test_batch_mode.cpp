// Batch and headless runs of the scripted station, started as a program: the
// lines it prints on standard output, compared whole, and its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct StationRun {
  int exitCode;
  std::vector<std::string> lines;
  std::string text;
};

// A run that has not ended by then waits for something that never comes.
constexpr int kRunLimitSeconds = 120;

StationRun RunStation(std::vector<std::string> args, bool withStderr = false) {
  args.insert(args.begin(), SCRIPTED_STATION_PROGRAM);
  StationRun run;
  run.exitCode = RunProgram(args, &run.text, withStderr, kRunLimitSeconds);
  std::istringstream in(run.text);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

// The summary that ends every batch run.
std::vector<std::string> Summary(const std::string &result, const std::vector<std::string> &log) {
  std::vector<std::string> lines = {"", "BatchResult: " + result, "--------"};
  lines.insert(lines.end(), log.begin(), log.end());
  lines.insert(lines.end(), {"--------", "== Batch Mode End == "});
  return lines;
}

bool HasLine(const StationRun &run, const std::string &line) {
  return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
}

// Whether a log line (after its time stamp) reads `text`, before the summary.
bool Logged(const StationRun &run, const std::string &text) {
  for (const std::string &line : run.lines) {
    if (line.rfind("BatchResult: ", 0) == 0) return false;
    const size_t at = line.find(": ");
    if (at != std::string::npos && line.compare(at + 2, std::string::npos, text) == 0) return true;
  }
  return false;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(StationBatchMode, RunsOneUnitAndPrintsTheSummary) {
  const std::vector<std::string> start = {"SerialNumber: X1", "== Batch Mode Start == ", "[Validate] Validating",
                                          "[Test] Testing"};
  struct Case {
    const char *script;
    int exitCode;
    std::vector<std::string> tail;
  } cases[] = {
      {"run=0", 0, Summary("PASS", {"PASS: Scripted test of X1"})},
      {"run=1", 1, Summary("FAIL", {"FAIL: Scripted test of X1"})},
      {"run=7", 1, Summary("ERROR", {"ERROR: Scripted test of X1"})},
      // A result file that cannot be written turns a PASS into its error.
      {"run=0,write=2", 1, Summary("ERROR", {"PASS: Scripted test of X1"})},
      // Post-processing cannot turn a failure into a pass.
      {"run=1,post=0", 1, Summary("FAIL", {"FAIL: Scripted test of X1"})},
      // A sub-progress beyond the gauge's range is clamped, not asserted on.
      {"run=0,sub=198", 0, Summary("PASS", {"PASS: Scripted test of X1"})},
      // A test that throws ends the run; the batch does not wait for it.
      {"throw=work", 1, Summary("ERROR", {"ERROR: The test stopped by an unexpected error (scripted failure)"})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    const StationRun run = RunStation({"-b", "-s", "X1", "--script", c.script});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.lines, Concat(start, c.tail)) << run.text;
  }
}

TEST(StationBatchMode, EndsEarlyWithTheRightCode) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> lines;
  } cases[] = {
      {{"-b", "-s", "bad7"},
       1,
       Concat({"SerialNumber: bad7", "== Batch Mode Start == "},
              Summary("ERROR", {"ERROR: Invalid serial number!"}))},
      {{"-b", "-s", "X2", "--script", "validate=1"},
       1,
       Concat({"SerialNumber: X2", "== Batch Mode Start == ", "[Validate] Validating"},
              Summary("FAIL", {"ERROR: Device not found"}))},
      {{"-b", "-s", "X3", "--script", "validate=5"},
       1,
       Concat({"SerialNumber: X3", "== Batch Mode Start == ", "[Validate] Validating"},
              Summary("ERROR", {"ERROR: Device not found"}))},
      // A failed initialisation logs nothing itself: the two dashed lines meet.
      {{"-b", "--script", "init=3"}, 1, Concat({"== Batch Mode Start == "}, Summary("ERROR", {}))},
      // Worker threads that do not start end the run instead of leaving it stuck.
      {{"-b", "--script", "refuse=init"},
       1,
       Concat({"== Batch Mode Start == "}, Summary("ERROR", {"ERROR: Initialization failed..."}))},
      {{"-b", "--script", "refuse=validate"},
       1,
       Concat({"== Batch Mode Start == "}, Summary("ERROR", {"ERROR: Device validation could not be started"}))},
      {{"-b", "--script", "refuse=work"},
       1,
       Concat({"== Batch Mode Start == ", "[Validate] Validating"},
              Summary("ERROR", {"ERROR: The test could not be started"}))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const StationRun run = RunStation(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.lines, c.lines) << run.text;
  }
}

TEST(StationBatchMode, HeadlessAloneRunsWithTheDefaultSerial) {
  const StationRun run = RunStation({"-g"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, Concat({"== Batch Mode Start == ", "Headless Mode On", "[Validate] Validating", "[Test] Testing"},
                              Summary("PASS", {"PASS: Scripted test of batch-mode"})))
      << run.text;
}

TEST(StationBatchMode, BatchWithoutSerialUsesTheDefaultSerial) {
  const StationRun run = RunStation({"--batch-mode"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, Concat({"== Batch Mode Start == ", "[Validate] Validating", "[Test] Testing"},
                              Summary("PASS", {"PASS: Scripted test of batch-mode"})))
      << run.text;
}

TEST(StationBatchMode, OptionsArePrintedWhenParsed) {
  const StationRun run = RunStation({"-b", "-c", "my setup.txt", "-t", "frames.h5", "-s", "100%s"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, Concat({"ConfigFileName: my setup.txt", "TestInputFileName: frames.h5", "SerialNumber: 100%s",
                               "== Batch Mode Start == ", "Override config-file: my setup.txt",
                               "[Validate] Validating", "[Test] Testing"},
                              Summary("PASS", {"PASS: Scripted test of 100%s"})))
      << run.text;
}

TEST(StationBatchMode, UnknownOptionFailsWithUsage) {
  const StationRun run = RunStation({"--bogus"}, true);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.text.find("--serial-number"), std::string::npos) << run.text;
  // The option the program added comes with its help text.
  EXPECT_NE(run.text.find("scripted hook results"), std::string::npos) << run.text;
  EXPECT_EQ(run.text.find("== Batch Mode Start == "), std::string::npos) << run.text;
}

// Nobody answers a box in a batch run, with or without its window: log
// messages (also one a worker logs) and message boxes (ours and the
// toolkit's last-resort one) are written to the console, a box is answered
// with its default button, and the run ends as it would without them. A
// dialog that is not a message still opens.
TEST(StationBatchMode, MessagesGoToTheConsoleAndTheRunEnds) {
  for (const char *mode : {"-b", "-g"}) {
    SCOPED_TRACE(mode);
    const StationRun run = RunStation({mode, "-s", "M1", "--script", "messages=logged|box|safe|dialog"}, true);
    EXPECT_EQ(run.exitCode, 0) << run.text;
    EXPECT_TRUE(Logged(run, "Warning: Scripted warning from the test")) << run.text;
    EXPECT_TRUE(Logged(run, "Error: Scripted error after the test")) << run.text;
    EXPECT_TRUE(HasLine(run, "Scripted box: Scripted question [message box answered No without waiting]")) << run.text;
    EXPECT_TRUE(HasLine(run, "Scripted safe title: Scripted safe text [message box answered OK without waiting]"))
        << run.text;
    const std::vector<std::string> summary = Summary(
        "PASS", {"PASS: Scripted test of M1", "PASS: Box answered No", "PASS: Safe message returned", "PASS: Dialog shown"});
    // The summary as it stands, standard error (the sanitizers' report) after it.
    auto start = std::find(run.lines.begin(), run.lines.end(), summary[1]);
    ASSERT_NE(start, run.lines.begin()) << run.text;
    --start;
    ASSERT_GE(run.lines.end() - start, static_cast<long>(summary.size())) << run.text;
    EXPECT_EQ(std::vector<std::string>(start, start + static_cast<long>(summary.size())), summary) << run.text;
  }
}
