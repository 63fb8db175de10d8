// Scenario of the simulated touch device: a key/value map that says which
// device is on the bus, with which identities, and (added by the protocol
// personalities) geometry, firmware versions, faults and so on.
//
// Text form, one entry a line:   key = value
// Blank lines and lines starting with '#' are ignored; spaces around key and
// value are dropped; a later entry replaces an earlier one. A file with
// "base = <built-in name>" starts from that built-in scenario. In a file, a
// relative path in a key ending in "_file" is taken from the file's folder.
//
// Keys read by the bus itself (every key has a built-in default):
//   vendor_id            USB vendor id (default: the build's vendor id)
//   start                device on the bus at start: normal, bootloader,
//                        bridge, controller or none (default normal)
//   start_after_ms       delay before that device appears (default 0)
//   <kind>.product_id    kind = normal (0x008D), bootloader (0x0004),
//                        bridge (0x800E), controller (0x002A)
//   <kind>.release       bcdDevice (default 0x0100)
//   <kind>.product       product string, UTF-8 (non-ASCII reads as '?')
//   <kind>.strings       0: the device has no string descriptors
//   <kind>.speed         low, full, high or super
//   normal.hid_usage_page, normal.hid_usage (0xFF01, 0xF1)
//   normal.feature_report_length, normal.input_report_length (64, 64)
//   <kind>.max_packet    bulk packet size of bridge/controller (512)
// Personalities document their own keys next to their code; prefix them with
// the personality's name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim {

class Scenario {
 public:
  Scenario() = default;

  // Built-in scenarios: "default" (normal firmware), "bootloader", "bridge",
  // "controller", "empty" (no device), "station" (normal firmware of the
  // station's release 0x6616 whose parameter store holds set 1
  // OFFSET_CALIBRATION, a vector 0 0, and set 6 ACTIVE_PEN, an integer 0).
  // Returns false for an unknown name.
  static bool builtin(const std::string &name, Scenario *out);
  // Parses the text form. On a bad line returns false and sets *error to
  // "line N: ..." text.
  static bool parse(const std::string &text, Scenario *out, std::string *error);
  // Reads and parses a file.
  static bool load_file(const std::string &path, Scenario *out, std::string *error);
  // A built-in name, else a file path.
  static bool from_name_or_file(const std::string &name_or_path, Scenario *out, std::string *error);

  bool has(const std::string &key) const { return values_.count(key) != 0; }
  std::string get(const std::string &key, const std::string &fallback = "") const;
  // Integer in C syntax (decimal, 0x hex, 0 octal); fallback when missing or
  // not a whole number in range.
  int64_t get_int(const std::string &key, int64_t fallback) const;
  bool get_bool(const std::string &key, bool fallback) const;
  void set(const std::string &key, const std::string &value) { values_[key] = value; }
  void set_int(const std::string &key, int64_t value);
  const std::map<std::string, std::string> &values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace sim
