/*
 * Plays the bridge's side of its command words: a four-letter word and its payload become a reply
 * that starts with ACK! or is NAK!. The registration code tells the command-word layer how many
 * payload bytes to collect; answer then hands them to SimBridge::exchange, which builds the reply
 * from scenario values and applies configured faults last. Some words depend on earlier ones
 * through members: PRDM reads the controller chosen by ADDR, IDLE and ANLZ follow MEAS, CTPS
 * reports what CTSS started, and PENU looks at the power state. A separate handler removes a
 * bridge from the bus after a set lifetime.
 */
#include "sim/sim_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/sim_builtin_geometry.h"
#include "sim/sim_command_words.h"
#include "base/qvendian.h"

namespace sim {

namespace {

struct WordSize {
  const char *word;
  long size;
};
// Payload bytes of each bridge word (GELV: given by its first two bytes).
const WordSize kWords[] = {
    {"ADDR", 2}, {"PRDM", 12}, {"SCMD", 9},  {"IPID", 0}, {"TCCP", 0}, {"GELV", -2}, {"CCRE", 8},
    {"NAME", 0}, {"MEAS", 16}, {"IDLE", 0},  {"ANLZ", 4}, {"DLGD", 0}, {"FWDL", 3},  {"CTPS", 2},
    {"CTSS", 1}, {"RODC", 1},  {"DETB", 0},  {"IVER", 0}, {"BVER", 0}, {"EDRV", 0},  {"GETB", 0},
    {"PWR1", 0}, {"PWR0", 0},  {"RST!", 0},  {"ETRM", 10}, {"PENU", 0}, {"ICID", 1},
};

void put_le32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> ack(const std::string &text = "") {
  std::string s = "ACK!" + text;
  return std::vector<uint8_t>(s.begin(), s.end());
}
const std::vector<uint8_t> kNak = {'N', 'A', 'K', '!'};

// Whole payload text as a hexadecimal number.
bool hex_field(const std::vector<uint8_t> &p, size_t from, size_t n, uint32_t *out) {
  // Fails on a field that runs past the payload, and leaves *out untouched whenever it returns
  // false.
  if (from + n > p.size() || n == 0) return false;
  std::string s(p.begin() + static_cast<std::ptrdiff_t>(from), p.begin() + static_cast<std::ptrdiff_t>(from + n));
  char *end = nullptr;
  unsigned long v = strtoul(s.c_str(), &end, 16);
  // strtoul stops quietly at a bad digit and accepts leading blanks and signs, so both ends are
  // checked: "12G4" and "-001" are refused.
  if (*end != '\0' || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// An item that is not hexadecimal counts as 0, so "A1,,zz" gives A1, 0, 0 and positions are kept.
std::vector<uint32_t> hex_list(const std::string &text) {
  std::vector<uint32_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 16)));
  return out;
}

// The format must hold exactly one conversion for a long.
std::string fmt(const char *f, long v) {
  char b[32];
  snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

std::string SimBridge::value(SimDevice &dev, const std::string &key, const std::string &fallback) const {
  // A device with command words gets its values from them alone; the bus is asked only when there
  // are none.
  if (auto words = CommandWords::of(dev)) return words->value(key, fallback);
  auto bus = dev.bus();
  return bus ? bus->value(key, fallback) : fallback;
}

int64_t SimBridge::value_int(SimDevice &dev, const std::string &key, int64_t fallback) const {
  // A throwaway Scenario lets get_int parse the text, so numbers follow the same rules as in a
  // scenario.
  Scenario s;
  s.set(key, value(dev, key, ""));
  return s.get_int(key, fallback);
}

// Uses the bus clock, so measurement and test durations follow simulated time. Without a bus the
// time is 0.
uint64_t SimBridge::now_ms(SimDevice &dev) const {
  auto bus = dev.bus();
  return bus ? bus->clock()->now_ms() : 0;
}

int SimBridge::chain_length(SimDevice &dev) const {
  int64_t n = value_int(dev, "bridge.scan_ics", 4);
  // The limit of 255 keeps the count within DETB's two hex digits and PENU's single byte.
  return n < 0 ? 0 : n > 255 ? 255 : static_cast<int>(n);
}

// Counts the controllers reachable from the start of the chain. With four fitted and a break after
// one, the result is 1; a shorted chain gives 0, and a chain marked "unable" still counts in full.
int SimBridge::answering(SimDevice &dev) const {
  std::string chain = value(dev, "bridge.chain", "ok");
  int n = chain_length(dev);
  if (chain == "broken") {
    int64_t k = value_int(dev, "bridge.broken_after", 1);
    return k < 0 ? 0 : k > n ? n : static_cast<int>(k);
  }
  if (chain == "short") return 0;
  return n;
}

bool SimBridge::otp_unreadable(SimDevice &dev, int scan_ic) const {
  // The marker shares its key with the hexadecimal words that memory_byte reads, so a controller
  // has either contents or this state.
  return value(dev, "bridge.ic" + std::to_string(scan_ic) + ".otp", "") == "unreadable";
}

bool SimBridge::touches_otp(uint32_t address, uint32_t length) {
  // The end is computed in 64 bits so that a range near the top of the address space does not
  // wrap. A read of 8 bytes at 0x40009000 stops just short of the area; 9 bytes touch it.
  const uint64_t otp = 0x40009008, end = static_cast<uint64_t>(address) + length;
  return length > 0 && address < otp + 16 && end > otp;
}

uint8_t SimBridge::memory_byte(SimDevice &dev, int scan_ic, uint32_t address) const {
  const uint32_t otp = 0x40009008;
  if (address >= otp && address < otp + 16) {
    std::vector<uint32_t> words = hex_list(value(dev, "bridge.ic" + std::to_string(scan_ic) + ".otp", ""));
    uint32_t index = (address - otp) / 4;
    // Words missing from the scenario get a default that carries the controller number. For
    // controller 2, address 0x4000900C lies in word 1, which is 0xA2000001, so its low byte 0x01
    // is returned.
    uint32_t word = index < words.size() ? words[index]
                                         : (0xA0000000u | static_cast<uint32_t>(scan_ic & 0xF) << 24) + index;
    return static_cast<uint8_t>(word >> (8 * ((address - otp) % 4)));
  }
  // Elsewhere the content is a pattern shifted by the controller number, so the same address reads
  // differently on neighbouring controllers: 0x100 gives 3 on controller 3.
  return static_cast<uint8_t>((address + static_cast<uint32_t>(scan_ic)) & 0xFF);
}

// Writes 20 records of 24 bytes, 480 in all, whether or not a controller is fitted.
std::vector<uint8_t> SimBridge::commtest_stats(SimDevice &dev) const {
  uint64_t elapsed = commtest_elapsed_ms_;
  // A running test adds the time since its start, so the counters grow between two reads; after a
  // stop they stand still.
  if (commtest_running_) elapsed += now_ms(dev) - commtest_started_ms_;
  int alive = answering(dev);
  int n = chain_length(dev);
  std::vector<uint8_t> out;
  for (int i = 0; i < 20; ++i) {
    std::string k = "bridge.ic" + std::to_string(i) + ".";
    bool present = i < n;
    bool ok = i < alive;
    // A negative rate is raised to 0, since the cast to unsigned would make it enormous. At 100
    // packets per second, 1500 ms give 150 packets.
    uint64_t rate = static_cast<uint64_t>(std::max<int64_t>(0, value_int(dev, k + "packets_per_s", 100)));
    uint32_t packets = static_cast<uint32_t>(elapsed * rate / 1000);
    put_le32(out, ok ? packets : 0);
    // A fitted controller that does not answer shows the expected packets as timeouts, none
    // received, and one link loss.
    put_le32(out, present && !ok ? packets : static_cast<uint32_t>(value_int(dev, k + "timeouts", 0)));
    put_le32(out, static_cast<uint32_t>(value_int(dev, k + "crc_errors", 0)));
    put_le32(out, static_cast<uint32_t>(value_int(dev, k + "sync_errors", 0)));
    put_le32(out, present && !ok ? 1u : static_cast<uint32_t>(value_int(dev, k + "link_losses", 0)));
    uint16_t bufs = static_cast<uint16_t>(value_int(dev, k + "overruns", 0));
    uint16_t rxos = static_cast<uint16_t>(value_int(dev, k + "rx_overflows", 0));
    out.push_back(static_cast<uint8_t>(bufs));
    out.push_back(static_cast<uint8_t>(bufs >> 8));
    out.push_back(static_cast<uint8_t>(rxos));
    out.push_back(static_cast<uint8_t>(rxos >> 8));
  }
  return out;
}

std::string SimBridge::geometry_text(SimDevice &dev) const {
  std::string path = value(dev, "bridge.geometry_file", "");
  // A named file that cannot be opened yields empty text rather than the built-in geometry, and
  // DLGD then reports length 0.
  if (path.empty()) return kSimBuiltinGeometry;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

long SimBridge::payload_size(const std::string &word) {
  for (const WordSize &w : kWords)
    if (word == w.word) return w.size;
  // Unknown words are exactly -1. GELV's -2 is negative too, so callers must not test for a value
  // below zero.
  return -1;
}

bool SimBridge::exchange(SimDevice &dev, const std::string &word, const std::vector<uint8_t> &p,
                         std::vector<uint8_t> *reply) {
  reply->clear();
  // The one case that returns false; a refused request still returns true and carries NAK! in the
  // reply.
  if (payload_size(word) == -1) return false;

  // Stays empty when a branch rejects its payload, which becomes NAK! after the chain. The
  // branches therefore need no error path of their own.
  std::vector<uint8_t> r;
  if (word == "ADDR") {
    uint32_t n = 0;
    if (p.size() == 2 && hex_field(p, 0, 2, &n) && answers(dev, static_cast<int>(n))) {
      // Set only when the controller answers, so a refused ADDR leaves the previous selection in
      // force.
      address_ = static_cast<int>(n);
      r = ack();
    }
  } else if (word == "PRDM") {
    uint32_t address = 0, length = 0;
    // The payload is text: eight hex digits of address, then four of length, so "400090080010"
    // asks for 16 bytes. One unreadable byte in the range refuses the whole read.
    if (p.size() == 12 && hex_field(p, 0, 8, &address) && hex_field(p, 8, 4, &length) && answers(dev, address_) &&
        !(otp_unreadable(dev, address_) && touches_otp(address, length))) {
      r = ack();
      for (uint32_t i = 0; i < length; ++i) r.push_back(memory_byte(dev, address_, address + i));
    }
  } else if (word == "SCMD") {
    // Byte 0 is the controller number in binary, independent of ADDR. The two words after it come
    // back unchanged.
    if (p.size() == 9 && answers(dev, p[0])) {
      r = ack();
      put_le32(r, qv_le32(&p[1]));
      put_le32(r, qv_le32(&p[5]));
    }
  } else if (word == "ICID") {
    if (p.size() == 1 && answers(dev, p[0])) {
      std::vector<uint32_t> id = hex_list(value(dev, "bridge.ic" + std::to_string(p[0]) + ".id", ""));
      r = ack();
      put_le32(r, id.size() > 0 ? id[0] : 1);
      // The default carries the controller number, so identities differ along the chain without
      // any scenario entry.
      put_le32(r, id.size() > 1 ? id[1] : 0x5C000000u + p[0]);
    }
  } else if (word == "IPID") {
    r = ack(fmt("%04lX", static_cast<long>(value_int(dev, "bridge.ip_id", 0x00A5))));
  } else if (word == "TCCP") {
    r = ack(fmt("%02lX", static_cast<long>(value_int(dev, "bridge.connector", 0))));
  } else if (word == "NAME") {
    // Padded to the 64 bytes the host reads.
    r = ack(value(dev, "bridge.name", "Touch Bridge").substr(0, 59));
    // ACK! and at most 59 characters make 63 bytes, so at least one zero ends the name.
    r.resize(64, 0);
  } else if (word == "IVER") {
    r = ack(value(dev, "bridge.iversion", "0203N/A!"));
  } else if (word == "BVER") {
    r = ack(value(dev, "bridge.version", "0107"));
  } else if (word == "EDRV") {
    r = ack(value(dev, "bridge.emitter_driver", "1"));
  } else if (word == "GELV") {
    // The first two bytes give the length of the whole request including the four-letter word. A
    // name of two letters makes a payload of 11, so they must say 15.
    if (p.size() >= 9 && (p[0] | p[1] << 8) == static_cast<int>(p.size()) + 4) {
      std::string name(p.begin() + 9, p.end());
      r = ack();
      put_le32(r, qv_le32(&p[3]));
      put_le32(r, static_cast<uint32_t>(value_int(dev, "bridge.level." + name, 0x100)));
      put_le32(r, static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[7]) << 8 | static_cast<uint32_t>(p[8]) << 16);
    }
  } else if (word == "CCRE") {
    uint32_t w = 0;
    // The low 15 bits are the number of blocks, and none at all is refused. 00020001 asks for one
    // block of 512 samples, which start at 2 and rise by 7: 2, 9, 16.
    if (p.size() == 8 && hex_field(p, 0, 8, &w) && (w & 0x7FFF) != 0) {
      uint32_t blocks = w & 0x7FFF, a = (w >> 16) & 0xFF;
      r = ack();
      put_le32(r, w);
      for (uint32_t i = 0; i < blocks * 512; ++i) {
        uint16_t sample = static_cast<uint16_t>((i * 7 + a) & 0x3FFF);
        r.push_back(static_cast<uint8_t>(sample));
        r.push_back(static_cast<uint8_t>(sample >> 8));
      }
    }
  } else if (word == "MEAS") {
    uint32_t count = 0, mode = 0;
    if (p.size() == 16 && hex_field(p, 0, 8, &count) && hex_field(p, 8, 2, &mode)) {
      // Other modes are acknowledged but start nothing, and a measurement already running keeps
      // its count and end time.
      if (mode == 1) {
        measuring_ = true;
        measure_count_ = count;
        measure_done_ms_ = now_ms(dev) + static_cast<uint64_t>(value_int(dev, "bridge.measure_ms", 300));
      }
      r = ack();
    }
  } else if (word == "IDLE") {
    // Answers NAK! until the time set by MEAS has passed, so a host can poll it.
    if (!measuring_ || now_ms(dev) >= measure_done_ms_) r = ack();
  } else if (word == "ANLZ") {
    if (p.size() == 4) {
      // Reports the count given to MEAS in hex and ends the measurement, even if its time is not
      // yet up.
      r = ack(fmt("%lX", static_cast<long>(measure_count_)));
      measuring_ = false;
    }
  } else if (word == "DLGD") {
    std::string text = geometry_text(dev);
    r = ack();
    put_le32(r, static_cast<uint32_t>(text.size()));
    r.insert(r.end(), text.begin(), text.end());
  } else if (word == "FWDL") {
    if (p.size() == 3 && (p[1] == 0x00 || p[1] == 0x80) && p[2] == 0) r = ack();
  } else if (word == "CTSS") {
    if (p.size() == 1 && (p[0] == '0' || p[0] == '1')) {
      bool start = p[0] == '1';
      // Starting a running test keeps its counters, and only a fresh start clears them. A start at
      // 1000 and a stop at 2500 leave 1500 ms; a second stop adds nothing.
      if (start && !commtest_running_) {
        commtest_started_ms_ = now_ms(dev);
        commtest_elapsed_ms_ = 0;
      } else if (!start && commtest_running_) {
        commtest_elapsed_ms_ += now_ms(dev) - commtest_started_ms_;
      }
      commtest_running_ = start;
      r = ack();
    }
  } else if (word == "CTPS") {
    r = ack();
    std::vector<uint8_t> stats = commtest_stats(dev);
    r.insert(r.end(), stats.begin(), stats.end());
    r.resize(496, 0);  // 12 spare bytes after the records
  } else if (word == "RODC") {
    if (p.size() == 1) {
      r = ack();
      put_le32(r, p[0]);
      // The complement lets the reader check the value sent before it.
      put_le32(r, ~static_cast<uint32_t>(p[0]));
    }
  } else if (word == "ETRM") {
    uint32_t a1 = 0, b = 0, c = 0;
    // The first field counts from one, so 0 is refused before the subtraction below could wrap. A
    // field of 1 gives a single sample, 2 gives 13.
    if (p.size() == 10 && hex_field(p, 0, 2, &a1) && hex_field(p, 2, 4, &b) && hex_field(p, 6, 4, &c) && a1 > 0) {
      uint32_t a = a1 - 1;
      r = ack();
      put_le32(r, b);
      put_le32(r, c);
      for (uint32_t i = 0; i < 12 * a + 1; ++i) {
        uint16_t v = static_cast<uint16_t>(b + c + i);
        r.push_back(static_cast<uint8_t>(v));
        r.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  } else if (word == "DETB" || word == "GETB") {
    std::string chain = value(dev, "bridge.chain", "ok");
    int n = chain_length(dev), alive = answering(dev);
    if (word == "DETB") {
      // The answer is text: "00" for a short, "-1" when the search is not possible, else the
      // number of controllers answering.
      r = ack(chain == "short" ? "00" : chain == "unable" ? "-1" : fmt("%02lX", chain == "ok" ? n : alive));
    } else {
      // value0: 0 broken, 1 shorted, 2 intact; value1: boards answering;
      // value2: the break position, the board where communication stops
      // (boards fitted when nothing is broken, 0 when shorted); status: 0
      // nothing found, 1 unable, 2 short.
      int v0 = chain == "broken" ? 0 : chain == "short" ? 1 : 2;
      int status = chain == "short" ? 2 : chain == "unable" ? 1 : 0;
      int at = chain == "broken" ? alive : chain == "short" ? 0 : n;
      // A search that could not place the break reports a position of its own.
      at = static_cast<int>(value_int(dev, "bridge.break_position", at));
      char body[64];
      snprintf(body, sizeof body, ",%x,%x,%x,%x", v0, alive, at, status);
      std::string s = body;
      // The length field counts ACK!, itself and the text after it. An intact chain of four gives
      // ACK!0010,2,4,4,0, which is 16 bytes.
      r = ack(fmt("%04lX", static_cast<long>(4 + 4 + s.size())) + s);
    }
  } else if (word == "PWR1" || word == "PWR0") {
    powered_ = word == "PWR1";
    r = ack();
  } else if (word == "PENU") {
    r = ack();
    // A broken or shorted chain enumerates nothing; unpowered controllers
    // do not answer either.
    std::string chain = value(dev, "bridge.chain", "ok");
    bool whole = chain != "broken" && chain != "short";
    // A binary byte, not text. The bridge must have had PWR1 since its last PWR0 for the count to
    // be above zero.
    r.push_back(static_cast<uint8_t>(powered_ && whole ? chain_length(dev) : 0));
  } else if (word == "RST!") {
    // No answer: the device restarts.
    if (auto bus = dev.bus()) {
      std::string next = value(dev, "bridge.reset_to", "normal");
      uint64_t delay = static_cast<uint64_t>(value_int(dev, "bridge.reset_ms", 1000));
      if (next == "none") {
        bus->detach(dev.shared_from_this());
      } else {
        // A text that matches none of these names brings the device back as Normal.
        DeviceKind kind = next == "bootloader" ? DeviceKind::BootLoader
                          : next == "bridge"   ? DeviceKind::Bridge
                          : next == "controller" ? DeviceKind::Controller
                                                 : DeviceKind::Normal;
        bus->reenumerate(dev.shared_from_this(), delay, kind);
      }
    }
    // Leaves before the NAK! default and the fault handling, so the reply stays empty and nothing
    // is sent.
    return true;
  }
  if (r.empty()) r = kNak;

  // Faults of the scenario, per word, then per addressed controller.
  std::string fault = value(dev, "bridge.fault." + word, "");
  // A fault set for the word itself wins. Only these two words carry a controller number in byte
  // 0, so only they look for one per controller.
  if (fault.empty() && (word == "SCMD" || word == "ICID") && !p.empty())
    fault = value(dev, "bridge.ic" + std::to_string(p[0]) + ".fault." + word, "");
  if (fault == "refuse") {
    r = kNak;
  } else if (fault == "silent") {
    r.clear();
  } else if (fault.rfind("truncate", 0) == 0) {
    // Plain "truncate" drops the last byte, while "truncate:10" keeps ten. A number beyond the
    // reply's size changes nothing.
    size_t keep = r.empty() ? 0 : r.size() - 1;
    if (fault.size() > 9 && fault[8] == ':') keep = static_cast<size_t>(strtoul(fault.c_str() + 9, nullptr, 10));
    if (keep < r.size()) r.resize(keep);
  }
  *reply = std::move(r);
  return true;
}

SimBridge *sim_bridge_of(const SimDevice &dev) {
  auto words = CommandWords::of(dev);
  // The bridge's state lives with the device's command words, so a device without them gives null.
  return words ? &words->state<SimBridge>() : nullptr;
}

namespace {

void answer(WordCall &call) {
  std::vector<uint8_t> reply;
  call.state<SimBridge>().exchange(call.device(), call.word(), call.args(), &reply);
  // An empty reply means silence, from RST! or a "silent" fault, so nothing is queued for the
  // host.
  if (!reply.empty()) call.reply(reply);
}

// GELV carries the length of the whole request in its first two bytes.
void gelv(WordCall &call) {
  size_t total = call.args()[0] | call.args()[1] << 8;
  // The length includes the four-letter word, which is not part of the payload. Below 13 the fixed
  // nine bytes are still taken, and exchange then refuses them because the length does not match.
  call.need(total >= 13 ? total - 4 : 9, answer);
}

void register_bridge_words() {
  for (const WordSize &w : kWords) {
    std::string word = w.word;
    if (word == "GELV") {
      // Collects two bytes first, because the table's -2 would turn into a huge size if cast like
      // the other entries.
      register_command_word(DeviceKind::Bridge, word, 2, gelv, kBridgeWordLayer);
    } else if (word == "FWDL" || word == "SCMD") {
      // The bridge's request brings its payload in the word's own transfer;
      // a word written alone starts the controller's exchange.
      size_t size = static_cast<size_t>(w.size);
      register_command_word(
          DeviceKind::Bridge, word, 0,
          [size](WordCall &call) {
            // With the payload already buffered, the bridge answers. Otherwise the word is passed
            // on, and only if nobody takes it does the bridge wait for its payload.
            if (call.words().buffered() >= size || !call.forward()) call.need(size, answer);
          },
          kBridgeWordLayer);
    } else if (word == "NAME" || word == "DLGD") {
      const char *key = word == "NAME" ? "bridge.name" : "bridge.geometry_file";
      register_command_word(
          DeviceKind::Bridge, word, 0,
          [key](WordCall &call) {
            // A value in the scenario makes the bridge answer itself; without one, another taker
            // goes first and the built-in default is the last resort.
            if (!call.value(key, "").empty() || !call.forward()) answer(call);
          },
          kBridgeWordLayer);
    } else {
      register_command_word(DeviceKind::Bridge, word, static_cast<size_t>(w.size), answer, kBridgeWordLayer);
    }
  }
}

}  // namespace

TOUCHSIM_COMMAND_WORDS(bridge, register_bridge_words);

namespace {

// A bridge with a limited lifetime leaves the bus on its own.
class BridgeLifetime : public DeviceHandler {
 public:
  explicit BridgeLifetime(uint64_t ms) : ms_(ms) {}
  void on_attach(SimDevice &dev) override {
    // The countdown is set up on attach, since the device has no bus to ask before that.
    if (auto bus = dev.bus()) bus->detach_after_ms(ms_, dev.shared_from_this());
  }

 private:
  uint64_t ms_;
};

void add_bridge_lifetime(SimDevice &dev, const Scenario &sc) {
  // Personalities run for devices of each kind, so others are turned away here, as are bridges
  // without the key.
  if (dev.kind() != DeviceKind::Bridge || !sc.has("bridge.lifetime_ms")) return;
  int64_t ms = sc.get_int("bridge.lifetime_ms", -1);
  // Zero is a valid lifetime; a negative one adds no handler, so the bridge stays.
  if (ms >= 0) dev.add_handler(std::make_shared<BridgeLifetime>(static_cast<uint64_t>(ms)));
}

}  // namespace

TOUCHSIM_PERSONALITY(bridge_lifetime, add_bridge_lifetime);

}  // namespace sim
