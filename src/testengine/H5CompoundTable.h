// A table of fixed-layout rows, written as one one-dimensional compound data
// set on the open file of an H5Results.
//
// The rows are written straight from memory with the same type in memory and
// in the file, so the offsets and the row size given here must be those of
// the caller's row struct (the step groups keep one layout for both).
//
// Unlike H5Results, nothing here catches: a failure of the HDF5 library (a
// path that exists, a group that does not, no open file) leaves as the
// library's exception, and the writer of the whole result file decides.
#pragma once

#include <cstddef>

#include <H5Cpp.h>
#include <wx/string.h>

class H5Results;

class H5CompoundTable {
 public:
  explicit H5CompoundTable(size_t rowSize);

  // Members in row order; each returns the table for chaining.
  H5CompoundTable &Int(const char *name, size_t offset);       // native int
  H5CompoundTable &Unsigned(const char *name, size_t offset);  // native unsigned int
  H5CompoundTable &UnsignedShort(const char *name, size_t offset);  // native unsigned short
  H5CompoundTable &Float(const char *name, size_t offset);     // native float
  // Fixed-length C string of `length` bytes, null-terminated.
  H5CompoundTable &Text(const char *name, size_t offset, size_t length);

  // Creates the data set at `path` (resolved from the root group) with
  // `count` elements and default property lists, and writes all rows in one
  // transfer. Throws H5::Exception on any failure.
  void Write(H5Results &results, const wxString &path, const void *rows, size_t count) const;

  // Copies text into a fixed field of `length` bytes: zero-filled, cut so
  // that the last byte is always a zero.
  static void SetText(char *field, size_t length, const char *text);

 private:
  H5::CompType type;
};
