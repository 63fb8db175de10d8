// The calibration stand-in: its command line, its rehearsed outcomes and the
// result file it leaves beside itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "alignrunner_copy.h"
#include "tests/support/run_program.h"

namespace {

// Every test gets a fresh folder with its own copy of the program, so no result file is carried
// from one test to the next.
class Alignrunner : public ::testing::Test {
 protected:
  void SetUp() override { program = CopyAlignrunner(folder); }
  // The environment belongs to the whole process, so a plan left set would reach later tests.
  void TearDown() override { unsetenv("ALIGNRUNNER_PLAN"); }

  // A complete, valid command line. RefusesAnyOtherCommandLine replaces entries by index, with the
  // program at 0, "--" at 1 and the result folder at 11, so a change of order here must be carried
  // over to its table. The spaces in the serial number and the folder show whether arguments stay
  // whole.
  std::vector<std::string> Arguments(const std::string &serial = "SN 1", const std::string &width = "400.000000") {
    return {program, "--", "--display_size", width, "300.000000", "--serial_number", serial, "--current_offset",
            "0.250000", "-0.500000", "--result_folder", "/tmp/the results/"};
  }
  // Returns the exit code and leaves the program's text in output. Without a plan the variable is
  // removed, so a plan from an earlier run in the same test has no effect.
  int Run(const std::vector<std::string> &args, const char *plan = nullptr) {
    if (plan) setenv("ALIGNRUNNER_PLAN", plan, 1);
    else unsetenv("ALIGNRUNNER_PLAN");
    output.clear();
    return RunProgram(args, &output, true);
  }
  bool HasResult() const { return std::filesystem::exists(folder.path("alignrunner/temp.calib")); }
  std::vector<std::string> ResultLines() const {
    std::istringstream in(folder.read("alignrunner/temp.calib"));
    std::vector<std::string> lines;
    // A newline at the end of the file adds no empty line, so a file with only the heading gives
    // one entry.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The folder holds the program and, at most, the result: no temporary file stays.
  size_t FilesBesideProgram() const {
    size_t n = 0;
    // The comparison adds 1 for each entry that is not the program. Folders count too, which the
    // last test relies on.
    for (const auto &entry : std::filesystem::directory_iterator(folder.path("alignrunner"))) n += entry.path() != program;
    return n;
  }

  TempDir folder;
  std::string program;
  std::string output;
};

// Splits at commas. A field that is no number becomes 0 and an empty field at the very end is
// dropped, so callers check the count as well as the values.
std::vector<double> Numbers(const std::string &line) {
  std::vector<double> values;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, ',');) values.push_back(std::strtod(field.c_str(), nullptr));
  return values;
}

TEST_F(Alignrunner, RefusesAnyOtherCommandLine) {
  struct Case {
    const char *what;
    size_t at;           // argument replaced (0: none)
    const char *value;   // nullptr: the argument is removed
  } cases[] = {
      {"no leading --", 1, "-"},
      {"missing argument", 11, nullptr},
      {"flag misspelt", 2, "--display-size"},
      {"flags swapped", 5, "--result_folder"},
      {"width not a number", 3, "wide"},
      {"decimal comma", 4, "300,5"},
      {"number with a tail", 8, "0.25mm"},
      {"not a number", 9, "nan"},
      {"infinite", 3, "inf"},
      {"empty number", 4, ""},
  };
  // Each case spoils one argument of a valid line, so the refusal can only come from that
  // argument. It must end with code 2, show the usage and leave no result.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = Arguments();
    if (c.value) args[c.at] = c.value;
    else args.erase(args.begin() + c.at);
    EXPECT_EQ(Run(args), 2);
    EXPECT_NE(output.find("usage: alignrunner --"), std::string::npos) << output;
    EXPECT_FALSE(HasResult());
  }
  // Thirteen entries instead of twelve: an argument too many is refused as well.
  std::vector<std::string> extra = Arguments();
  extra.push_back("more");
  EXPECT_EQ(Run(extra), 2);
}

