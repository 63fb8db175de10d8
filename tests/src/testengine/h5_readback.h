// Reads back what H5Results wrote, checking each encoding on the way: the
// type, the data space and the storage of every data set and attribute.
#pragma once

#include <hdf5.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Opens an HDF5 file read-only and hands out its contents only after the stored encoding has
// passed the checks. A reader opens the object, tests its data space, type and, for data sets,
// storage, and reads last, so a wrong encoding comes back as a failed assertion with its reason
// instead of being converted silently by the library. The file id is shared by all readers and
// lives as long as the object, while ids opened on the way are closed on every return path.
// Callers should test ok() first, because the constructor reports no failure.
class H5Readback {
 public:
  explicit H5Readback(const std::string &path) {
    // A failed open leaves a negative id, which ok() and the destructor both test for.
    file_ = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  }
  ~H5Readback() {
    if (file_ >= 0) H5Fclose(file_);
  }
  // A copy would close the same file id a second time.
  H5Readback(const H5Readback &) = delete;
  H5Readback &operator=(const H5Readback &) = delete;

  bool ok() const { return file_ >= 0; }

  bool Exists(const std::string &path) const {
    // H5Lexists returns a negative value on error, for instance when a group along the path is
    // missing; that counts as absent too.
    return H5Lexists(file_, path.c_str(), H5P_DEFAULT) > 0;
  }

  // Names of the links in a group, in name order.
  std::vector<std::string> Members(const std::string &group) const {
    std::vector<std::string> names;
    // The result isn't passed on: a group that can't be read gives an empty list, just like a
    // group without links.
    H5Literate_by_name(file_, group.c_str(), H5_INDEX_NAME, H5_ITER_INC, nullptr, &AddName, &names,
                       H5P_DEFAULT);
    return names;
  }

