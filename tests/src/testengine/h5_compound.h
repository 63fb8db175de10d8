// Reads back a one-dimensional compound table as the step groups write it:
// its row size, its members (name, offset, type) as one layout text, and its
// rows as raw bytes with typed readers by member name.
//
// Layout text: members in their order, "name@offset:type" joined by ", ",
// type "i4" (signed 32-bit), "u4" (unsigned 32-bit), "f4" (IEEE float) or
// "sN" (fixed-length null-terminated ASCII string of N bytes); anything else
// is spelled out so that a mismatch shows.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct CompoundTable {
  size_t rowSize = 0;
  size_t rows = 0;
  std::string layout;
  std::vector<unsigned char> bytes;

  struct Member {
    std::string name;
    size_t offset;
  };
  std::vector<Member> members;

  int32_t Int(size_t row, const std::string &name) const { return Get<int32_t>(row, name); }
  uint32_t Unsigned(size_t row, const std::string &name) const { return Get<uint32_t>(row, name); }
  float Float(size_t row, const std::string &name) const { return Get<float>(row, name); }
  // The text up to the first zero of a string member (the whole field when
  // there is none); the bytes after it are checked to be zero.
  std::string Text(size_t row, const std::string &name, size_t length) const {
    const unsigned char *p = At(row, name, length);
    if (p == nullptr) return "<missing>";
    size_t n = strnlen(reinterpret_cast<const char *>(p), length);
    for (size_t i = n; i < length; ++i)
      if (p[i] != 0) return "<not zero-filled>";
    return std::string(reinterpret_cast<const char *>(p), n);
  }

 private:
  const unsigned char *At(size_t row, const std::string &name, size_t size) const {
    for (const Member &m : members)
      if (m.name == name && row < rows && m.offset + size <= rowSize) return bytes.data() + row * rowSize + m.offset;
    ADD_FAILURE() << "no member " << name << " in row " << row;
    return nullptr;
  }
  template <typename T>
  T Get(size_t row, const std::string &name) const {
    T value{};
    if (const unsigned char *p = At(row, name, sizeof(T))) std::memcpy(&value, p, sizeof(T));
    return value;
  }
};

inline ::testing::AssertionResult ReadCompound(const std::string &file, const std::string &path,
                                               CompoundTable *out) {
  *out = CompoundTable();
  hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return ::testing::AssertionFailure() << "cannot open " << file;
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  hid_t set = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
  if (set < 0) {
    H5Fclose(f);
    return ::testing::AssertionFailure() << "no data set " << path;
  }
  hid_t space = H5Dget_space(set);
  hid_t type = H5Dget_type(set);
  if (H5Sget_simple_extent_ndims(space) != 1) {
    result = ::testing::AssertionFailure() << path << " is not one-dimensional";
  } else if (H5Tget_class(type) != H5T_COMPOUND) {
    result = ::testing::AssertionFailure() << path << " is not a compound";
  } else {
    hsize_t dims[1] = {0};
    H5Sget_simple_extent_dims(space, dims, nullptr);
    out->rows = dims[0];
    out->rowSize = H5Tget_size(type);
    const int n = H5Tget_nmembers(type);
    for (int i = 0; i < n; ++i) {
      char *name = H5Tget_member_name(type, static_cast<unsigned>(i));
      const size_t offset = H5Tget_member_offset(type, static_cast<unsigned>(i));
      hid_t member = H5Tget_member_type(type, static_cast<unsigned>(i));
      const size_t size = H5Tget_size(member);
      std::string code;
      switch (H5Tget_class(member)) {
        case H5T_INTEGER:
          code = (H5Tget_sign(member) == H5T_SGN_2 ? "i" : "u") + std::to_string(size);
          if (H5Tget_order(member) != H5T_ORDER_LE) code += "(BE)";
          break;
        case H5T_FLOAT:
          code = "f" + std::to_string(size);
          break;
        case H5T_STRING:
          code = "s" + std::to_string(size);
          if (H5Tis_variable_str(member) > 0) code = "vlen-string";
          if (H5Tget_strpad(member) != H5T_STR_NULLTERM) code += "(not nullterm)";
          if (H5Tget_cset(member) != H5T_CSET_ASCII) code += "(not ascii)";
          break;
        default:
          code = "class" + std::to_string(static_cast<int>(H5Tget_class(member)));
      }
      H5Tclose(member);
      if (!out->layout.empty()) out->layout += ", ";
      out->layout += std::string(name) + "@" + std::to_string(offset) + ":" + code;
      out->members.push_back({name, offset});
      H5free_memory(name);
    }
    // Read in the file's own layout (the writers use native types, so it is
    // the memory layout on this machine).
    out->bytes.assign(out->rows * out->rowSize + 1, 0);
    if (out->rows > 0 && H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out->bytes.data()) < 0)
      result = ::testing::AssertionFailure() << "reading " << path << " failed";
  }
  H5Tclose(type);
  H5Sclose(space);
  H5Dclose(set);
  H5Fclose(f);
  return result;
}
