// Command-word interpreter of the simulated touch device.
//
// The controller and the bridge board take 4-letter ASCII command words on
// their bulk OUT pipe, some followed by argument bytes, and answer on the bulk
// IN pipe (0x81). This module does the byte work once for every such
// protocol: it gathers the bytes the host writes (a word and its arguments
// may be split over several transfers, or several words may share one),
// recognises the words and calls the handler registered for the device's
// kind and the word.
//
// Registering words (from the protocol's own sim/*.cpp, at static
// initialisation or later; registrations are looked up at dispatch time):
//
//   static void add_words() {
//     sim::register_command_word(sim::DeviceKind::Controller, "COPT", 0,
//                                [](sim::WordCall &call) { call.reply("ACK!"); });
//     // A word with a 2-byte size and then that many data bytes:
//     sim::register_command_word(sim::DeviceKind::Controller, "FWDL", 2, [](sim::WordCall &call) {
//       size_t size = call.args()[0] | call.args()[1] << 8;
//       call.need(2 + size, [](sim::WordCall &c) { c.reply_after_ms(50, "ACK!"); });
//     });
//   }
//   TOUCHSIM_COMMAND_WORDS(my_words, add_words);
//
// Layers (replacing and wrapping): every registration has a layer (default
// 0). For one kind and word the handler of the highest layer runs; a
// registration with the same kind, word and layer replaces the earlier one.
// So a protocol that needs another payload shape for a word on one kind
// registers it at a higher layer, independent of the order in which files
// register. Its handler may hand the call on to the handler of the next
// lower layer with call.forward() (wrapping): that handler then runs with the
// argument bytes gathered so far and asks for its own with need() as usual
// (a total that is already met runs at once).
//
// Arguments: a registration names the count of argument bytes gathered
// before the handler runs. A handler may ask for more with
// call.need(total, next): next runs once args() holds `total` bytes in all
// (counted from the first byte after the word). Until the call is done no new
// word is recognised; bytes after the last one asked for start the next word.
//
// Answers: call.reply() queues bytes on the IN pipe; call.reply_after_ms(d)
// queues them d ms later on the bus clock (the virtual clock in tests),
// counted from now or, when earlier answers are still waiting, from the last
// of them. So answers of one device leave in the order they were given, and
// a stream of progress bytes is a loop of reply_after_ms(step, byte).
// call.stop_replies() drops the delayed replies not yet queued (a STOP of a
// stream, say). Delayed replies of a device that left the bus are dropped.
//
// Unknown words (no handler for the device's kind), switched by the scenario
// value "words.unknown" (read live from the bus) or set_unknown_mode():
//   pass    (default) a transfer that starts with an unknown word (or, when
//           shorter than 4 bytes, with bytes that begin no word) while no
//           call is in progress and nothing is buffered is left to the
//           device's other handlers (bulk OUT handlers added after this one);
//           an unknown word in the middle of the stream is dropped;
//   drop    the 4 bytes are dropped, nothing is answered;
//   resync  one byte is dropped and the interpreter looks again at the next
//           byte (recovers from a stray byte in front of a word);
//   reply   the 4 bytes are dropped and the text of "words.unknown_reply"
//           (default "NAK!") is answered.
// Every dispatched and unknown word is kept in the device's transcript.
//
// State: handlers are shared by all devices of a kind; per-device data lives
// in call.state<T>() (one default-constructed T per device and type, kept as
// long as the device). Handlers run one at a time per device (under the
// interpreter's lock), so state needs no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "sim/sim_bus.h"

namespace sim {

class CommandWords;
class WordCall;

using WordFn = std::function<void(WordCall &call)>;

// Registers (or, at the same layer, replaces) the handler of `word` (exactly
// 4 bytes) for devices of `kind`. arg_bytes: argument bytes gathered before
// fn runs.
void register_command_word(DeviceKind kind, const std::string &word, size_t arg_bytes, WordFn fn,
                           int layer = 0);
// Removes the handler of one layer; returns whether there was one.
bool unregister_command_word(DeviceKind kind, const std::string &word, int layer = 0);
// Whether any word is registered for the kind.
bool has_command_words(DeviceKind kind);

// Runs a function once at static initialisation (a place for
// register_command_word calls).
struct CommandWordsRegistrar {
  explicit CommandWordsRegistrar(void (*fn)()) { fn(); }
};
#define TOUCHSIM_COMMAND_WORDS(name, fn) static ::sim::CommandWordsRegistrar touchsim_command_words_##name(fn)

// One received word with its arguments.
struct WordRecord {
  std::string word;           // the 4 bytes as received
  std::vector<uint8_t> args;  // argument bytes taken by its handlers
  bool known = true;          // false: no handler was registered
};

class WordCall {
 public:
  SimDevice &device() const { return *dev_; }
  CommandWords &words() const { return *words_; }
  const std::string &word() const { return word_; }
  // Argument bytes gathered so far (after the word).
  const std::vector<uint8_t> &args() const { return args_; }
  // Layer of the handler now running.
  int layer() const { return layer_; }

