// The station run end to end: the built teststation, started as an operator's
// script would start it (batch mode, no window, a serial number), in a run
// folder of its own with the shipped setup files, on the simulated unit of
// tests/data/scenarios/station_run.scenario with one change per row. Each
// row checks the exit code, the batch summary, the run log and the unit's
// result file.
//
// A row with a full disk starts the station with a file-size limit: no file
// it writes grows beyond the row's bytes, and the write that would fails as
// on a full disk (the limit's signal is ignored, so the write is refused
// instead of the process ended).
//
// Rows that reach the display-offset test start the calibration stand-in
// beside the station, which writes its result into its own folder: ctest runs
// them one at a time (a resource lock); the others run in parallel. Rows with
// a settings file of their own run a link to the station in a folder of their
// own, with the file beside it; they and the row in a deep folder have a copy
// of the stand-in in their run folder, where the station looks first.
//
// A run must end within a time limit: a station that waits for a click (a
// message box nobody sees) is killed, and the row fails.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/src/testengine/h5_readback.h"
#include "tests/support/deep_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_file.h"
#include "tests/support/write_limits.h"

extern char **environ;

namespace {

const std::string kSourceDir = TOUCH_SOURCE_DIR;
const std::string kStation = TESTSTATION_PROGRAM;
const std::string kAlignrunner = ALIGNRUNNER_PROGRAM;
constexpr int kRunLimitSeconds = 240;
// Longer than a full path the system opens (PATH_MAX), and than the toolkit's
// own look-up of the working folder takes.
constexpr size_t kDeepFolderLength = 5000;

struct Row {
  const char *name;
  std::vector<std::string> scenarioLines;  // after the shipped scenario's
  const char *alignrunnerPlan;             // null: unset
  int exitCode;
  const char *verdict;                     // BatchResult and the file name's last part
  std::vector<std::string> runLog;         // the whole log, or with lastLinesOnly its end; "{results}"
                                           // stands for the run's result folder, "*" for any text
  bool lastLinesOnly;
  std::vector<std::string> options = {};   // after the batch-mode ones
  const char *settings = nullptr;          // the station's settings file; null: none
  bool deepFolder = false;                 // run in a folder kDeepFolderLength long
  const char *message = nullptr;           // a log message the console shows, a part of it
  rlim_t diskBytes = 0;                    // a full disk: what a file takes before its writes fail
};

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The environment of this process with some variables set (value) or removed
// (no value).
std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>> &changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (changes.count(name) == 0) env.push_back(entry);
  }
  for (const auto &[name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// Runs a program in the open folder `folder` with the environment `env`, its
// standard output and error collected in *out; the exit code, or -1 when it
// did not run or was killed after `limitSeconds`.
int RunIn(int folder, const std::vector<std::string> &args, const std::vector<std::string> &env, int limitSeconds,
          std::string *out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addfchdir_np(&actions, folder);
  std::vector<char *> argv, envp;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  return CollectUntilEnd(pid, fds[0], limitSeconds, out);
}

// The run log between the summary's dashed lines.
std::vector<std::string> SummaryLog(const std::string &output) {
  std::vector<std::string> lines;
  const size_t start = output.find("\nBatchResult: ");
  if (start == std::string::npos) return lines;
  std::istringstream in(output.substr(start + 1));
  std::string line;
  int dashes = 0;
  while (std::getline(in, line) && dashes < 2) {
    if (line == "--------") {
      ++dashes;
    } else if (dashes == 1) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The unit's result files in the folder "results" of the open folder `run`,
// moved into `to`, where they can be named by a path of ordinary length.
std::vector<std::string> ResultFiles(int run, const std::string &to) {
  std::vector<std::string> files;
  const int results = openat(run, "results", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (results < 0) return files;
  std::vector<std::string> names;
  if (DIR *dir = fdopendir(results)) {
    while (const dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".h5") == 0) names.push_back(name);
    }
    for (const std::string &name : names) {
      if (renameat(dirfd(dir), name.c_str(), AT_FDCWD, (to + "/" + name).c_str()) == 0) files.push_back(to + "/" + name);
    }
    closedir(dir);
  } else {
    close(results);
  }
  return files;
}

// Whether a log line before the summary (its severity "Error" or "Warning")
// holds `part`.
bool LogMessageShown(const std::string &output, const std::string &part) {
  std::istringstream in(output.substr(0, output.find("\nBatchResult: ")));
  for (std::string line; std::getline(in, line);) {
    const bool logLine = line.find("Error: ") != std::string::npos || line.find("Warning: ") != std::string::npos;
    if (logLine && line.find(part) != std::string::npos) return true;
  }
  return false;
}

// `expected` with each line that holds "*" replaced by the line of `log` it
// stands for (the line `offset` further on) when that one matches it, so
// that a comparison shows only the lines that differ.
std::vector<std::string> WithWildcardsMatched(std::vector<std::string> expected, const std::vector<std::string> &log,
                                              size_t offset) {
  for (size_t i = 0; i < expected.size() && offset + i < log.size(); ++i) {
    if (expected[i].find('*') != std::string::npos && fnmatch(expected[i].c_str(), log[offset + i].c_str(), 0) == 0)
      expected[i] = log[offset + i];
  }
  return expected;
}

// A scenario's text with the relative paths of its "_file" keys taken from
// `folder`, so that the text works from any other folder.
std::string FilesNamedFrom(const std::string &text, const std::string &folder) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.rfind('#', 0) != 0 && eq != std::string::npos) {
      const std::string key = line.substr(0, line.find_last_not_of(' ', eq - 1) + 1);
      const size_t at = line.find_first_not_of(' ', eq + 1);
      if (key.size() > 5 && key.compare(key.size() - 5, 5, "_file") == 0 && at != std::string::npos &&
          line[at] != '/')
        line = key + " = " + folder + "/" + line.substr(at);
    }
    out += line + "\n";
  }
  return out;
}

