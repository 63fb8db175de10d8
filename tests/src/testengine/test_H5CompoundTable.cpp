/*
 * Checks that H5CompoundTable writes an array of C structs as one HDF5 table. RowTable describes
 * the struct by member name and offset, Write stores rows through an open H5Results, and
 * ReadCompound reads the layout and values back once the file is closed. SetText fills the
 * fixed-size text fields beforehand.
 */
#include "testengine/H5CompoundTable.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include <gtest/gtest.h>

#include "h5_compound.h"
#include "testengine/H5Results.h"
#include "testengine_support.h"

namespace {

const auto *const kWx = ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

// The text takes bytes 0 to 9, and two bytes of padding bring the float to offset 12. The layout
// expected below repeats these offsets.
struct Row {
  char name[10];
  float value;
  int32_t count;
  uint32_t index;
};

// Offsets are taken with offsetof, so the description follows the struct when its members move.
H5CompoundTable RowTable() {
  return std::move(H5CompoundTable(sizeof(Row))
                       .Text("Name", offsetof(Row, name), 10)
                       .Float("Value", offsetof(Row, value))
                       .Int("Count", offsetof(Row, count))
                       .Unsigned("Index", offsetof(Row, index)));
}

// Member order matters: path is built from dir, and results from path.
class H5CompoundTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(results.Open());
  }
  TempDir dir;
  std::string path = dir.path("table.h5");
  H5Results results{wxString::FromUTF8(path.c_str())};
};

TEST_F(H5CompoundTableTest, RowsComeBackWithTheirLayoutAndValues) {
  Row rows[2] = {};
  H5CompoundTable::SetText(rows[0].name, 10, "Sdiff");
  rows[0].value = -1.5f;
  rows[0].count = -7;
  // Above the largest int32_t, so storing it as a signed number would show.
  rows[0].index = 4000000000u;
  H5CompoundTable::SetText(rows[1].name, 10, "a name longer than the field");
  rows[1].value = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(results.CreateGroup("_Group"));
  RowTable().Write(results, "_Group/Table", rows, 2);
  results.Close();

  CompoundTable back;
  ASSERT_TRUE(ReadCompound(path, "_Group/Table", &back));
  EXPECT_EQ(back.rowSize, 24u);
  EXPECT_EQ(back.rows, 2u);
  EXPECT_EQ(back.layout, "Name@0:s10, Value@12:f4, Count@16:i4, Index@20:u4");
  EXPECT_EQ(back.Text(0, "Name", 10), "Sdiff");
  EXPECT_EQ(back.Float(0, "Value"), -1.5f);
  EXPECT_EQ(back.Int(0, "Count"), -7);
  EXPECT_EQ(back.Unsigned(0, "Index"), 4000000000u);
  // Nine characters and the terminating zero fill the field of 10.
  EXPECT_EQ(back.Text(1, "Name", 10), "a name lo");
  EXPECT_TRUE(std::isnan(back.Float(1, "Value")));
}

// Write reports failures by throwing, whereas the writers of H5Results return false. The first
// call below fails for its missing group, a later one for the name already taken and the last for
// the closed file.
TEST_F(H5CompoundTableTest, FailuresLeaveAsTheLibrarysException) {
  Row row = {};
  H5::Exception::dontPrint();
  // The group part of the path does not exist.
  EXPECT_THROW(RowTable().Write(results, "_Missing/Table", &row, 1), H5::Exception);
  // A second table at the same path.
  RowTable().Write(results, "Table", &row, 1);
  EXPECT_THROW(RowTable().Write(results, "Table", &row, 1), H5::Exception);
  results.Close();
  EXPECT_THROW(RowTable().Write(results, "Other", &row, 1), H5::Exception);
}

TEST(H5CompoundTableText, FieldIsZeroFilledAndAlwaysTerminated) {
  char field[5];
  // Filled with 'x' so that a byte SetText leaves alone shows up in the comparisons, which cover
  // all five bytes.
  std::memset(field, 'x', sizeof field);
  H5CompoundTable::SetText(field, 5, "PASS");
  EXPECT_EQ(std::string(field, 5), std::string("PASS\0", 5));
  H5CompoundTable::SetText(field, 5, "AB");
  EXPECT_EQ(std::string(field, 5), std::string("AB\0\0\0", 5));
  H5CompoundTable::SetText(field, 5, "TOOLONG");
  EXPECT_EQ(std::string(field, 5), std::string("TOOL\0", 5));
}

}  // namespace
