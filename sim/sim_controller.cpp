// The controller's opening and download words on the simulated device (see
// sim_controller.h for the answers and the scenario keys).
#include "sim/sim_controller.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "sim/sim_command_words.h"

namespace sim {

namespace {

constexpr uint8_t kEot = 0x04;
// Largest image accepted; size bytes 00 80 give 32768 and are refused.
constexpr size_t kMaxImage = 0x7FFF;

// The flag is shared with the scheduled steps of the stream, so they can still read it after this
// state lets go of it. Each stream gets its own flag, and an old one cannot be revived by a new
// download.
struct ControllerState {
  // Set while an endless progress stream runs; STOP clears it.
  std::shared_ptr<std::atomic<bool>> streaming;
};

// Looked up per word, as in "controller.fault.COPT"; an empty result means normal behaviour.
std::string fault(const WordCall &c) { return c.value("controller.fault." + c.word(), ""); }

uint64_t delay(const WordCall &c) {
  int64_t ms = c.value_int("controller.delay_ms." + c.word(), 0);
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

std::vector<uint8_t> padded(const std::string &head, const std::string &text, size_t total) {
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), text.begin(), text.end());
  // Fills with zero bytes, or cuts when head and text exceed total.
  out.resize(total, 0);
  return out;
}

void name_word(WordCall &c) {
  const std::string f = fault(c);
  if (f == "silent") return;
  if (f == "refuse") return c.reply_after_ms(delay(c), padded("NAK!", "", 64));
  std::string name = f == "wrong" ? "R-VN38-0000" : c.value("controller.name", kControllerName);
  // "ACK!" takes 4 of the 64 bytes, which leaves 60 for the name.
  if (name.size() > 60) name.resize(60);
  c.reply_after_ms(delay(c), padded("ACK!", name, 64));
}

void etr2_word(WordCall &c) {
  const std::string f = fault(c);
  if (f == "silent") return;
  if (f == "refuse") return c.reply_after_ms(delay(c), "NAK!");
  std::vector<uint8_t> out;
  const std::string head = f == "wrong" ? "NAK!" : "ACK!";
  out.assign(head.begin(), head.end());
  if (c.value("controller.evdd_mv", "") != "none") {
    uint32_t mv = static_cast<uint32_t>(c.value_int("controller.evdd_mv", 3300));
    // Lowest byte first: 3300 is 0x0CE4 and goes out as E4 0C 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(mv >> (8 * i)));
  }
  c.reply_after_ms(delay(c), out);
}

void copt_word(WordCall &c) {
  const std::string f = fault(c);
  if (f == "silent") return;
  c.reply_after_ms(delay(c), f == "refuse" ? "NAK!" : f == "wrong" ? "ACK?" : "ACK!");
}

// Sends one byte and schedules itself for the next, until the flag is cleared or the device is
// gone or detached. bytes must not be empty, because the index is taken modulo its size.
void stream_progress(std::weak_ptr<SimDevice> weak, std::shared_ptr<std::atomic<bool>> running,
                     std::string bytes, uint64_t step_ms, size_t index) {
  auto dev = weak.lock();
  if (!dev || !*running || !dev->attached()) return;
  auto bus = dev->bus();
  if (!bus) return;
  dev->queue_in(0x81, std::string(1, bytes[index % bytes.size()]));
  // These steps bypass schedule_reply(), so stop_replies() cannot end them; the running flag does.
  bus->clock()->schedule_in_ms(step_ms, [weak, running, bytes, step_ms, index] {
    stream_progress(weak, running, bytes, step_ms, index + 1);
  });
}

// After the image of FWDL / FWDA arrived.
void download_done(WordCall &c) {
  const std::string f = fault(c);
  if (f == "silent") return;
  const bool calibrate = c.word() == "FWDA";
  if (!calibrate) {
    uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(0, c.value_int("controller.fwdl_ms", 20)));
    c.reply_after_ms(ms + delay(c), f == "refuse" ? "NAK!" : f == "wrong" ? "ERR!" : "ACK!");
    return;
  }
  if (f == "refuse") {
    c.reply_after_ms(delay(c), std::vector<uint8_t>{kEot, 'N', 'A', 'K', '!'});
    return;
  }
  std::string progress = c.value("controller.progress", ".xXxX");
  // At least 1 ms, as an endless stream with no step would reschedule itself at the same instant
  // forever.
  int64_t step = std::max<int64_t>(1, c.value_int("controller.progress_step_ms", 100));
  if (c.value_bool("controller.progress_endless", false)) {
    if (progress.empty()) progress.assign(1, 'x');
    ControllerState &st = c.state<ControllerState>();
    // End an earlier stream before its flag is replaced, or nothing could stop it.
    if (st.streaming) *st.streaming = false;
    st.streaming = std::make_shared<std::atomic<bool>>(true);
    std::weak_ptr<SimDevice> weak = c.device().weak_from_this();
    auto running = st.streaming;
    c.device().bus()->clock()->schedule_in_ms(delay(c) + static_cast<uint64_t>(step),
                                              [weak, running, progress, step] {
                                                stream_progress(weak, running, progress,
                                                                static_cast<uint64_t>(step), 0);
                                              });
    return;
  }
  uint64_t first = delay(c);
  // Each delay counts from the answer before, so the extra delay is added once. With the defaults
  // the five characters leave at 100 to 500 ms, and the end byte and final answer at 600.
  for (char ch : progress) {
    c.reply_after_ms(first + static_cast<uint64_t>(step), std::string(1, ch));
    first = 0;
  }
  c.reply_after_ms(first + static_cast<uint64_t>(step), std::vector<uint8_t>{kEot});
  c.reply(f == "wrong" ? "ERR!" : "ACK!");
}

void download_word(WordCall &c) {
  // Low byte first: 2C 01 is 300. Both bytes are present because the word is registered with 2
  // argument bytes.
  const size_t size = static_cast<size_t>(c.args()[0]) | static_cast<size_t>(c.args()[1]) << 8;
  if (size > kMaxImage) {
    if (fault(c) != "silent") c.reply("NAK!");
    return;
  }
  // The total includes the two size bytes, so 300 image bytes need 302. A size of 0 is already met
  // and download_done() runs next.
  c.need(2 + size, download_done);
}

void stop_word(WordCall &c) {
  if (!fault(c).empty()) return;  // a controller that ignores STOP
  ControllerState &st = c.state<ControllerState>();
  // Ends an endless stream at its next step; stop_replies() below handles a finite one, including
  // its final answer. STOP itself answers nothing.
  if (st.streaming) *st.streaming = false;
  st.streaming.reset();
  c.stop_replies();
}

void add_controller_words() {
  for (DeviceKind kind : {DeviceKind::Bridge, DeviceKind::Controller}) {
    register_command_word(kind, "NAME", 0, name_word);
    register_command_word(kind, "ETR2", 0, etr2_word);
    register_command_word(kind, "COPT", 0, copt_word);
    register_command_word(kind, "FWDL", 2, download_word);
    register_command_word(kind, "FWDA", 2, download_word);
    register_command_word(kind, "STOP", 0, stop_word);
  }
}

}  // namespace

TOUCHSIM_COMMAND_WORDS(controller_words, add_controller_words);

}  // namespace sim
