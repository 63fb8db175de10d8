/*
 * Checks what H5Results puts into an HDF5 file by writing with it and reading the file back with
 * H5Readback. A writer has to be opened first and closed before the file is read, either by Close
 * or by leaving the block that holds it. Write methods answer false instead of throwing when a
 * name is taken, a group is missing or the file is not open. Further tests cover a disk that takes
 * no more data, silence on standard error and the view of h5dump.
 */
#include "testengine/H5Results.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/utils.h>

#include "h5_readback.h"
#include "testengine_support.h"
#include "tests/support/write_limits.h"

namespace {

const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

wxString W(const std::string &s) { return wxString::FromUTF8(s.c_str()); }

// Tests share one default file name inside a temporary folder of their own, and opening it again
// replaces the file.
class H5ResultsTest : public ::testing::Test {
 protected:
  std::string Path(const char *name = "result.h5") const { return dir.path(name); }

  TempDir dir;
};

TEST_F(H5ResultsTest, HeaderWithAndWithoutSerialNumber) {
  struct Case {
    const char *serial;
    std::vector<std::string> members;
  };
  // The names are in alphabetical order, the order in which the read-back gives them, so the
  // serial number belongs at index 3, after the product name.
  const std::vector<std::string> six = {"Date", "Hostname", "Product Name", "Test Station SW Revision",
                                        "Test Station Type", "Time"};
  std::vector<std::string> seven = six;
  seven.insert(seven.begin() + 3, "Serial Number");
  // An empty serial number leaves its data set out altogether instead of writing an empty one.
  const Case cases[] = {{"", six}, {"SN-0042", seven}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.serial);
    {
      H5Results results(W(Path()));
      ASSERT_TRUE(results.Open());
      EXPECT_TRUE(results.WriteHeader("Panel 55", "Integration Test", "1.2.3", "2024-01-31", "13:45:00",
                                      W(c.serial)));
    }
    H5Readback back(Path());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.Members("/"), c.members);
    std::string value;
    const std::pair<const char *, std::string> expected[] = {
        {"Hostname", std::string(wxGetHostName().utf8_str())},
        {"Test Station Type", "Integration Test"},
        {"Test Station SW Revision", "1.2.3"},
        {"Product Name", "Panel 55"},
        {"Date", "2024-01-31"},
        {"Time", "13:45:00"},
    };
    for (const auto &[name, text] : expected) {
      ASSERT_TRUE(back.ScalarString(name, &value)) << name;
      EXPECT_EQ(value, text) << name;
    }
    if (*c.serial) {
      ASSERT_TRUE(back.ScalarString("Serial Number", &value));
      EXPECT_EQ(value, c.serial);
    }
  }
}

// The product name is written beforehand, so the header fails when it reaches that name. Host
// name, station type and revision are in the file by then; date, time and serial number are
// missing, which shows that nothing is written after the failure.
TEST_F(H5ResultsTest, HeaderStopsAtTheFirstFailedWrite) {
  H5Results results(W(Path()));
  ASSERT_TRUE(results.Open());
  ASSERT_TRUE(results.WriteString("Product Name", "first"));
  EXPECT_FALSE(results.WriteHeader("Panel", "Type", "Rev", "Date", "Time", "SN"));
  results.Close();
  H5Readback back(Path());
  EXPECT_EQ(back.Members("/"),
            (std::vector<std::string>{"Hostname", "Product Name", "Test Station SW Revision", "Test Station Type"}));
  std::string value;
  ASSERT_TRUE(back.ScalarString("Product Name", &value));
  EXPECT_EQ(value, "first");
}

// WriteBool and WriteResult both store words rather than numbers, and with different spellings:
// True and False against PASS and FAIL.
TEST_F(H5ResultsTest, TextWords) {
  {
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    EXPECT_TRUE(results.WriteBool("BoolTrue", true));
    EXPECT_TRUE(results.WriteBool("BoolFalse", false));
    EXPECT_TRUE(results.WriteResult("Passed", true));
    EXPECT_TRUE(results.WriteResult("Failed", false));
    EXPECT_TRUE(results.WriteString("Empty", ""));
    EXPECT_TRUE(results.WriteString("Umlaut", W("Gr\xc3\xbcn")));
  }
  const std::pair<const char *, const char *> cases[] = {
      {"BoolTrue", "True"}, {"BoolFalse", "False"}, {"Passed", "PASS"},
      {"Failed", "FAIL"},   {"Empty", ""},          {"Umlaut", "Gr\xc3\xbcn"},
  };
  H5Readback back(Path());
  for (const auto &[name, text] : cases) {
    std::string value;
    ASSERT_TRUE(back.ScalarString(name, &value)) << name;
    EXPECT_EQ(value, text) << name;
  }
}

