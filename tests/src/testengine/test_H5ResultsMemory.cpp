// A result file's close when memory runs out: every allocation the close
// makes is failed in turn, either alone or together with every one after it
// (memory gone for good), on a close called directly and on one left to the
// destructor, over no file and over an older one. No exception may leave,
// and each close ends as a save that worked or as one that failed, reported,
// with nothing of it on disk.
//
// The program replaces the global operator new and delete so that it can fail
// them; it has a main of its own so that no other test program carries them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "h5_readback.h"
#include "testengine/H5Results.h"
#include "tests/support/capture_log.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_file.h"

namespace {

// Allocations this thread may still make before one fails; below 0: no
// limit. Only the thread under test sets it, so other threads never fail.
thread_local long allocationsLeft = -1;
thread_local bool failForGood = false;
thread_local bool allocationFailed = false;

void *Allocate(size_t size) {
  if (allocationsLeft == 0) {
    allocationFailed = true;
    if (!failForGood) allocationsLeft = -1;
    throw std::bad_alloc();
  }
  if (allocationsLeft > 0) --allocationsLeft;
  void *memory = std::malloc(size != 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void *AllocateOrNull(size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// While it lives, the allocation after `allowed` more fails, and with
// `forGood` every one after it too.
class FailingAllocation {
 public:
  FailingAllocation(long allowed, bool forGood) {
    allocationFailed = false;
    failForGood = forGood;
    allocationsLeft = allowed;
  }
  ~FailingAllocation() { allocationsLeft = -1; }
  FailingAllocation(const FailingAllocation &) = delete;
  FailingAllocation &operator=(const FailingAllocation &) = delete;
  bool failed() const { return allocationFailed; }
};

}  // namespace

void *operator new(size_t size) { return Allocate(size); }
void *operator new[](size_t size) { return Allocate(size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return AllocateOrNull(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return AllocateOrNull(size); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, size_t) noexcept { std::free(memory); }

namespace {

namespace fs = std::filesystem;

struct Case {
  const char *what;
  bool forGood;
  bool olderFile;
  bool byDestructor;
};

// Closes the file `name` in `dir` with the allocation after `allowed`
// failing as the case says; what was wrong afterwards (empty when nothing
// was), and in *failedAllocation whether an allocation failed at all.
std::string CloseFailing(const Case &c, const TempDir &dir, const std::string &name, long allowed,
                         bool *failedAllocation) {
  const std::string path = dir.path(name);
  static const float kValues[6] = {1, 2, 3, 4, 5, 6};
  const std::string older = "an older result file";
  std::string wrong;
  fs::remove(path);
  if (c.olderFile) std::ofstream(path, std::ios::binary) << older;
  auto results = std::make_unique<H5Results>(wxString::FromUTF8(path));
  if (!results->Open() || !results->WriteString("Name", "unit A1") || !results->WriteFloatArray("Values", 2, 3, kValues))
    return "the file could not be begun";
  CaptureLog log;
  bool closed = false;
  try {
    const FailingAllocation failing(allowed, c.forGood);
    if (c.byDestructor) {
      results.reset();
    } else {
      closed = results->Close();
    }
    *failedAllocation = failing.failed();
  } catch (...) {
    return "an exception left the close";
  }
  H5Readback back(path);
  std::string unit;
  const bool whole = back.ok() && back.ScalarString("Name", &unit) && unit == "unit A1";
  if (!*failedAllocation && !whole) wrong += "; a close with memory enough did not put the file on disk";
  if (!c.byDestructor) {
    if (results->file != nullptr) wrong += "; the library's file was not released";
    if (closed != whole) wrong += closed ? "; a close that answered true left no whole file" : "; a whole file, yet false";
  }
  if (!whole) {
    if (c.olderFile && dir.read(name) != older) wrong += "; the older file changed";
    if (!c.olderFile && fs::exists(path)) wrong += "; something is left at the name";
    // With memory back, the failure is told whole.
    if (!c.forGood && !c.byDestructor) {
      if (results->GetFailure().utf8_string().find(path) == std::string::npos)
        wrong += "; the failure does not name the file: " + results->GetFailure().utf8_string();
      if (!log.contains("ERROR: ") || !log.contains(path)) wrong += "; nothing printed names the file: " + log.text();
    }
  }
  // Nothing beside the name: a cut copy, or an empty new file that only a
  // later save would clear, is a left-over of this close.
  const std::string base = fs::path(path).filename().string();
  for (const auto &entry : fs::directory_iterator(fs::path(path).parent_path())) {
    const std::string other = entry.path().filename().string();
    if (other == base) continue;
    wrong += "; left beside it: " + other;
    fs::remove(entry.path());  // so that every close finds the same folder
  }
  return wrong;
}

TEST(H5ResultsMemory, EveryFailedAllocationInACloseIsAFailedSave) {
  TempDir dir;
  ASSERT_FALSE(dir.dir().empty());
  const Case cases[] = {
      {"one allocation fails", false, false, false},
      {"one allocation fails, over an older file", false, true, false},
      {"one allocation fails in the destructor's close", false, false, true},
      {"memory runs out for good", true, false, false},
      {"memory runs out for good, over an older file", true, true, false},
      {"memory runs out for good in the destructor's close", true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = std::to_string(&c - cases);
    ASSERT_TRUE(fs::create_directory(dir.path(folder)));
    const std::string name = folder + "/integration_test_A1_20240131_134500_PASS.h5";
    // In a child of its own, whose standard output can go: lines printed
    // while memory was out could not be captured.
    const ChildRun run = RunInChild([] { return std::string(); }, [&] {
      (void)!freopen("/dev/null", "w", stdout);
      std::string report;
      for (long allowed = 0; allowed < 100000; ++allowed) {
        bool failed = false;
        const std::string wrong = CloseFailing(c, dir, name, allowed, &failed);
        if (!wrong.empty()) report += "allocation " + std::to_string(allowed + 1) + " failing: " + wrong + "\n";
        if (!failed) return report + "closed with " + std::to_string(allowed) + " allocations";
      }
      return report + "never closed without a failed allocation";
    });
    ASSERT_TRUE(run.reported) << "the closing child ended with " << run.ending;
    EXPECT_EQ(run.report.substr(0, run.report.find("closed with ")), "");
    EXPECT_NE(run.report.find("closed with "), std::string::npos) << run.report;
  }
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxInitializer wx;
  if (!wx.IsOk()) return 1;
  return RUN_ALL_TESTS();
}
