/*
 * Collects the members of one HDF5 compound type and then uses that type both to create the data
 * set and to fill it, so members have to be added before Write.
 */
#include "testengine/H5CompoundTable.h"

#include <cstring>
#include <string>

#include "testengine/H5Results.h"

// The size is also the step from row to row, so it includes tail padding: 24 for
// DetectorNoiseEntry, whose members end at byte 21.
H5CompoundTable::H5CompoundTable(size_t rowSize) : type(rowSize) {}

H5CompoundTable &H5CompoundTable::Int(const char *name, size_t offset) {
  type.insertMember(name, offset, H5::PredType::NATIVE_INT);
  return *this;
}

H5CompoundTable &H5CompoundTable::Unsigned(const char *name, size_t offset) {
  type.insertMember(name, offset, H5::PredType::NATIVE_UINT);
  return *this;
}

H5CompoundTable &H5CompoundTable::UnsignedShort(const char *name, size_t offset) {
  type.insertMember(name, offset, H5::PredType::NATIVE_USHORT);
  return *this;
}

H5CompoundTable &H5CompoundTable::Float(const char *name, size_t offset) {
  type.insertMember(name, offset, H5::PredType::NATIVE_FLOAT);
  return *this;
}

H5CompoundTable &H5CompoundTable::Text(const char *name, size_t offset, size_t length) {
  H5::StrType text(H5::PredType::C_S1, length);
  text.setStrpad(H5T_STR_NULLTERM);
  text.setCset(H5T_CSET_ASCII);
  type.insertMember(name, offset, text);
  return *this;
}

void H5CompoundTable::Write(H5Results &results, const wxString &path, const void *rows,
                            size_t count) const {
  if (!results.file) throw H5::FileIException("H5CompoundTable::Write", "no result file open");
  const hsize_t dims[1] = {static_cast<hsize_t>(count)};
  const H5::DataSpace space(1, dims);
  const wxScopedCharBuffer name = path.utf8_str();
  H5::DataSet set = results.file->createDataSet(std::string(name.data(), name.length()), type, space);
  // An empty table still leaves a data set of extent 0, and rows is not read.
  if (count > 0) set.write(rows, type);
  set.close();
}

void H5CompoundTable::SetText(char *field, size_t length, const char *text) {
  if (length == 0) return;
  std::memset(field, 0, length);
  // Stopping at length - 1 keeps the last zero from the fill: a 5-byte field holds "PASS" whole
  // and cuts "FAILED" to "FAIL".
  if (text != nullptr) std::memcpy(field, text, strnlen(text, length - 1));
}