TEST_F(H5ResultsTest, ArraysAreRowsByColumnsInOneCompressedChunk) {
  const float floats[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9.5f};
  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus sign is applied.
  const int ints[6] = {-1, 2, -2147483647 - 1, 2147483647, 0, 7};
  {
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    ASSERT_TRUE(results.CreateGroup("Sdiff"));
    // The call names columns before rows, while the data set has rows as its first dimension: 2
    // and 5 become 5 x 2. The values stay in their order, so row r, column c is at r * 2 + c.
    EXPECT_TRUE(results.WriteFloatArray("Sdiff/Values", 2, 5, floats));  // columns, rows
    EXPECT_TRUE(results.WriteIntArray("Ints", 3, 2, ints));
    // A 1 x 1 array takes just the first of the values passed, -1.
    EXPECT_TRUE(results.WriteIntArray("One", 1, 1, ints));
  }
  H5Readback back(Path());
  hsize_t rows = 0, columns = 0;
  std::vector<float> f;
  ASSERT_TRUE(back.Matrix("Sdiff/Values", true, &rows, &columns, &f));
  EXPECT_EQ(rows, 5u);
  EXPECT_EQ(columns, 2u);
  EXPECT_EQ(f, std::vector<float>(floats, floats + 10));
  EXPECT_EQ(f[1 * columns + 0], 2.0f);  // row 1 holds 2 and 3
  EXPECT_EQ(f[1 * columns + 1], 3.0f);

  std::vector<int> i;
  ASSERT_TRUE(back.Matrix("Ints", false, &rows, &columns, &i));
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(columns, 3u);
  EXPECT_EQ(i, std::vector<int>(ints, ints + 6));
  ASSERT_TRUE(back.Matrix("One", false, &rows, &columns, &i));
  EXPECT_EQ(i, std::vector<int>{-1});
}

TEST_F(H5ResultsTest, ArraysWithoutRowsOrColumnsAreRefused) {
  const int ints[4] = {1, 2, 3, 4};
  const float floats[4] = {1, 2, 3, 4};
  // Zero and negative sizes in either place. Each has to be refused before a data set is made,
  // since the file must be empty in the end.
  const std::pair<int, int> shapes[] = {{0, 2}, {2, 0}, {0, 0}, {-1, 2}, {2, -3}};
  H5Results results(W(Path()));
  ASSERT_TRUE(results.Open());
  for (const auto &[columns, rows] : shapes) {
    SCOPED_TRACE(testing::Message() << columns << "x" << rows);
    EXPECT_FALSE(results.WriteIntArray("I", columns, rows, ints));
    EXPECT_FALSE(results.WriteFloatArray("F", columns, rows, floats));
  }
  results.Close();
  H5Readback back(Path());
  EXPECT_TRUE(back.Members("/").empty());  // nothing left behind
}

// An empty entry keeps its place in the list, and an empty list still makes a data set, which
// reads back as having no values.
TEST_F(H5ResultsTest, StringLists) {
  wxArrayString three;
  three.Add("a");
  three.Add("");
  three.Add("a longer entry");
  const wxArrayString none;
  {
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    EXPECT_TRUE(results.WriteStringArray("Three", three));
    EXPECT_TRUE(results.WriteStringArray("None", none));
  }
  H5Readback back(Path());
  std::vector<std::string> values;
  ASSERT_TRUE(back.StringList("Three", &values));
  EXPECT_EQ(values, (std::vector<std::string>{"a", "", "a longer entry"}));
  ASSERT_TRUE(back.StringList("None", &values));
  EXPECT_TRUE(values.empty());
}

// An attribute goes on a data set that exists already. A second write under the same name is
// refused and does not change the first, so the unit stays mm.
TEST_F(H5ResultsTest, Attributes) {
  {
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    ASSERT_TRUE(results.CreateGroup("Group"));
    ASSERT_TRUE(results.WriteString("Group/Set", "value"));
    EXPECT_TRUE(results.WriteAttribute("Group/Set", "Unit", "mm"));
    EXPECT_FALSE(results.WriteAttribute("Group/Set", "Unit", "cm"));  // exists already
    EXPECT_FALSE(results.WriteAttribute("Group/Missing", "Unit", "mm"));
    EXPECT_FALSE(results.WriteAttribute("Group", "Unit", "mm"));  // a group, not a data set
  }
  H5Readback back(Path());
  std::string value;
  ASSERT_TRUE(back.Attribute("Group/Set", "Unit", &value));
  EXPECT_EQ(value, "mm");
  EXPECT_EQ(back.AttributeCount("Group/Set"), 1);
  EXPECT_EQ(back.AttributeCount("Group"), 0);
  EXPECT_EQ(back.Members("Group"), std::vector<std::string>{"Set"});
}