class StationRun : public ::testing::TestWithParam<Row> {};

TEST_P(StationRun, EndsWithItsVerdictLogAndResultFile) {
  const Row &row = GetParam();
  TempDir run;
  ASSERT_FALSE(run.dir().empty());
  // Where the station runs: the temporary folder, or one deep below it.
  std::optional<DeepFolder> deep;
  if (row.deepFolder) {
    deep.emplace(run.dir(), run.dir().size() + kDeepFolderLength);
    ASSERT_TRUE(deep->ok()) << deep->path().size();
  }
  const int folder = deep ? dup(deep->fd()) : open(run.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct CloseFolder {
    int fd;
    ~CloseFolder() { close(fd); }
  } closeFolder{folder};
  for (const char *name : {"integration-test-config.txt", "test-setup.txt"})
    ASSERT_TRUE(WriteFileAt(folder, name, ReadFile(kSourceDir + "/etc/teststation/" + name))) << name;
  // The shipped unit, the files it names taken from its own folder, and the row's change.
  const std::string scenarioFolder = kSourceDir + "/tests/data/scenarios";
  std::string scenario = FilesNamedFrom(ReadFile(scenarioFolder + "/station_run.scenario"), scenarioFolder);
  ASSERT_FALSE(scenario.empty());
  for (const std::string &line : row.scenarioLines) scenario += line + "\n";
  run.write("unit.scenario", scenario);

  std::string station = kStation;
  if (row.settings != nullptr) {
    // The station reads its settings beside its executable: a link to it in a
    // folder of its own (a copy where no link can be made).
    std::filesystem::create_directory(run.path("station"));
    station = run.path("station/teststation");
    std::error_code error;
    std::filesystem::create_hard_link(kStation, station, error);
    if (error) {
      ASSERT_TRUE(std::filesystem::copy_file(kStation, station)) << station;
    }
    run.write("station/user.config", row.settings);
  }
  // The calibration stand-in writes its result beside itself: each run has
  // its own copy in its working folder, where the station looks first.
  ASSERT_EQ(mkdirat(folder, "alignrunner", 0755), 0);
  ASSERT_TRUE(WriteFileAt(folder, "alignrunner/alignrunner", ReadFile(kAlignrunner), 0755));

  std::map<std::string, std::optional<std::string>> changes = {
      {"TOUCH_USB_BACKEND", "sim"},
      {"TOUCH_SIM_SCENARIO", run.path("unit.scenario")},
      {"NO_AT_BRIDGE", "1"},
      {"LSAN_OPTIONS", "suppressions=" + kSourceDir + "/tests/lsan.supp"},
      {"ALIGNRUNNER_PLAN", row.alignrunnerPlan ? std::optional<std::string>(row.alignrunnerPlan) : std::nullopt},
  };
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the station needs an X display (run under xvfb-run)";
  std::vector<std::string> args = {station, "--batch-mode", "--no-gui", "-s", "E2E0001"};
  args.insert(args.end(), row.options.begin(), row.options.end());
  std::string output;
  int code = -1;
  {
    // The station inherits the limit and the ignored signal.
    std::optional<ScopedFileSizeLimit> disk;
    if (row.diskBytes != 0) {
      disk.emplace(row.diskBytes);
      ASSERT_TRUE(disk->set()) << "cannot limit the file size";
    }
    code = RunIn(folder, args, Environment(changes), kRunLimitSeconds, &output);
  }
  SCOPED_TRACE(output);

  EXPECT_EQ(code, row.exitCode);
  EXPECT_NE(output.find(std::string("\nBatchResult: ") + row.verdict + "\n"), std::string::npos);
  EXPECT_NE(output.find("== Batch Mode End == "), std::string::npos);
  if (row.message != nullptr) {
    EXPECT_TRUE(LogMessageShown(output, row.message)) << row.message;
  }
  // Nothing asks for the working folder's full path, which a deep one has no room for.
  EXPECT_EQ(output.find("working directory"), std::string::npos);
  const std::vector<std::string> log = SummaryLog(output);
  std::vector<std::string> expectedLog = row.runLog;
  for (std::string &line : expectedLog) {
    for (size_t at; (at = line.find("{results}")) != std::string::npos;)
      line.replace(at, std::strlen("{results}"), run.path("results/"));
  }
  if (row.lastLinesOnly) {
    ASSERT_GE(log.size(), expectedLog.size());
    const size_t offset = log.size() - expectedLog.size();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(offset), log.end()),
              WithWildcardsMatched(expectedLog, log, offset));
  } else {
    EXPECT_EQ(log, WithWildcardsMatched(expectedLog, log, 0));
  }

  if (row.diskBytes != 0) {
    // Nothing is left that could pass for the unit's result: no file, cut,
    // whole or temporary.
    EXPECT_TRUE(std::filesystem::is_empty(run.path("results")));
    return;
  }
  const std::vector<std::string> files = ResultFiles(folder, run.dir());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = std::filesystem::path(files[0]).filename().string();
  EXPECT_EQ(name.rfind("integration_test_E2E0001_", 0), 0u) << name;
  EXPECT_NE(name.find(std::string("_") + row.verdict + ".h5"), std::string::npos) << name;
  H5Readback file(files[0]);
  ASSERT_TRUE(file.ok());
  std::string text;
  ASSERT_TRUE(file.ScalarString("/Test Result", &text));
  EXPECT_EQ(text, row.verdict);
  std::vector<std::string> fileLog;
  ASSERT_TRUE(file.StringList("/Result Log", &fileLog));
  EXPECT_EQ(fileLog, log);
  if (std::string(row.name) == "station") {
    EXPECT_TRUE(file.Exists("/_ConeWarp"));
    ASSERT_TRUE(file.ScalarString("/_DisplayOffsetTest/Result", &text));
    EXPECT_EQ(text, "PASS");
  }
}