TEST_F(Alignrunner, APassWritesFivePointsWithinRangeAndTheirMean) {
  // The cast gives both list entries the same type; a bare nullptr beside a string would not let
  // the loop deduce one.
  for (const char *plan : {static_cast<const char *>(nullptr), "pass"}) {
    SCOPED_TRACE(plan ? plan : "unset");
    ASSERT_EQ(Run(Arguments(), plan), 0) << output;
    const std::vector<std::string> lines = ResultLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "alignrunner stand-in (no measurement)");
    const std::vector<double> values = Numbers(lines[1]);
    // Five points as x, y pairs at 0 to 9, then the mean x at 10 and the mean y at 11.
    ASSERT_EQ(values.size(), 12u);
    double x = 0, y = 0;
    for (int p = 0; p < 5; ++p) {
      EXPECT_LE(std::fabs(values[2 * p]), 0.2);
      EXPECT_LE(std::fabs(values[2 * p + 1]), 0.2);
      x += values[2 * p] / 5;
      y += values[2 * p + 1] / 5;
    }
    // The tolerance leaves room for the rounding of the written numbers.
    EXPECT_NEAR(values[10], x, 0.0015);
    EXPECT_NEAR(values[11], y, 0.0015);
    // Still one file after the second run: the new result replaces the old one.
    EXPECT_EQ(FilesBesideProgram(), 1u);
  }
  // The same unit gives the same offsets; another unit others.
  const std::string first = ResultLines()[1];
  // The kept line came from the "pass" plan and this run has none, so the two must also agree with
  // each other.
  ASSERT_EQ(Run(Arguments()), 0);
  EXPECT_EQ(ResultLines()[1], first);
  ASSERT_EQ(Run(Arguments("SN 2")), 0);
  EXPECT_NE(ResultLines()[1], first);
}

TEST_F(Alignrunner, PlansRehearseTheProgramsOutcomes) {
  // Text after "values:" is written as it stands, with its spaces, empty field and letters; with
  // nothing after the colon only the heading is left. "nofile" exits with 0 and writes nothing, so
  // the exit code alone does not prove a result.
  struct Case {
    const char *plan;
    int exitCode;
    std::vector<std::string> lines;  // empty: no result file
  } cases[] = {
      {"values: 1, 2,,x ", 0, {"alignrunner stand-in (no measurement)", " 1, 2,,x "}},
      {"values:", 0, {"alignrunner stand-in (no measurement)"}},
      {"abort", 1, {}},
      {"crash", 3, {}},
      {"nofile", 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.plan);
    // Removes the result of the case before, which would otherwise be taken for this one's.
    std::filesystem::remove(folder.path("alignrunner/temp.calib"));
    EXPECT_EQ(Run(Arguments(), c.plan), c.exitCode);
    if (c.lines.empty()) {
      EXPECT_FALSE(HasResult());
    } else {
      EXPECT_EQ(ResultLines(), c.lines);
    }
  }
  // An unknown plan is neither a result nor an abort.
  const int unknown = Run(Arguments(), "later");
  // Codes 0 and 1 already stand for a normal end and an abort, so an unknown plan needs some other
  // code.
  EXPECT_NE(unknown, 0);
  EXPECT_NE(unknown, 1);
  EXPECT_NE(output.find("unknown ALIGNRUNNER_PLAN"), std::string::npos);
}

TEST_F(Alignrunner, ArgsPlanEchoesEveryArgumentWhole) {
  ASSERT_EQ(Run(Arguments("unit 7 A"), "args"), 0);
  const std::vector<std::string> lines = ResultLines();
  ASSERT_EQ(lines.size(), 2u);
  // Each argument has its own brackets, so "unit 7 A" split at its spaces would show as three. The
  // program's path is not echoed, and the line of twelve numbers still follows.
  EXPECT_EQ(lines[0],
            "[--] [--display_size] [400.000000] [300.000000] [--serial_number] [unit 7 A] [--current_offset] "
            "[0.250000] [-0.500000] [--result_folder] [/tmp/the results/]");
  EXPECT_EQ(Numbers(lines[1]).size(), 12u);
}

TEST_F(Alignrunner, AResultThatCannotBePutInPlaceIsAFailure) {
  // A folder of that name, with something in it, cannot be replaced by the file.
  std::filesystem::create_directories(folder.path("alignrunner/temp.calib/inside"));
  const int code = Run(Arguments());
  // Codes 0 to 2 are taken by a result, an abort and a refused command line, so a failed write has
  // to be 3 or more.
  EXPECT_GE(code, 3);
  EXPECT_NE(output.find("cannot write"), std::string::npos) << output;
  // The one entry counted is the folder that stands at temp.calib.
  EXPECT_EQ(FilesBesideProgram(), 1u);  // no temporary file left behind
}

}  // namespace
