// One HDF5 result file and the few encodings the station writes into it.
//
// Paths are resolved from the root group; groups are never created on the way.
// Every operation reports success as a bool: failures of the HDF5 library are
// caught and give false (the library's own error report still goes to stderr).
//
// The file is built in memory and reaches the disk only at Close, whole or not
// at all: a disk that fills up or a write cut short leaves no file, cut or
// whole, at the path (an older file of that name stays). The library itself
// never writes to disk: after a failed close of a file on disk it keeps a
// handle whose next use ends the process.
//
// Close, and the destructor that calls it, throw nothing: whatever goes wrong
// on the way, running out of memory included, is a file not written.
#pragma once

#include <memory>
#include <string>

#include <H5Cpp.h>
#include <wx/arrstr.h>
#include <wx/string.h>

class H5Results {
 public:
  explicit H5Results(const wxString &path);
  ~H5Results();

  H5Results(const H5Results &) = delete;
  H5Results &operator=(const H5Results &) = delete;

  // Starts a new file; true when it is open. False, and nothing open, when no
  // new file can be made at the path (a missing folder, one that takes no new
  // file, a folder in the way); GetFailure says why.
  bool Open();
  // Puts the open file on disk at the path, replacing a file of that name, and
  // releases it. True only when the file is there whole and flushed to disk;
  // otherwise nothing of it is left there, and the failure is printed and
  // kept for GetFailure. Without an open file it does nothing and answers
  // false.
  bool Close() noexcept;
  // Why the last Open or Close failed, naming the file ("<path>: cannot write
  // its new copy: No space left on device"); empty after one that succeeded,
  // and when memory ran out even for this text.
  wxString GetFailure() const { return wxString::FromUTF8(failure); }

  bool CreateGroup(const wxString &path);
  // Scalar variable-length text.
  bool WriteString(const wxString &path, const wxString &value);
  // "True" or "False".
  bool WriteBool(const wxString &path, bool value);
  // "PASS" or "FAIL".
  bool WriteResult(const wxString &path, bool passed);
  // Arrays of `rows` x `columns` values, row by row (element r * columns + c).
  // Note the order: columns before rows; the data set has extent (rows, columns).
  // Zero or negative dimensions give false and write nothing.
  bool WriteIntArray(const wxString &path, int columns, int rows, const int *values);
  bool WriteFloatArray(const wxString &path, int columns, int rows, const float *values);
  // One variable-length text per entry; an empty list gives a data set of extent 0.
  bool WriteStringArray(const wxString &path, const wxArrayString &values);
  // A text attribute `name` on the existing data set at `dataSetPath`.
  bool WriteAttribute(const wxString &dataSetPath, const wxString &name, const wxString &value);
  // "Hostname", "Test Station Type", "Test Station SW Revision", "Product Name",
  // "Date", "Time" and, when not empty, "Serial Number" in the root group. Stops at
  // the first failed write.
  bool WriteHeader(const wxString &productName, const wxString &stationType,
                   const wxString &swRevision, const wxString &date, const wxString &time,
                   const wxString &serialNumber);

  const wxString &GetPath() const { return path; }

  // The open file, null while closed. Group writers may create their own data
  // sets (compound tables) on it directly.
  std::unique_ptr<H5::H5File> file;

 private:
  bool WriteArray(const wxString &dataPath, int columns, int rows, const void *values,
                  const H5::PredType &nativeType, H5::AtomType &fileType);
  // Closes the library's file, or keeps its handle when the close fails;
  // true when it closed.
  bool ReleaseFile() noexcept;
  // Prints why the file `named` was not written (and the detail, when
  // given) and keeps it for GetFailure.
  void Fail(const char *named, const char *why, const char *detail = nullptr) noexcept;

  wxString path;
  std::string name;  // the path as the file system takes it, set by Open
  // UTF-8, so that keeping it is plain copying: the toolkit's conversions
  // lose memory when an allocation fails half-way.
  std::string failure;
};