const std::vector<std::string> kPassedLog = {
    "PASS: Communication test", "PASS: Component test",  "PASS: Detector Noise test", "PASS: SSLL Signal Test",
    "PASS: Sdiff Noise Level Test", "PASS: Neighbour test", "PASS: Cone warp test",
};
// The same without the cone-warp test: the rows about messages and folders
// leave it out (its detection is the costly part of a run).
const std::vector<std::string> kPassedLogNoWarp(kPassedLog.begin(), kPassedLog.end() - 1);

std::vector<std::string> Then(std::vector<std::string> lines, const std::string &last) {
  lines.push_back(last);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Unit, StationRun,
    ::testing::Values(
        Row{"station", {}, "pass", 0, "PASS", kPassedLog, false},
        // Nobody puts the jig on: three attempts, then the step's verdict.
        Row{"no_cone",
            {"controller.frames.cone.from_frame = -1"},
            nullptr,
            1,
            "FAIL",
            {"FAIL: Cone detect timeout"},
            true},
        Row{"broken_chain",
            {"bridge.chain = broken", "bridge.broken_after = 2"},
            nullptr,
            1,
            "ERROR",
            {"ERROR: Communication link broken (2)"},
            false},
        Row{"offset_aborted",
            {},
            "abort",
            1,
            "ERROR",
            {"PASS: Communication test", "PASS: Component test", "PASS: Detector Noise test",
             "PASS: SSLL Signal Test", "PASS: Sdiff Noise Level Test", "PASS: Neighbour test",
             "PASS: Cone warp test", "ERROR: Display Offset Test Aborted"},
            false},
        // The unit passes, but its result file does not fit on the disk (a
        // whole one takes some 500 KiB): the log names it and the reason.
        Row{"full_disk", {}, "pass", 1, "ERROR",
            Then(kPassedLog, "ERROR: Cannot write file to {results} ({results}integration_test_E2E0001_*_PASS.h5: "
                             "cannot write its new copy: File too large)"),
            false, {}, nullptr, false, nullptr, 128 * 1024},
        // Settings files an operator may leave behind: what is wrong with
        // them is said on the console, and the run goes on to its end.
        Row{"junk_settings",
            {},
            "pass",
            0,
            "PASS",
            kPassedLogNoWarp,
            false,
            {"--no-warp"},
            "[Station]\nSerialNumberPattern=.*\njunk line\n",
            false,
            "line 3"},
        Row{"damaged_settings",
            {},
            "pass",
            0,
            "PASS",
            kPassedLogNoWarp,
            false,
            {"--no-warp"},
            "\xEF\xBB\xBF[Station]\nx=\xFF\n",
            false,
            "user.config"},
        // A working folder deeper than any full path the system opens.
        Row{"deep_folder", {}, "pass", 0, "PASS", kPassedLogNoWarp, false, {"--no-warp"}, nullptr, true}),
    [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace
