// A result file read back as a user reads it, with the system's h5py: every
// group and data set in name order (the file keeps no order of writing),
// each with its value as JSON (UTF-8, not escaped): "group" for a group, a
// text for a scalar string, a list for a string array.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

using ResultObjects = std::vector<std::pair<std::string, std::string>>;

inline bool DumpResultFile(const std::string &path, ResultObjects *objects, std::string *error) {
  objects->clear();
  const std::string python =
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : FindProgram("python3");
  const std::string script =
      "import h5py, json, sys\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "items = []\n"
      "def text(v):\n"
      "    return v.decode() if isinstance(v, bytes) else str(v)\n"
      "def visit(name, obj):\n"
      "    if isinstance(obj, h5py.Group):\n"
      "        items.append((name, 'group'))\n"
      "    elif obj.shape == ():\n"
      "        items.append((name, text(obj[()])))\n"
      "    elif len(obj.shape) == 1 and obj.dtype.kind == 'O':\n"
      "        items.append((name, [text(v) for v in obj[()]]))\n"
      "    else:\n"
      "        items.append((name, 'data %s' % (obj.shape,)))\n"
      "f.visititems(visit)\n"
      "for name, value in sorted(items):\n"
      "    sys.stdout.buffer.write((name + '\\t' + json.dumps(value, ensure_ascii=False) + '\\n').encode())\n";
  std::string out;
  if (RunProgram({python, "-c", script, path}, &out, true) != 0) {
    *error = out;
    return false;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      *error = out;
      return false;
    }
    objects->emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return true;
}

// The value of one object, empty when the file has none of that name.
inline std::string ValueOf(const ResultObjects &objects, const std::string &name) {
  for (const auto &[n, v] : objects)
    if (n == name) return v;
  return std::string();
}
