/*
 * Holds a scenario as a map from key text to value text and fills it from a built-in name, a block
 * of text or a file. Loading a file runs in a fixed order: parse the text, lay it over the
 * built-in scenario it may name, then resolve relative paths. Values stay text until a getter
 * converts them, so a number that does not convert raises no error and reads as the caller's
 * fallback.
 */
#include "sim/sim_scenario.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sim {

namespace {
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

bool Scenario::builtin(const std::string &name, Scenario *out) {
  Scenario s;
  if (name == "default") {
    s.set("start", "normal");
  } else if (name == "bootloader") {
    s.set("start", "bootloader");
  } else if (name == "bridge") {
    s.set("start", "bridge");
  } else if (name == "controller") {
    s.set("start", "controller");
  } else if (name == "empty") {
    s.set("start", "none");
  } else if (name == "station") {
    // The unit a test station meets: normal firmware of the station's own
    // release, with the display-offset and active-pen sets it reads.
    s.set("start", "normal");
    s.set("normal.release", "0x6616");
    s.set("params.q.1.name", "OFFSET_CALIBRATION");
    s.set("params.q.1.description", "Display offset calibration x/y");
    // One vector sub-parameter, so its two components are joined by a comma here and below; a
    // semicolon would start a second sub-parameter.
    s.set("params.q.1.types", "v");
    s.set("params.q.1.sub_names", "x,y");
    s.set("params.q.1.sub_descriptions", "mm,mm");
    s.set("params.q.1.values", "0,0");
    s.set("params.q.1.flags", "0x02");
    s.set("params.q.6.name", "ACTIVE_PEN");
    s.set("params.q.6.description", "Active pen configuration, 0 none");
    s.set("params.q.6.types", "i");
    s.set("params.q.6.sub_names", "pens");
    s.set("params.q.6.ranges", "0:16");
    s.set("params.q.6.values", "0");
    s.set("params.q.6.flags", "0x02");
  } else {
    return false;
  }
  *out = s;
  return true;
}

bool Scenario::parse(const std::string &text, Scenario *out, std::string *error) {
  Scenario s;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in an editor.
    ++number;
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    // Only the first '=' splits, so a value may contain more of them. A line without one gets an
    // empty key and fails just as "= 5" does.
    size_t eq = t.find('=');
    std::string key = eq == std::string::npos ? "" : trim(t.substr(0, eq));
    if (key.empty()) {
      if (error) *error = "line " + std::to_string(number) + ": expected key = value";
      return false;
    }
    s.set(key, trim(t.substr(eq + 1)));
  }
  *out = s;
  return true;
}

bool Scenario::load_file(const std::string &path, Scenario *out, std::string *error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    if (error) *error = "cannot read scenario file " + path;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::string err;
  if (!parse(ss.str(), out, &err)) {
    if (error) *error = path + ": " + err;
    return false;
  }
  // A file may start from a built-in scenario and change some of its keys.
  if (out->has("base")) {
    Scenario merged;
    if (!builtin(out->get("base"), &merged)) {
      if (error) *error = path + ": unknown base scenario '" + out->get("base") + "'";
      return false;
    }
    // The file's keys are set last and win over the base; "base" itself is not carried over.
    for (const auto &kv : out->values())
      if (kv.first != "base") merged.set(kv.first, kv.second);
    *out = merged;
  }
  // Files the scenario names lie beside it, wherever the program runs from.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  for (const auto &kv : out->values()) {
    const std::string &key = kv.first;
    // The length test comes first because size() - 5 would wrap around on a shorter key.
    if (key.size() < 5 || key.compare(key.size() - 5, 5, "_file") != 0 || kv.second.empty()) continue;
    const std::filesystem::path file(kv.second);
    // Replaces the value of an existing key, so the map being iterated gains no node. The path is
    // joined as text only: "../fw/x.bin" named in "rigs/a.txt" becomes "fw/x.bin", whether or not
    // it exists.
    if (file.is_relative()) out->set(key, (folder / file).lexically_normal().string());
  }
  return true;
}

bool Scenario::from_name_or_file(const std::string &name_or_path, Scenario *out, std::string *error) {
  // A built-in name wins over a file of the same name; "./default" reaches the file.
  if (builtin(name_or_path, out)) return true;
  return load_file(name_or_path, out, error);
}

std::string Scenario::get(const std::string &key, const std::string &fallback) const {
  auto it = values_.find(key);
  return it == values_.end() ? fallback : it->second;
}

int64_t Scenario::get_int(const std::string &key, int64_t fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return fallback;
  const char *s = it->second.c_str();
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  long long v = strtoll(s, &end, 0);
  // The whole text must be used: "0x6616" gives 26134, while "12ms" stops at the 'm' and gives the
  // fallback.
  if (errno != 0 || end == s || *end != '\0') return fallback;
  return v;
}

bool Scenario::get_bool(const std::string &key, bool fallback) const {
  // Matching is case-sensitive, so "TRUE" gives the fallback, as a missing key does.
  std::string v = get(key);
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return fallback;
}

void Scenario::set_int(const std::string &key, int64_t value) { values_[key] = std::to_string(value); }

}  // namespace sim