// A taken name is refused by each kind of writer, and the old value stays. A path works once its
// group exists, and groups have to be created one level at a time: the refused "_Setup/Deeper"
// does not leave "_Setup" behind, or creating that afterwards would fail.
TEST_F(H5ResultsTest, PathsThatCannotWork) {
  const int ints[1] = {1};
  wxArrayString list;
  list.Add("x");
  {
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    ASSERT_TRUE(results.WriteString("Name", "first"));
    EXPECT_FALSE(results.WriteString("Name", "second"));
    EXPECT_FALSE(results.WriteBool("Name", true));
    EXPECT_FALSE(results.WriteIntArray("Name", 1, 1, ints));
    EXPECT_FALSE(results.WriteStringArray("Name", list));

    EXPECT_FALSE(results.WriteString("_Setup/Communication Test", "PASS"));  // no group yet
    EXPECT_FALSE(results.CreateGroup("_Setup/Deeper"));  // groups are not made on the way
    EXPECT_TRUE(results.CreateGroup("_Setup"));
    EXPECT_FALSE(results.CreateGroup("_Setup"));
    EXPECT_TRUE(results.WriteString("_Setup/Communication Test", "PASS"));
  }
  H5Readback back(Path());
  std::string value;
  ASSERT_TRUE(back.ScalarString("Name", &value));
  EXPECT_EQ(value, "first");
  ASSERT_TRUE(back.ScalarString("_Setup/Communication Test", &value));
  EXPECT_EQ(value, "PASS");
  EXPECT_EQ(back.Members("_Setup"), std::vector<std::string>{"Communication Test"});
}

// The member file is null except between a successful Open and Close, and writes outside that span
// are refused. Close may be called again, or after an Open that failed.
TEST_F(H5ResultsTest, OpenAndClose) {
  // A folder that does not exist: no file, every write refused.
  H5Results missing(W(dir.path("no/such/folder/result.h5")));
  EXPECT_FALSE(missing.Open());
  EXPECT_EQ(missing.file, nullptr);
  EXPECT_FALSE(missing.WriteString("Name", "x"));
  EXPECT_FALSE(missing.CreateGroup("G"));
  missing.Close();

  {
    H5Results results(W(Path()));
    EXPECT_EQ(results.file, nullptr);
    ASSERT_TRUE(results.Open());
    EXPECT_NE(results.file, nullptr);
    EXPECT_TRUE(results.WriteString("Old", "x"));
    results.Close();
    EXPECT_EQ(results.file, nullptr);
    results.Close();  // nothing the second time, nor in the destructor
    EXPECT_FALSE(results.WriteString("Late", "x"));
  }
  {
    H5Results again(W(Path()));  // an existing file is replaced
    ASSERT_TRUE(again.Open());
    EXPECT_TRUE(again.WriteString("New", "y"));
  }
  H5Readback back(Path());
  EXPECT_EQ(back.Members("/"), std::vector<std::string>{"New"});
}

// A file the disk cannot take whole (it fills up: a short write, then none) or
// at all (a folder that takes no new file) leaves nothing at its name nor
// beside it, the writer's answers say so and name the file and the reason,
// and the process goes on.
TEST_F(H5ResultsTest, AFileTheDiskCannotTakeLeavesNothing) {
  // One kind of limit with the text the writer must leave: its answers on one line, then the path
  // with the reason.
  struct Case {
    WriteLimit limit;
    const char *answers;  // of Open, then Close
    const char *failure;  // after the file's path
  };
  const Case cases[] = {
      {WriteLimit::FullDisk, "open lost", ": cannot write its new copy: File too large"},
      {WriteLimit::ReadOnlyFolder, "refused lost", ": cannot create a new file in its folder: Permission denied"},
  };
  // Values that do not compress to nothing, so the file outgrows any small disk.
  std::vector<float> values(64 * 64);
  // Gives 856 / 7 for i = 1, for example. The 4096 floats take 16,384 bytes before compression.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 7919u) % 1009u) / 7.0f;
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.limit));
    const std::string folder = Path("results");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // The folder above stays open for passing through, so that the limit under test is the one on
    // the results folder.
    ASSERT_EQ(chmod(Path("").c_str(), 0755), 0);
    // Mode 0555 allows listing and entering the folder but no new files in it.
    ASSERT_EQ(chmod(folder.c_str(), c.limit == WriteLimit::ReadOnlyFolder ? 0555 : 0755), 0);
    const std::string path = folder + "/integration_test_A1_20240131_134500_PASS.h5";
    const LimitedRun run = RunLimited(c.limit, [&](std::string *text) {
      H5Results results(W(path));
      *text = results.Open() ? "open" : "refused";
      // The answers of these calls are left aside on purpose: Close has to report the loss by
      // itself, even if an earlier step was the one that failed.
      results.WriteHeader("Panel 55", "Integration Test", "1.2.3", "2024-01-31", "13:45:00", "A1");
      results.CreateGroup("Sdiff");
      results.WriteFloatArray("Sdiff/Values", 64, 64, values.data());
      const bool closed = results.Close();
      *text += closed ? " closed" : " lost";
      *text += "\n" + results.GetFailure().utf8_string();
      return closed;
    }, 4096);  // room for a new file's first writes, not for all of it
    // Write permission comes back before the skip and the checks, so the folder can be removed on
    // each way out.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_TRUE(run.ran) << "the writer ended the process";
    EXPECT_FALSE(run.ok);
    // The parentheses make the line break and the path a std::string first; two plain character
    // pointers could not be added.
    EXPECT_EQ(run.text, c.answers + ("\n" + path) + c.failure);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "no file, whole, cut or temporary, is left";
    // The next round creates the folder anew and would stop if it were still there.
    std::filesystem::remove_all(folder);
  }
}

