/*
 * Checks the log macros by the text they emit, read back through a capturing sink or, where the
 * process must die, through stderr, and checks the bounded string copy by its results.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/qvlog.h"
#include "base/qvstring.h"
#include "tests/support/capture_log.h"

namespace {
int parse_positive(int v) {
  // With v = -2 the condition fails, so the macro logs and returns -1 from this function; 3 passes
  // through silently.
  QV_REJECT(v > 0, -1);
  return v;
}
}  // namespace

TEST(QvLog, LinesCarryLevelFileFunctionAndLine) {
  CaptureLog log;
  QV_ERROR("bad %d\n", 7);
  QV_INFO("hello\n");
  QV_SYSERROR();
  QV_SYSLOG_CRITICAL("stop\n");
  const std::string &t = log.text();
  // TestBody is the function gtest's TEST macro generates; the text after the colon is left
  // unmatched.
  EXPECT_NE(t.find("ERROR: test_qvlog.cpp TestBody:"), std::string::npos) << t;
  EXPECT_NE(t.find(" bad 7\n"), std::string::npos);
  EXPECT_NE(t.find("INFO: test_qvlog.cpp TestBody:"), std::string::npos);
  EXPECT_NE(t.find("SYSERROR        at test_qvlog.cpp:"), std::string::npos);
  EXPECT_NE(t.find("SYSLOG_CRITICAL at  test_qvlog.cpp TestBody:"), std::string::npos);
}

TEST(QvLog, RejectPrintsAssertLineAndReturnsFailure) {
  CaptureLog log;
  EXPECT_EQ(parse_positive(3), 3);
  EXPECT_TRUE(log.text().empty());
  EXPECT_EQ(parse_positive(-2), -1);
  EXPECT_NE(log.text().find("Assert 'v > 0' failed at test_qvlog.cpp parse_positive:"),
            std::string::npos)
      << log.text();
}

TEST(QvLogDeathTest, AssertEndsTheProcess) {
  auto to_stderr = [](const char *t, void *) { fputs(t, stderr); };
  // The statement runs in a child process whose stderr is matched, so the sink is set inside it
  // and the parent's stays unchanged.
  EXPECT_DEATH(
      {
        qvlog_set_sink(to_stderr, nullptr);
        QV_ASSERT(1 == 2);
      },
      "Assert '1 == 2' failed at test_qvlog.cpp");
}

TEST(QvString, CopiesAtMostNCharacters) {
  char *a = qvstrndup("abcdef", 3);
  // A limit beyond the length copies just the string; each result is the caller's to free, even
  // the empty one.
  char *b = qvstrndup("ab", 10);
  char *c = qvstrndup("", 0);
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "ab");
  EXPECT_STREQ(c, "");
  free(a);
  free(b);
  free(c);
}
