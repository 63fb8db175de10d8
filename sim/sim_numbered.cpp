// Device side of the numbered commands (see sim_numbered.h).
#include "sim/sim_numbered.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "touchctl/usb/QVProtocolDevice.h"
#include "sim/sim_dfu_image.h"
#include "sim/sim_params.h"

namespace sim {

namespace {

using Bytes = std::vector<uint8_t>;

// The largest image the device takes.
constexpr size_t kMaxImage = 16u << 20;
// Time between a restart request and the device leaving the bus.
constexpr uint64_t kRestartLeaveMs = 20;

void put_u32(Bytes &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller makes sure that 4 bytes are there.
uint32_t get_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// capacity bounds the whole reply, including bytes already in out: after the 5 leading bytes of
// device_info, a capacity of 60 leaves room for 55. Longer text is cut, and no terminator is
// added.
void put_text(Bytes &out, const std::string &text, size_t capacity) {
  for (char c : text) {
    if (out.size() >= capacity) break;
    out.push_back(static_cast<uint8_t>(c));
  }
}

NumberedState &state(ParamServer &s) { return s.state<NumberedState>(); }

// A busy flag that clears after `busy` reads (-1: never).
struct BusyCounter {
  int64_t busy = 0;
  int64_t reads = 0;
  // True while still busy; counts the read.
  bool next() {
    // With busy = 2 the first two reads are busy and the third is not. The direct reply to a
    // command does not go through here, so it is not counted.
    ++reads;
    return busy < 0 || reads <= busy;
  }
};

ParamReply device_info(ParamServer &s, const ParamRequest &req) {
  Bytes out;
  put_u32(out, static_cast<uint32_t>(s.value_int("numbered.marker", qvprotocol::kDeviceMarkerWord)));
  out.push_back(static_cast<uint8_t>(s.value_int("numbered.protocol_version", 1)));
  put_text(out, s.value("numbered.product_text", s.device().info().product), req.reply_capacity);
  return ParamReply::accept(req.command, out);
}

// Only the low 16 bits go out, low byte first: 300 becomes 2C 01.
ParamReply chunk_count_reply(ParamServer &s, uint8_t command) {
  const uint32_t count = static_cast<uint32_t>(s.value_int("numbered.chunk_count", state(s).chunks));
  return ParamReply::accept(command, {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
}

// The command itself answers 0; the state is entered later, by the first read that finds the busy
// count used up. The counter and flag sit behind shared pointers so that copies of the poll
// function share them.
ParamReply enter_upgrade_state(ParamServer &s, const ParamRequest &req) {
  auto busy = std::make_shared<BusyCounter>();
  busy->busy = s.value_int("numbered.ready_after", 0);
  const uint8_t command = req.command;
  auto reported = std::make_shared<bool>(false);
  s.set_poll([busy, command, reported](ParamServer &server) {
    if (busy->next()) return ParamReply::accept(command, {0});
    NumberedState &st = state(server);
    // Once it has said it is ready, the device reports its chunk counter
    // (0 until a chunk arrives).
    if (*reported) return chunk_count_reply(server, qvprotocol::kCmdFirmwareChunk);
    *reported = true;
    // A repeated command while already in the upgrade state keeps the image received so far; a new
    // entry clears it.
    if (!st.upgrade_state) {
      st.upgrade_state = true;
      st.image.clear();
      st.chunks = 0;
      st.chunk_lengths.clear();
      st.update_size = -1;
    }
    return ParamReply::accept(command, {1});
  });
  return ParamReply::accept(command, {0});
}

ParamReply firmware_chunk(ParamServer &s, const ParamRequest &req) {
  NumberedState &st = state(s);
  if (!st.upgrade_state || req.payload.size() < 4) return ParamReply::refuse(req.command);
  const size_t offset = get_u32(req.payload.data());
  const size_t n = req.payload.size() - 4;
  // After the first test the subtraction cannot wrap, whereas offset + n might with a 32-bit
  // size_t. A chunk may end exactly at kMaxImage.
  if (offset > kMaxImage || n > kMaxImage - offset) return ParamReply::refuse(req.command);
  // Grows to the furthest byte seen, so chunks may come in any order. A first chunk of 64 bytes at
  // offset 64 gives a 128-byte image whose first half is 0xFF until filled.
  if (st.image.size() < offset + n) st.image.resize(offset + n, 0xFF);
  std::copy(req.payload.begin() + 4, req.payload.end(), st.image.begin() + static_cast<long>(offset));
  ++st.chunks;
  st.chunk_lengths.push_back(static_cast<uint32_t>(n));
  return chunk_count_reply(s, req.command);
}

ParamReply update_reply(uint8_t command, uint8_t busy, int status, const std::string &text, size_t capacity) {
  Bytes out = {busy, static_cast<uint8_t>(status)};
  put_text(out, text, capacity);
  return ParamReply::accept(command, out);
}

ParamReply start_update(ParamServer &s, const ParamRequest &req) {
  NumberedState &st = state(s);
  const uint8_t command = req.command;
  const size_t capacity = req.reply_capacity;
  if (req.payload.size() < 4) return ParamReply::refuse(command);
  // From here on a problem is reported as a finished update with a negative status and a text;
  // only a payload too short for the size is refused.
  if (!st.upgrade_state) return update_reply(command, 0, -2, "Not in upgrade state", capacity);
  st.update_size = get_u32(req.payload.data());
  // Compares with the furthest byte reached by the chunks. A mismatch leaves the upgrade state on,
  // so the host can send more chunks and ask again.
  if (static_cast<size_t>(st.update_size) != st.image.size())
    return update_reply(command, 0, -3, "Image size mismatch", capacity);
  auto busy = std::make_shared<BusyCounter>();
  busy->busy = s.value_int("numbered.update_busy", 3);
  const int status = static_cast<int8_t>(s.value_int("numbered.update_status", 0) & 0xFF);
  const std::string text = s.value("numbered.update_text", "Firmware updated");
  s.set_poll([busy, command, status, text, capacity](ParamServer &server) {
    if (busy->next()) return update_reply(command, 1, 0, "", capacity);
    NumberedState &now = state(server);
    now.updated = status == 0;
    fwimage::Header header;
    const uint16_t bridge_pid = static_cast<uint16_t>(server.value_int("bridge.product_id", 0x800E));
    // The header is looked at only once the check has passed, so the order of these terms matters.
    now.bridge_image = now.updated &&
                       fwimage::check(now.image.data(), now.image.size(), bridge_pid,
                                      server.device().info().product_id, &header) == fwimage::Check::Ok &&
                       header.kind == fwimage::kKindBridge;
    // Ends on failure as well; another attempt has to enter the state again, which clears the
    // image.
    now.upgrade_state = false;
    return update_reply(command, 0, status, text, capacity);
  });
  return update_reply(command, 1, 0, "", capacity);
}

ParamReply restart(ParamServer &s, const ParamRequest &req) {
  NumberedState &st = state(s);
  ++st.restarts;
  if (!s.value_int("numbered.restart", 1)) return ParamReply::accept(req.command);
  auto bus = s.device().bus();
  if (!bus) return ParamReply::accept(req.command);
  const std::string release = s.value("numbered.release_after_update", "");
  if (st.updated && !release.empty()) bus->set_value(std::string(kind_name(s.device().kind())) + ".release", release);
  // A negative time becomes 0; cast directly, it would turn into a huge delay.
  const uint64_t off_ms = static_cast<uint64_t>(std::max<int64_t>(0, s.value_int("numbered.restart_ms", 1500)));
  std::weak_ptr<SimDevice> weak = s.device().shared_from_this();
  const bool ram_boot = st.bridge_image && s.value_int("numbered.ram_boot", 1) != 0;
  const DeviceKind kind = ram_boot ? DeviceKind::Bridge : s.device().kind();
  std::weak_ptr<SimBus> weak_bus = bus;
  // The device leaves later, by a clock callback, so that this command can still be answered. Both
  // pointers are weak and attached() is checked because the device may be gone by then.
  bus->clock()->schedule_in_ms(kRestartLeaveMs, [weak, weak_bus, off_ms, kind] {
    auto dev = weak.lock();
    auto b = weak_bus.lock();
    if (dev && b && dev->attached()) b->reenumerate(dev, off_ms, kind);
  });
  return ParamReply::accept(req.command);
}

// Decodes the log once per command and starts the cursor at 0, so a new command reads the log from
// the beginning. The command's own reply is empty; the reads bring the pieces.
ParamReply read_log(ParamServer &s, const ParamRequest &req) {
  auto log = std::make_shared<std::string>(
      numbered_log_text(s.value("numbered.log", "Boot OK\\nTouch firmware started\\n"),
                        s.value("numbered.log_error", "")));
  // Each piece follows 8 bytes of total and offset, so a capacity of 64 carries 56. With 8 or less
  // the piece is 0, and the reads give the end mark at once.
  size_t piece = req.reply_capacity > 8 ? req.reply_capacity - 8 : 0;
  const int64_t asked = s.value_int("numbered.log_piece", 0);
  if (asked > 0) piece = std::min(piece, static_cast<size_t>(asked));
  auto cursor = std::make_shared<size_t>(0);
  const uint8_t command = req.command;
  s.set_poll([log, cursor, piece, command](ParamServer &) {
    const uint32_t total = static_cast<uint32_t>(log->size());
    Bytes out;
    put_u32(out, total);
    // A log of 100 bytes in pieces of 56 comes as offset 0 with 56 bytes, offset 56 with 44, then
    // offset 100 with none. Further reads repeat that last reply.
    if (*cursor >= log->size() || piece == 0) {
      put_u32(out, total);
      return ParamReply::accept(command, out);
    }
    const size_t n = std::min(piece, log->size() - *cursor);
    put_u32(out, static_cast<uint32_t>(*cursor));
    out.insert(out.end(), log->begin() + static_cast<long>(*cursor), log->begin() + static_cast<long>(*cursor + n));
    *cursor += n;
    return ParamReply::accept(command, out);
  });
  return ParamReply::accept(command);
}

// Commit and factory wipe: busy for some reads, then the error code.
ParamReply busy_then_done(ParamServer &s, const ParamRequest &req, const std::string &name, int64_t default_busy,
                          int64_t default_length) {
  // The work is done by the read that first finds the busy count used up, not by the command, so a
  // host that does not read changes nothing in the store.
  auto busy = std::make_shared<BusyCounter>();
  busy->busy = s.value_int("numbered." + name + "_busy", default_busy);
  const uint8_t error = static_cast<uint8_t>(s.value_int("numbered." + name + "_error", 0));
  const size_t length =
      static_cast<size_t>(std::clamp<int64_t>(s.value_int("numbered." + name + "_length", default_length), 0,
                                              static_cast<int64_t>(req.reply_capacity)));
  const uint8_t command = req.command;
  const bool wipe = command == qvprotocol::kCmdFactoryDefaultWipe;
  auto done = std::make_shared<bool>(false);
  auto make = [length, command](uint8_t flag, uint8_t code) {
    // A shortened reply loses the error code first, then the flag; extra bytes are 0.
    Bytes out(length, 0);
    if (length > 0) out[0] = flag;
    if (length > 1) out[1] = code;
    return ParamReply::accept(command, out);
  };
  s.set_poll([busy, error, done, wipe, make](ParamServer &server) {
    if (busy->next()) return make(1, 0);
    // Later reads repeat the final reply, but the store and the counter must be touched once only.
    // With an error code the store stays as it was, though the attempt is still counted.
    if (!*done) {
      *done = true;
      NumberedState &st = state(server);
      if (wipe) {
        ++st.wipes;
        if (error == 0) server.factory_reset_store();
      } else {
        ++st.commits;
        if (error == 0) server.commit_store();
      }
    }
    return make(0, error);
  });
  return make(1, 0);
}

ParamReply factory_wipe(ParamServer &s, const ParamRequest &req) {
  // Without the right guard word nothing is started or counted. The length is tested first, as
  // get_u32 reads 4 bytes.
  if (req.payload.size() < 4 || get_u32(req.payload.data()) != qvprotocol::kCommandGuardWord)
    return ParamReply::refuse(req.command);
  return busy_then_done(s, req, "wipe", 3, 4);
}

ParamReply commit(ParamServer &s, const ParamRequest &req) { return busy_then_done(s, req, "commit", 2, 2); }

// The constructor of the static object enters each handler under its command number, so nothing
// has to call it. A further command needs its own line here.
struct Registrar {
  Registrar() {
    register_param_command(qvprotocol::kCmdGetDeviceInfo, device_info);
    register_param_command(qvprotocol::kCmdEnterUpgradeState, enter_upgrade_state);
    register_param_command(qvprotocol::kCmdFirmwareChunk, firmware_chunk);
    register_param_command(qvprotocol::kCmdStartUpdate, start_update);
    register_param_command(qvprotocol::kCmdRestart, restart);
    register_param_command(qvprotocol::kCmdReadLog, read_log);
    register_param_command(qvprotocol::kCmdFactoryDefaultWipe, factory_wipe);
    register_param_command(qvprotocol::kCmdCommitConfiguration, commit);
  }
} g_registrar;

}  // namespace

std::string numbered_log_text(const std::string &log, const std::string &error_line) {
  std::string out;
  for (size_t i = 0; i < log.size(); ++i) {
    // A backslash at the very end has no partner and is kept. An unknown escape gives the
    // character itself, which also turns a double backslash into one.
    if (log[i] == '\\' && i + 1 < log.size()) {
      const char c = log[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      out += log[i];
    }
  }
  if (!error_line.empty()) {
    // The error must stand on a line of its own, so a missing line end is added first.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "#ERROR=" + error_line + "\n";
  }
  return out;
}

}  // namespace sim
