// The run log: its lines, the first error of a run, failure counts and the
// first line of a verdict.
#include <gtest/gtest.h>

#include "rundata/RunLog.h"

// Checks a log that prefixes each line with its verdict, returns that verdict to the caller and
// remembers the first error. Lines and first error accumulate until Clear, after which the next
// error becomes the first one.
TEST(RunLog, VerdictsAndLines) {
  RunLog log;
  EXPECT_EQ(log.LogPass("serial"), RunLog::kPass);
  EXPECT_EQ(log.LogFail("noise"), RunLog::kFail);
  EXPECT_EQ(log.LogError("lost", 0), RunLog::kError);
  const wxArrayString lines = log.GetRunLog();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "PASS: serial");
  EXPECT_EQ(lines[1], "FAIL: noise");
  EXPECT_EQ(lines[2], "ERROR: lost");
}

TEST(RunLog, FirstErrorIsKeptForTheRun) {
  RunLog log;
  EXPECT_EQ(log.GetFirstError(), nullptr);
  log.LogError("Setup file missing", 4);
  log.LogError("Communication failed", 0);
  const wxArrayString lines = log.GetRunLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ERROR: Setup file missing");
  EXPECT_EQ(lines[1], "ERROR: Communication failed");
  // Has to hold before the pointer is dereferenced below.
  ASSERT_NE(log.GetFirstError(), nullptr);
  EXPECT_EQ(log.GetFirstError()->GetText(), "ERROR: Setup file missing");
  EXPECT_EQ(log.GetFirstError()->GetType(), 4);
  wxArrayString actions;
  ASSERT_TRUE(log.GetFirstError()->GetRecoveryActions(actions));
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], "Software error. Contact Korvalen");

  log.Clear();
  EXPECT_TRUE(log.GetRunLog().empty());
  EXPECT_EQ(log.GetFirstError(), nullptr);
  // Type 12 can be reported only if Clear dropped the remembered type 4 error.
  log.LogError("again", 12);
  EXPECT_EQ(log.GetFirstError()->GetType(), 12);
}

// The argument is a verdict, not a line index: 0 finds the first PASS line, 1 the first FAIL line.
// Without a match the result is empty.
TEST(RunLog, CountsAndFirstLinesOfAVerdict) {
  RunLog log;
  EXPECT_EQ(log.CountFailures(), 0);
  EXPECT_EQ(log.GetFirstFailure(1), "");
  log.LogPass("a");
  log.LogFail("b");
  log.LogFail("c");
  EXPECT_EQ(log.CountFailures(), 2);
  EXPECT_EQ(log.GetFirstFailure(1), "FAIL: b");
  EXPECT_EQ(log.GetFirstFailure(0), "PASS: a");
  EXPECT_EQ(log.GetFirstFailure(2), "");
  log.LogError("d", 3);
  EXPECT_EQ(log.GetFirstFailure(2), "ERROR: d");
  // 7 is no verdict of its own and is looked up as an error, like 2.
  EXPECT_EQ(log.GetFirstFailure(7), "ERROR: d");
}

TEST(RunLog, ResultNames) {
  EXPECT_EQ(RunLog::GetResultName(0), "PASS");
  EXPECT_EQ(RunLog::GetResultName(1), "FAIL");
  // Whatever is neither 0 nor 1 is named an error, negative values included.
  for (int other : {2, 3, -1}) EXPECT_EQ(RunLog::GetResultName(other), "ERROR");
}
