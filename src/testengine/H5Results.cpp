#include "testengine/H5Results.h"

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <wx/utils.h>

#include "base/qvlog.h"
#include "base/qvsafe.h"

#if !defined(H5_VERS_MAJOR) || !defined(H5_VERS_MINOR) || !defined(H5_VERS_RELEASE)
#error "HDF5 version macros missing"
#endif

namespace {

// Text for the library: UTF-8 bytes (the file's string types still declare ASCII).
// A text that cannot be converted is passed as the empty string.
std::string Narrow(const wxString &text) {
  const wxScopedCharBuffer buf = text.utf8_str();
  if (buf.data() == nullptr) return std::string();
  return std::string(buf.data(), buf.length());
}

// Variable-length, null-terminated ASCII C string.
H5::StrType TextType() {
  H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
  type.setStrpad(H5T_STR_NULLTERM);
  type.setCset(H5T_CSET_ASCII);
  return type;
}

// The in-memory file grows by this much at a time; a station's result file is
// a few hundred KiB.
constexpr size_t kMemoryIncrement = 1 << 20;

// The whole file as it stands, flushed first. Null when it was taken;
// otherwise why not.
const char *TakeImage(H5::H5File &file, std::vector<unsigned char> *image) noexcept {
  try {
    file.flush(H5F_SCOPE_GLOBAL);
    const ssize_t size = H5Fget_file_image(file.getId(), nullptr, 0);
    if (size > 0) {
      image->resize(static_cast<size_t>(size));
      if (H5Fget_file_image(file.getId(), image->data(), image->size()) == size) return nullptr;
    }
  } catch (const std::bad_alloc &) {
    return "no memory was left for its image, nothing was written";
  } catch (...) {
  }
  return "the HDF5 library could not complete it, nothing was written";
}

// After a failed close the library has freed the file but still holds its
// id, and H5File's destructor would close that id again, which ends the
// process. Such a handle is kept, never used again, for the process's life.
void KeepFailedHandle(std::unique_ptr<H5::H5File> file) noexcept {
  static std::mutex lock;
  static std::vector<std::unique_ptr<H5::H5File>> *kept = nullptr;
  try {
    const std::lock_guard<std::mutex> hold(lock);
    if (kept == nullptr) kept = new std::vector<std::unique_ptr<H5::H5File>>;
    kept->push_back(std::move(file));
  } catch (...) {
    // Without memory even to keep it, it is let go unclosed: a leak, where
    // its destructor would end the process.
    (void)file.release();
  }
}

// Sets *text to "<file>: <why>" and, when given, " (<detail>)"; empty when
// memory runs out for it.
void DescribeFailure(std::string *text, const char *file, const char *why, const char *detail = nullptr) noexcept {
  try {
    *text = std::string(file) + ": " + why;
    if (detail != nullptr && *detail != '\0') *text += std::string(" (") + detail + ")";
  } catch (...) {
    text->clear();
  }
}

}  // namespace

H5Results::H5Results(const wxString &path) : path(path) {}

H5Results::~H5Results() { Close(); }

bool H5Results::Open() {
  if (file) return true;
  failure.clear();
  // Every failure of the library reaches the caller as an exception or a
  // false result and is reported there; the library's own printout of its
  // error stack on standard error is only noise. The setting belongs to the
  // calling thread's error stack, so it is made on every open.
  H5::Exception::dontPrint();
  try {
    // Headers and library must agree; the library reports a mismatch itself.
    H5::H5Library::checkVersion(H5_VERS_MAJOR, H5_VERS_MINOR, H5_VERS_RELEASE);
    name = Narrow(path);
    if (name.empty()) {
      failure = path.empty() ? "no file name was given" : "the file's name has no UTF-8 form";
      return false;
    }
    if (!can_replace_file(name.c_str(), &failure)) return false;
    // Built in memory only (no backing store): Close writes it out itself.
    H5::FileAccPropList access;
    access.setCore(kMemoryIncrement, false);
    file = std::make_unique<H5::H5File>(name, H5F_ACC_TRUNC, H5::FileCreatPropList::DEFAULT, access);
    return true;
  } catch (const H5::Exception &e) {
    DescribeFailure(&failure, name.c_str(), "the HDF5 library cannot start it", e.getCDetailMsg());
  } catch (const std::exception &e) {
    DescribeFailure(&failure, name.c_str(), "cannot start it", e.what());
  }
  file.reset();
  return false;
}

bool H5Results::Close() noexcept {
  if (!file) return false;
  std::vector<unsigned char> image;
  const char *notTaken = TakeImage(*file, &image);
  const bool released = ReleaseFile();
  if (notTaken != nullptr || !released) {
    Fail(name.c_str(), notTaken != nullptr ? notTaken : "the HDF5 library could not close it, nothing was written");
    return false;
  }
  try {
    ReplaceResult replaced;
    if (safe_replace_file(name.c_str(), image.data(), image.size(), nullptr, &replaced)) {
      failure.clear();
      return true;
    }
    Fail(replaced.file.c_str(), replaced.failure.c_str());
  } catch (const std::exception &e) {
    Fail(name.c_str(), "cannot be put on disk", e.what());
  } catch (...) {
    Fail(name.c_str(), "cannot be put on disk");
  }
  return false;
}

bool H5Results::ReleaseFile() noexcept {
  bool closed = false;
  try {
    file->close();
    closed = true;
  } catch (...) {
  }
  if (closed) {
    file.reset();
  } else {
    KeepFailedHandle(std::move(file));
  }
  return closed;
}