  // A scalar variable-length null-terminated ASCII string, stored contiguous and
  // uncompressed.
  ::testing::AssertionResult ScalarString(const std::string &path, std::string *out) const {
    Handle set(H5Dopen2(file_, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (set.id < 0) return ::testing::AssertionFailure() << "no data set " << path;
    Handle space(H5Dget_space(set.id), H5Sclose);
    // A scalar space holds exactly one element, which is why one text is read below and values[0]
    // exists after a successful read.
    if (H5Sget_simple_extent_type(space.id) != H5S_SCALAR)
      return ::testing::AssertionFailure() << path << " is not scalar";
    if (auto r = CheckTextType(set.id, true); !r) return r;
    // The chunk and level arguments play no part for a contiguous layout.
    if (auto r = CheckStorage(set.id, H5D_CONTIGUOUS, nullptr, 0); !r) return r;
    std::vector<std::string> values;
    if (auto r = ReadTexts(set.id, space.id, 1, &values, false); !r) return r;
    *out = values[0];
    return ::testing::AssertionSuccess();
  }

  // A one-dimensional list of variable-length strings.
  ::testing::AssertionResult StringList(const std::string &path, std::vector<std::string> *out) const {
    Handle set(H5Dopen2(file_, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (set.id < 0) return ::testing::AssertionFailure() << "no data set " << path;
    Handle space(H5Dget_space(set.id), H5Sclose);
    hsize_t dims[1] = {0};
    // The rank must be checked before the extents are fetched, since the library writes one entry
    // per dimension and dims has room for one.
    if (H5Sget_simple_extent_ndims(space.id) != 1) return ::testing::AssertionFailure() << "not 1-D";
    H5Sget_simple_extent_dims(space.id, dims, nullptr);
    if (auto r = CheckTextType(set.id, true); !r) return r;
    if (auto r = CheckStorage(set.id, H5D_CONTIGUOUS, nullptr, 0); !r) return r;
    // A list of length zero succeeds and leaves out empty.
    return ReadTexts(set.id, space.id, dims[0], out, false);
  }

  // A two-dimensional little-endian 32-bit matrix in one chunk of its whole
  // extent with deflate level 9. `isFloat` selects IEEE float or signed int.
  template <typename T>
  ::testing::AssertionResult Matrix(const std::string &path, bool isFloat, hsize_t *rows,
                                    hsize_t *columns, std::vector<T> *values) const {
    Handle set(H5Dopen2(file_, path.c_str(), H5P_DEFAULT), H5Dclose);
    if (set.id < 0) return ::testing::AssertionFailure() << "no data set " << path;
    Handle space(H5Dget_space(set.id), H5Sclose);
    if (H5Sget_simple_extent_ndims(space.id) != 2) return ::testing::AssertionFailure() << "not 2-D";
    hsize_t dims[2] = {0, 0};
    H5Sget_simple_extent_dims(space.id, dims, nullptr);
    Handle type(H5Dget_type(set.id), H5Tclose);
    // Checked on the stored type because H5Dread converts: a file of doubles or big-endian values
    // would otherwise read back correctly and hide the wrong encoding.
    if (H5Tget_class(type.id) != (isFloat ? H5T_FLOAT : H5T_INTEGER))
      return ::testing::AssertionFailure() << "wrong type class";
    if (H5Tget_size(type.id) != 4) return ::testing::AssertionFailure() << "not 32 bits";
    if (H5Tget_order(type.id) != H5T_ORDER_LE) return ::testing::AssertionFailure() << "not LE";
    if (!isFloat && H5Tget_sign(type.id) != H5T_SGN_2)
      return ::testing::AssertionFailure() << "not signed";
    // Passing dims as the chunk demands a single chunk: a 12 x 12 matrix must have a 12 x 12
    // chunk.
    if (auto r = CheckStorage(set.id, H5D_CHUNKED, dims, 9); !r) return r;
    // Sized before the read, as HDF5 fills the buffer without growing it. Values are in row order:
    // in a 3 x 4 matrix, row 1, column 2 is at 1 * 4 + 2 = 6.
    values->assign(dims[0] * dims[1], T());
    // T has to agree with isFloat, float for true and a 32-bit signed int for false; the compiler
    // can't check this, and H5Dread writes by memType alone.
    const hid_t memType = isFloat ? H5T_NATIVE_FLOAT : H5T_NATIVE_INT;
    if (H5Dread(set.id, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values->data()) < 0)
      return ::testing::AssertionFailure() << "read failed";
    *rows = dims[0];
    *columns = dims[1];
    return ::testing::AssertionSuccess();
  }

  // A scalar variable-length string attribute of a data set.
  ::testing::AssertionResult Attribute(const std::string &set, const std::string &name,
                                       std::string *out) const {
    // Opens object and attribute in one call, so a missing data set is also reported as a missing
    // attribute.
    Handle attr(H5Aopen_by_name(file_, set.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (attr.id < 0) return ::testing::AssertionFailure() << "no attribute " << name;
    Handle space(H5Aget_space(attr.id), H5Sclose);
    if (H5Sget_simple_extent_type(space.id) != H5S_SCALAR)
      return ::testing::AssertionFailure() << "attribute not scalar";
    if (auto r = CheckTextType(attr.id, false); !r) return r;
    std::vector<std::string> values;
    if (auto r = ReadTexts(attr.id, space.id, 1, &values, true); !r) return r;
    *out = values[0];
    return ::testing::AssertionSuccess();
  }

  int AttributeCount(const std::string &set) const {
    int count = 0;
    hsize_t index = 0;
    // A failure gives -1, which keeps it apart from a data set with no attributes.
    if (H5Aiterate_by_name(file_, set.c_str(), H5_INDEX_NAME, H5_ITER_INC, &index, &CountOne, &count,
                           H5P_DEFAULT) < 0)
      return -1;
    return count;
  }

 private:
  // Pairs an id with the close function of its kind, since HDF5 has a separate one for data sets,
  // spaces, types and so on. Negative ids are skipped, so a failed open can be wrapped first and
  // tested afterwards. Don't copy one: both copies would close the id.
  struct Handle {
    Handle(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    ~Handle() {
      if (id >= 0) close(id);
    }
    hid_t id;
    herr_t (*close)(hid_t);
  };

  // data is the vector passed by Members. Returning 0 keeps the iteration going; a positive value
  // would end it early and a negative one would report an error.
  static herr_t AddName(hid_t, const char *name, const H5L_info_t *, void *data) {
    static_cast<std::vector<std::string> *>(data)->push_back(name);
    return 0;
  }

  static herr_t CountOne(hid_t, const char *, const H5A_info_t *, void *data) {
    ++*static_cast<int *>(data);
    return 0;
  }

  // isSet must match the kind of id, because data sets and attributes have different calls for
  // fetching their type.
  static ::testing::AssertionResult CheckTextType(hid_t object, bool isSet) {
    Handle type(isSet ? H5Dget_type(object) : H5Aget_type(object), H5Tclose);
    if (H5Tget_class(type.id) != H5T_STRING) return ::testing::AssertionFailure() << "not a string";
    if (H5Tis_variable_str(type.id) <= 0) return ::testing::AssertionFailure() << "not variable-length";
    if (H5Tget_strpad(type.id) != H5T_STR_NULLTERM)
      return ::testing::AssertionFailure() << "not null-terminated";
    if (H5Tget_cset(type.id) != H5T_CSET_ASCII) return ::testing::AssertionFailure() << "not ASCII";
    return ::testing::AssertionSuccess();
  }

  // Layout, chunk extent and filters of a data set: chunked data sets must hold
  // exactly one deflate filter at `level`, contiguous ones none.
  static ::testing::AssertionResult CheckStorage(hid_t set, H5D_layout_t layout, const hsize_t *chunk,
                                                 unsigned level) {
    Handle plist(H5Dget_create_plist(set), H5Pclose);
    if (H5Pget_layout(plist.id) != layout) return ::testing::AssertionFailure() << "wrong layout";
    const int filters = H5Pget_nfilters(plist.id);
    // Leaves before the chunk query, which is valid only for a chunked layout.
    if (layout != H5D_CHUNKED) {
      if (filters != 0) return ::testing::AssertionFailure() << "filtered";
      return ::testing::AssertionSuccess();
    }
    hsize_t dims[2] = {0, 0};
    // H5Pget_chunk returns the chunk's rank, so a chunk that isn't two-dimensional fails here as
    // well.
    if (H5Pget_chunk(plist.id, 2, dims) != 2 || dims[0] != chunk[0] || dims[1] != chunk[1])
      return ::testing::AssertionFailure() << "chunk " << dims[0] << "x" << dims[1];
    if (filters != 1) return ::testing::AssertionFailure() << filters << " filters";
    unsigned flags = 0;
    // Goes in as the room in values and comes back as the number of parameters the filter has.
    // Deflate has one, its level, so values[0] is compared only when count is at least 1.
    size_t count = 1;
    unsigned values[1] = {0};
    char name[32];
    const H5Z_filter_t filter = H5Pget_filter2(plist.id, 0, &flags, &count, values, sizeof name, name, nullptr);
    if (filter != H5Z_FILTER_DEFLATE || count < 1 || values[0] != level)
      return ::testing::AssertionFailure() << "filter " << filter << " level " << values[0];
    return ::testing::AssertionSuccess();
  }

  static ::testing::AssertionResult ReadTexts(hid_t object, hid_t space, hsize_t count,
                                              std::vector<std::string> *out, bool isAttribute) {
    out->clear();
    std::vector<char *> texts(count ? count : 1, nullptr);
    // H5T_C_S1 is a predefined type that can't be modified, so a copy is given the variable size.
    // Each element read is then a char pointer.
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type.id, H5T_VARIABLE);
    if (count > 0) {
      const herr_t rc = isAttribute ? H5Aread(object, type.id, texts.data())
                                    : H5Dread(object, type.id, H5S_ALL, H5S_ALL, H5P_DEFAULT, texts.data());
      if (rc < 0) return ::testing::AssertionFailure() << "read failed";
    }
    // A null pointer becomes "<null>" so that it can be told from an empty string. The texts are
    // copied here because the next step frees them.
    for (hsize_t i = 0; i < count; ++i) out->push_back(texts[i] ? texts[i] : "<null>");
    // The library allocated the strings during the read and the vector owns only the pointers, so
    // they are handed back with the same memory type and space.
    if (count > 0) H5Dvlen_reclaim(type.id, space, H5P_DEFAULT, texts.data());
    return ::testing::AssertionSuccess();
  }

  hid_t file_ = -1;
};