  // Runs next once args() holds total bytes (at once when it already does).
  void need(size_t total, WordFn next);
  // Hands the call to the handler of the next lower layer; false when there
  // is none (nothing happens then).
  bool forward();

  // Answers on the bulk IN pipe, in order with all earlier answers; the
  // delay runs from now or from the last answer still waiting.
  void reply(const std::vector<uint8_t> &bytes) { reply_after_ms(0, bytes); }
  void reply(const std::string &text) { reply_after_ms(0, text); }
  void reply_after_ms(uint64_t delay_ms, const std::vector<uint8_t> &bytes);
  void reply_after_ms(uint64_t delay_ms, const std::string &text) {
    reply_after_ms(delay_ms, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Drops the delayed answers not yet queued.
  void stop_replies();

  // Scenario values: live from the bus, else from the scenario the device
  // was made from.
  std::string value(const std::string &key, const std::string &fallback = "") const;
  int64_t value_int(const std::string &key, int64_t fallback) const;
  bool value_bool(const std::string &key, bool fallback) const;

  // Per-device state of type T.
  template <class T>
  T &state() const;

 private:
  friend class CommandWords;
  SimDevice *dev_ = nullptr;
  CommandWords *words_ = nullptr;
  std::string word_;
  std::vector<uint8_t> args_;
  int layer_ = 0;
  size_t need_ = 0;
  WordFn next_;
  bool waiting_ = false;
};

// The interpreter of one device (a DeviceHandler). The "command_words"
// personality adds one to every device whose kind has registered words;
// find it with CommandWords::of(dev).
class CommandWords : public DeviceHandler, public std::enable_shared_from_this<CommandWords> {
 public:
  enum class UnknownMode { Pass, Drop, Resync, Reply };

  CommandWords(SimDevice &dev, const Scenario &scenario);

  static std::shared_ptr<CommandWords> of(const SimDevice &dev) { return dev.handler<CommandWords>(); }

  bool on_bulk_out(SimDevice &dev, int interface, uint8_t endpoint, const std::vector<uint8_t> &data) override;
  void on_detach(SimDevice &dev) override;

  // Overrides the scenario's "words.unknown" (unset: follow the scenario).
  void set_unknown_mode(UnknownMode mode);
  // Every word received so far, oldest first.
  std::vector<WordRecord> transcript() const;
  void clear_transcript();
  // Just the words, e.g. {"NAME", "ETR2", "COPT"}.
  std::vector<std::string> word_list() const;
  // Bytes received and not yet taken by a word or its arguments.
  size_t buffered() const;

  std::string value(const std::string &key, const std::string &fallback) const;

  template <class T>
  T &state() {
    auto &slot = state_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T *>(slot.get());
  }

 private:
  friend class WordCall;
  // Runs as much of the buffered input as possible. Lock held.
  void process(SimDevice &dev);
  void start_word(SimDevice &dev, const std::string &word);
  void run_pending(SimDevice &dev);
  void schedule_reply(uint64_t delay_ms, std::vector<uint8_t> bytes);
  UnknownMode unknown_mode() const;

  SimDevice *dev_;
  Scenario scenario_;
  mutable std::recursive_mutex mutex_;
  std::vector<uint8_t> input_;
  std::unique_ptr<WordCall> call_;  // the call in progress, or null
  std::vector<WordRecord> transcript_;
  bool has_mode_ = false;
  UnknownMode mode_ = UnknownMode::Pass;
  uint64_t reply_due_us_ = 0;  // time of the latest scheduled answer
  size_t replies_pending_ = 0;  // scheduled answers not yet queued
  uint64_t reply_epoch_ = 0;   // bumped by stop_replies()
  std::map<std::type_index, std::shared_ptr<void>> state_;
};

template <class T>
T &WordCall::state() const {
  return words_->state<T>();
}

}  // namespace sim