void H5Results::Fail(const char *named, const char *why, const char *detail) noexcept {
  // Printed from the pieces, which needs no memory, before the kept text,
  // which may find none.
  if (detail != nullptr) {
    QV_ERROR("%s: %s (%s)\n", named, why, detail);
  } else {
    QV_ERROR("%s: %s\n", named, why);
  }
  DescribeFailure(&failure, named, why, detail);
}

bool H5Results::CreateGroup(const wxString &groupPath) {
  if (!file) return false;
  try {
    H5::Group group = file->createGroup(Narrow(groupPath));
    group.close();
    return true;
  } catch (const H5::Exception &) {
  } catch (const std::exception &) {
  }
  return false;
}

bool H5Results::WriteString(const wxString &dataPath, const wxString &value) {
  if (!file) return false;
  try {
    const H5::StrType type = TextType();
    const H5::DataSpace space(H5S_SCALAR);
    H5::DataSet set = file->createDataSet(Narrow(dataPath), type, space);
    const std::string text = Narrow(value);
    const char *data = text.c_str();
    set.write(&data, type);
    set.close();
    return true;
  } catch (const H5::Exception &) {
  } catch (const std::exception &) {
  }
  return false;
}

bool H5Results::WriteBool(const wxString &dataPath, bool value) {
  return WriteString(dataPath, value ? wxS("True") : wxS("False"));
}

bool H5Results::WriteResult(const wxString &dataPath, bool passed) {
  return WriteString(dataPath, passed ? wxS("PASS") : wxS("FAIL"));
}

bool H5Results::WriteArray(const wxString &dataPath, int columns, int rows, const void *values,
                           const H5::PredType &nativeType, H5::AtomType &fileType) {
  if (!file) return false;
  // The library refuses a chunk of extent 0; refuse before anything is made.
  if (columns <= 0 || rows <= 0) return false;
  QV_ASSERT(values != nullptr);
  try {
    const hsize_t dims[2] = {static_cast<hsize_t>(rows), static_cast<hsize_t>(columns)};
    const H5::DataSpace space(2, dims);
    H5::DSetCreatPropList props;
    props.setChunk(2, dims);
    props.setDeflate(9);
    fileType.setOrder(H5T_ORDER_LE);
    H5::DataSet set = file->createDataSet(Narrow(dataPath), fileType, space, props);
    set.write(values, nativeType);
    set.close();
    return true;
  } catch (const H5::Exception &) {
  } catch (const std::exception &) {
  }
  return false;
}

bool H5Results::WriteIntArray(const wxString &dataPath, int columns, int rows, const int *values) {
  try {
    H5::IntType fileType(H5::PredType::NATIVE_INT);  // a copy, so its order can be set
    return WriteArray(dataPath, columns, rows, values, H5::PredType::NATIVE_INT, fileType);
  } catch (const H5::Exception &) {
  }
  return false;
}

bool H5Results::WriteFloatArray(const wxString &dataPath, int columns, int rows,
                                const float *values) {
  try {
    H5::FloatType fileType(H5::PredType::NATIVE_FLOAT);  // a copy, so its order can be set
    return WriteArray(dataPath, columns, rows, values, H5::PredType::NATIVE_FLOAT, fileType);
  } catch (const H5::Exception &) {
  }
  return false;
}

bool H5Results::WriteStringArray(const wxString &dataPath, const wxArrayString &values) {
  if (!file) return false;
  try {
    std::vector<std::string> texts;
    texts.reserve(values.GetCount());
    for (const wxString &value : values) texts.push_back(Narrow(value));
    std::vector<const char *> pointers;
    pointers.reserve(texts.size());
    for (const std::string &text : texts) pointers.push_back(text.c_str());

    const hsize_t dims[1] = {static_cast<hsize_t>(texts.size())};
    const H5::DataSpace space(1, dims);
    const H5::StrType type = TextType();
    H5::DataSet set = file->createDataSet(Narrow(dataPath), type, space);
    // An empty list is a data set of extent 0 with nothing to write.
    if (!pointers.empty()) set.write(pointers.data(), type);
    set.close();
    return true;
  } catch (const H5::Exception &) {
  } catch (const std::exception &) {
  }
  return false;
}

bool H5Results::WriteAttribute(const wxString &dataSetPath, const wxString &name,
                               const wxString &value) {
  if (!file) return false;
  try {
    H5::DataSet set = file->openDataSet(Narrow(dataSetPath));
    const H5::DataSpace space(H5S_SCALAR);
    const H5::StrType type = TextType();
    H5::Attribute attribute = set.createAttribute(Narrow(name), type, space);
    const std::string text = Narrow(value);
    const char *data = text.c_str();
    attribute.write(type, &data);
    attribute.close();
    set.close();
    return true;
  } catch (const H5::Exception &) {
  } catch (const std::exception &) {
  }
  return false;
}

bool H5Results::WriteHeader(const wxString &productName, const wxString &stationType,
                            const wxString &swRevision, const wxString &date,
                            const wxString &time, const wxString &serialNumber) {
  if (!WriteString(wxS("Hostname"), wxGetHostName())) return false;
  if (!WriteString(wxS("Test Station Type"), stationType)) return false;
  if (!WriteString(wxS("Test Station SW Revision"), swRevision)) return false;
  if (!WriteString(wxS("Product Name"), productName)) return false;
  if (!WriteString(wxS("Date"), date)) return false;
  if (!WriteString(wxS("Time"), time)) return false;
  if (serialNumber.empty()) return true;
  return WriteString(wxS("Serial Number"), serialNumber);
}
