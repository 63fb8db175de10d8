// The controller's command words once it is open, on the simulated device
// (see sim_controller_words2.h).
#include "sim/sim_controller_words2.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim/sim_builtin_geometry.h"
#include "sim/sim_command_words.h"

namespace sim {

namespace {

constexpr uint8_t kEot = 0x04;
constexpr size_t kMaxHidReport = 64;

// Each word has its own fault key, so ATFR and ATFP can fail separately although they share a
// handler. An empty result means the normal answer.
std::string fault(const WordCall &c) { return c.value("controller.fault." + c.word(), ""); }

void put_le32(std::vector<uint8_t> &out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// The caller must have at + 4 bytes ready. The top byte is widened before its shift, so 0x80 and
// above does not run into the sign bit of an int.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<uint8_t> bytes(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }

ControllerSettings &settings(WordCall &c) { return c.state<ControllerSettings>(); }

// The 9 argument bytes are the index at 0, the command at 1 to 4 and the value at 5 to 8.
void scmd_word(WordCall &c) {
  const auto &a = c.args();
  const uint8_t index = a[0];
  const uint32_t command = le32(a, 1);
  const uint32_t value = le32(a, 5);
  ControllerSettings &s = settings(c);
  // Recorded before the fault is looked at, so the history also holds words that were refused or
  // left unanswered; the current map takes accepted ones only.
  s.settings.push_back({index, command, value});
  const std::string f = fault(c);
  if (f == "silent") return;
  if (f == "refuse") return c.reply("NAK!");
  const int64_t scan_ics = c.value_int("controller.scan_ics", -1);
  uint32_t response = 0;
  // With controller.scan_ics = 2, indices 0 and 1 are accepted and index 2 gets response 1. The
  // default of -1 accepts every index.
  if (f == "wrong" || (scan_ics >= 0 && index >= scan_ics)) response = 1;
  else s.current[{index, command}] = value;
  std::vector<uint8_t> out = bytes("ACK!");
  // Flipping the top bit makes the echo differ from any command sent, while the value has still
  // been stored as accepted.
  put_le32(out, f == "echo" ? command ^ 0x80000000u : command);
  put_le32(out, response);
  c.reply(out);
}

void iopt_word(WordCall &c) {
  const std::string f = fault(c);
  if (f == "silent") return;
  std::vector<uint8_t> out = bytes(c.value("controller.iopt_progress", ""));
  // Each fault changes one part only: "wrong" drops the EOT, "refuse" swaps the head, and the
  // state word follows in both cases.
  if (f != "wrong") out.push_back(kEot);
  const std::vector<uint8_t> head = bytes(f == "refuse" ? "NAK!" : "ACK!");
  out.insert(out.end(), head.begin(), head.end());
  put_le32(out, static_cast<uint32_t>(c.value_int("controller.iopt", 1)));
  c.reply(out);
}

void dlgd_word(WordCall &c) {
  const std::string f = fault(c);
  if (f == "silent") return;
  if (f == "refuse") return c.reply("NAK!");
  const std::string path = c.value("controller.geometry_file", "");
  std::string text;
  // With "none", or a file that cannot be opened, the text stays empty and the answer is "ACK!"
  // with length 0.
  if (path.empty()) {
    text = kSimBuiltinGeometry;
  } else if (path != "none") {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  std::vector<uint8_t> out = bytes("ACK!");
  const int64_t announced = c.value_int("controller.dlgd_length", -1);
  // Only the length field changes; the whole text still follows, so the host sees a length that
  // disagrees with the data.
  put_le32(out, announced >= 0 ? static_cast<uint32_t>(announced) : static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  c.reply(out);
}

void sarg_word(WordCall &c) {
  const std::string hex(c.args().begin(), c.args().end());
  char *end = nullptr;
  unsigned long v = strtoul(hex.c_str(), &end, 16);
  // Kept only if all the characters were read as hex: "0000002A" is stored as 42, while "12G45678"
  // stops at the G and is dropped without an answer.
  if (end == hex.c_str() + hex.size()) settings(c).args.push_back(static_cast<uint32_t>(v));
}

void atf_word(WordCall &c) {
  const std::string f = fault(c);
  if (f == "silent") return;
  if (f == "refuse") return c.reply("NAK!");
  settings(c).acquisition = c.word();
  c.reply("ACK!");
}

void stop_word(WordCall &c) {
  settings(c).acquisition.clear();
  // Without this the STOP handler of the layer below would not run, and progress streams and
  // unsent answers would stay.
  c.forward();
}

void hidr_word(WordCall &c) {
  // The report is what came with the word in its transfer.
  const size_t n = std::min(c.words().buffered(), kMaxHidReport);
  // Registered with no argument bytes because the report's length varies. This second step asks
  // for what is buffered, so 100 waiting bytes give a report of 64.
  c.need(n, [](WordCall &c2) { settings(c2).hid_reports.push_back(c2.args()); });
}

void add_words() {
  for (DeviceKind kind : {DeviceKind::Bridge, DeviceKind::Controller}) {
    register_command_word(kind, "SCMD", 9, scmd_word);
    register_command_word(kind, "IOPT", 0, iopt_word);
    register_command_word(kind, "DLGD", 0, dlgd_word);
    register_command_word(kind, "SARG", 8, sarg_word);
    register_command_word(kind, "ATFR", 0, atf_word);
    register_command_word(kind, "ATFP", 0, atf_word);
    register_command_word(kind, "HIDR", 0, hidr_word);
    register_command_word(kind, "STOP", 0, stop_word, 1);
  }
}

}  // namespace

const std::string &controller_builtin_geometry() {
  static const std::string text = kSimBuiltinGeometry;
  return text;
}

TOUCHSIM_COMMAND_WORDS(controller_words2, add_words);

}  // namespace sim