// The writer reports its failures itself: a file that cannot be made (a
// board-communication log in a folder that is gone) or a write that fails
// leaves nothing of the library on standard error, also on a thread that
// never used the library before.
TEST_F(H5ResultsTest, FailuresPrintNothingOfTheLibrary) {
  ::testing::internal::CaptureStderr();
  std::thread([&] {
    H5Results missing(W(dir.path("no/such/folder/BoardcommTest_20250101_120000.h5")));
    EXPECT_FALSE(missing.Open());
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    EXPECT_FALSE(results.WriteString("_NoGroup/Text", "x"));
    EXPECT_FALSE(results.CreateGroup("_NoGroup/Deeper"));
  }).join();
  // Read after the join, so that what the thread printed, also while closing its files, is
  // included.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");
}

// Code that writes tables of its own can use the public file member directly, and the methods of
// H5Results work on what it made. The data set and its space are declared after results and so are
// closed before the file is.
TEST_F(H5ResultsTest, GroupWritersUseTheOpenFile) {
  {
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    const hsize_t dims[1] = {2};
    H5::DataSpace space(1, dims);
    H5::DataSet set = results.file->createDataSet("Table", H5::PredType::NATIVE_INT, space);
    const int rows[2] = {4, 5};
    set.write(rows, H5::PredType::NATIVE_INT);
    EXPECT_TRUE(results.WriteAttribute("Table", "Note", "compound rows go here"));
  }
  H5Readback back(Path());
  std::string value;
  ASSERT_TRUE(back.Attribute("Table", "Note", &value));
  EXPECT_EQ(value, "compound rows go here");
}

// An engineer looks at a result file with HDF5's own dump tool.
TEST_F(H5ResultsTest, ReadableWithH5dump) {
  const std::string h5dump = FindProgram("h5dump");
  if (h5dump.empty()) GTEST_SKIP() << "h5dump not installed";
  const float floats[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  wxArrayString list;
  list.Add("first");
  list.Add("second entry");
  {
    H5Results results(W(Path()));
    ASSERT_TRUE(results.Open());
    ASSERT_TRUE(results.WriteHeader("Panel 55", "Integration Test", "1.2.3", "2024-01-31", "13:45:00", "SN123"));
    ASSERT_TRUE(results.CreateGroup("Sdiff"));
    ASSERT_TRUE(results.WriteFloatArray("Sdiff/Values", 2, 5, floats));
    ASSERT_TRUE(results.WriteAttribute("Sdiff/Values", "Unit", "counts"));
    ASSERT_TRUE(results.WriteStringArray("Sdiff/Log", list));
  }
  std::string out;
  // The option -p adds the storage properties, without which the chunk and compression lines
  // expected below would not be printed.
  ASSERT_EQ(RunProgram({h5dump, "-p", Path()}, &out), 0) << out;
  // Each text is searched for on its own, so the order in the dump does not matter. The 2 columns
  // and 5 rows appear as ( 5, 2 ), and a chunk of the same size means that the array is stored in
  // one piece.
  const char *const expected[] = {
      "DATASET \"Serial Number\" {",
      "STRSIZE H5T_VARIABLE;",
      "STRPAD H5T_STR_NULLTERM;",
      "CSET H5T_CSET_ASCII;",
      "DATASPACE  SCALAR",
      "(0): \"SN123\"",
      "GROUP \"Sdiff\" {",
      "DATATYPE  H5T_IEEE_F32LE",
      "DATASPACE  SIMPLE { ( 5, 2 ) / ( 5, 2 ) }",
      "CHUNKED ( 5, 2 )",
      "COMPRESSION DEFLATE { LEVEL 9 }",
      "ATTRIBUTE \"Unit\" {",
      "\"counts\"",
      "DATASPACE  SIMPLE { ( 2 ) / ( 2 ) }",
      "(0): \"first\", \"second entry\"",
  };
  for (const char *text : expected) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
}

}  // namespace
