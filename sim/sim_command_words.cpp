/*
 * Turns the raw bytes of bulk OUT transfers into calls of registered handlers and queues their
 * answers. on_bulk_out() appends each transfer it accepts to input_ and runs process(), which
 * either feeds the call in progress or cuts the next 4-byte word from the front. A handler steers
 * its call through WordCall, where need() and forward() just note the next step for process() to
 * run. Answers pass through schedule_reply(), which keeps their order. The registry is shared by
 * all devices under its own mutex, while each interpreter has a recursive one, so handlers can
 * call back into it.
 */
#include "sim/sim_command_words.h"

#include <algorithm>
#include <deque>

namespace sim {

namespace {

struct Entry {
  size_t arg_bytes = 0;
  WordFn fn;
};

struct WordRegistry {
  std::mutex mutex;
  // kind -> word -> layer -> handler
  std::map<DeviceKind, std::map<std::string, std::map<int, Entry>>> words;
};

WordRegistry &word_registry() {
  // Built on first use, so static initialisers in other files can register words whatever order
  // they run in.
  static WordRegistry r;
  return r;
}

// The handler of the highest layer below `below` (INT_MAX: the top one).
bool find_entry(DeviceKind kind, const std::string &word, int below, int *layer, Entry *out) {
  WordRegistry &r = word_registry();
  // The lock covers just the lookup. The entry is copied out, so a handler runs without it and may
  // itself register or remove words.
  std::lock_guard<std::mutex> lock(r.mutex);
  auto k = r.words.find(kind);
  if (k == r.words.end()) return false;
  auto w = k->second.find(word);
  if (w == k->second.end()) return false;
  // The map is sorted by layer, so the reverse walk meets the highest first. With layers 0 and 5,
  // below = 5 yields layer 0.
  for (auto it = w->second.rbegin(); it != w->second.rend(); ++it) {
    if (it->first < below) {
      *layer = it->first;
      *out = it->second;
      return true;
    }
  }
  return false;
}

// Whether a registered word of the kind begins with the bytes (fewer than 4).
bool is_word_prefix(DeviceKind kind, const std::string &bytes) {
  WordRegistry &r = word_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto k = r.words.find(kind);
  if (k == r.words.end()) return false;
  for (const auto &w : k->second)
    if (!w.second.empty() && w.first.compare(0, bytes.size(), bytes) == 0) return true;
  return false;
}

constexpr size_t kTranscriptLimit = 100000;
// find_entry() compares strictly, so a layer must be smaller than this to be found.
constexpr int kTopLayer = 0x7FFFFFFF;

}  // namespace

void register_command_word(DeviceKind kind, const std::string &word, size_t arg_bytes, WordFn fn, int layer) {
  // A wrong length or an empty function is ignored without notice; process() looks up exactly 4
  // bytes.
  if (word.size() != 4 || !fn) return;
  WordRegistry &r = word_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.words[kind][word][layer] = Entry{arg_bytes, std::move(fn)};
}

bool unregister_command_word(DeviceKind kind, const std::string &word, int layer) {
  WordRegistry &r = word_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto k = r.words.find(kind);
  if (k == r.words.end()) return false;
  auto w = k->second.find(word);
  if (w == k->second.end()) return false;
  bool erased = w->second.erase(layer) != 0;
  // Drop a word with its last layer, since has_command_words() counts words without looking at
  // their layers.
  if (w->second.empty()) k->second.erase(w);
  return erased;
}

bool has_command_words(DeviceKind kind) {
  WordRegistry &r = word_registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto k = r.words.find(kind);
  return k != r.words.end() && !k->second.empty();
}

// ------------------------------------------------------------------ WordCall

void WordCall::need(size_t total, WordFn next) {
  // Nothing runs here: process() picks the step up after the current handler returns. A later
  // need() or forward() in the same handler replaces this one.
  need_ = total;
  next_ = std::move(next);
  waiting_ = true;
}

bool WordCall::forward() {
  int layer = 0;
  Entry e;
  // Searching strictly below the current layer makes repeated forwards walk down the layers and
  // end.
  if (!find_entry(dev_->kind(), word_, layer_, &layer, &e)) return false;
  layer_ = layer;
  need(e.arg_bytes, e.fn);
  return true;
}

void WordCall::reply_after_ms(uint64_t delay_ms, const std::vector<uint8_t> &bytes) {
  words_->schedule_reply(delay_ms, bytes);
}

void WordCall::stop_replies() {
  std::lock_guard<std::recursive_mutex> lock(words_->mutex_);
  // Scheduled timers are not cancelled. Each carries the epoch it was made in and sends nothing
  // once that differs. They still fire and count replies_pending_ down, so that count stays as it
  // is.
  ++words_->reply_epoch_;
  // Otherwise the next answer would be timed from the dropped ones.
  words_->reply_due_us_ = 0;
}

std::string WordCall::value(const std::string &key, const std::string &fallback) const {
  return words_->value(key, fallback);
}

int64_t WordCall::value_int(const std::string &key, int64_t fallback) const {
  if (auto bus = dev_->bus()) return bus->value_int(key, fallback);
  return words_->scenario_.get_int(key, fallback);
}

bool WordCall::value_bool(const std::string &key, bool fallback) const {
  // A throwaway Scenario lends its bool parsing to text that may come from the bus.
  Scenario s;
  s.set("v", value(key, ""));
  return s.get_bool("v", fallback);
}

// -------------------------------------------------------------- CommandWords

CommandWords::CommandWords(SimDevice &dev, const Scenario &scenario) : dev_(&dev), scenario_(scenario) {}

std::string CommandWords::value(const std::string &key, const std::string &fallback) const {
  if (auto bus = dev_->bus()) return bus->value(key, fallback);
  return scenario_.get(key, fallback);
}

void CommandWords::set_unknown_mode(UnknownMode mode) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  has_mode_ = true;
  mode_ = mode;
}

CommandWords::UnknownMode CommandWords::unknown_mode() const {
  // Called with the lock held. A mode set by hand wins for good; otherwise the scenario is read
  // afresh each time, and unrecognised text means Pass.
  if (has_mode_) return mode_;
  std::string m = value("words.unknown", "pass");
  if (m == "drop") return UnknownMode::Drop;
  if (m == "resync") return UnknownMode::Resync;
  if (m == "reply") return UnknownMode::Reply;
  return UnknownMode::Pass;
}

std::vector<WordRecord> CommandWords::transcript() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return transcript_;
}

void CommandWords::clear_transcript() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Keep the record of a call in progress so its arguments still land.
  if (call_ && !transcript_.empty()) {
    // Copied first because assign() must not be given a reference into the vector it overwrites.
    WordRecord current = transcript_.back();
    transcript_.assign(1, current);
  } else {
    transcript_.clear();
  }
}

std::vector<std::string> CommandWords::word_list() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto &r : transcript_) out.push_back(r.word);
  return out;
}

size_t CommandWords::buffered() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return input_.size();
}

bool CommandWords::on_bulk_out(SimDevice &dev, int, uint8_t, const std::vector<uint8_t> &data) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A transfer can be declined just while no word or argument is under way; after that its bytes
  // belong to the stream. Refusing comes before anything is stored, so the other handlers get the
  // transfer whole.
  if (!call_ && input_.empty() && !data.empty() && unknown_mode() == UnknownMode::Pass) {
    if (data.size() < 4) {
      // "CO" may be the start of "COPT", so it is kept until the rest arrives.
      if (!is_word_prefix(dev.kind(), std::string(data.begin(), data.end()))) return false;
    } else {
      std::string word(data.begin(), data.begin() + 4);
      int layer = 0;
      Entry e;
      if (!find_entry(dev.kind(), word, kTopLayer, &layer, &e)) return false;
    }
  }
  input_.insert(input_.end(), data.begin(), data.end());
  process(dev);
  return true;
}

void CommandWords::on_detach(SimDevice &) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  input_.clear();
  call_.reset();
  // Invalidates delayed answers as stop_replies() does. The transcript and per-device state
  // survive a detach.
  ++reply_epoch_;
  reply_due_us_ = 0;
}

void CommandWords::start_word(SimDevice &dev, const std::string &word) {
  int layer = 0;
  Entry e;
  // The registry was unlocked since process() found the word. If it was removed meanwhile, e stays
  // empty and the call ends without running a handler.
  find_entry(dev.kind(), word, kTopLayer, &layer, &e);
  call_ = std::make_unique<WordCall>();
  call_->dev_ = &dev;
  call_->words_ = this;
  call_->word_ = word;
  call_->layer_ = layer;
  call_->need(e.arg_bytes, e.fn);
  transcript_.push_back(WordRecord{word, {}, true});
  if (transcript_.size() > kTranscriptLimit) transcript_.erase(transcript_.begin());
}

void CommandWords::process(SimDevice &dev) {
  for (;;) {
    if (call_) {
      WordCall &c = *call_;
      if (c.waiting_ && c.args_.size() < c.need_) {
        // Take no more than the call asked for: with 60 of 302 bytes gathered and 512 buffered,
        // 242 are taken and 270 stay for the next words.
        size_t take = std::min(c.need_ - c.args_.size(), input_.size());
        c.args_.insert(c.args_.end(), input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(take));
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(take));
        if (c.args_.size() < c.need_) return;
      }
      if (c.waiting_) {
        // Cleared before the handler runs, so finding it set afterwards means that the handler
        // asked for another step.
        c.waiting_ = false;
        // Moved out because need() inside the handler assigns next_, which would destroy the
        // function while it runs.
        WordFn fn = std::move(c.next_);
        c.next_ = nullptr;
        if (fn) fn(c);
        if (!call_) continue;  // detached inside the handler
      }
      if (!call_->waiting_) {
        // The last record belongs to this call, as new words are recognised only when call_ is
        // null.
        if (!transcript_.empty()) transcript_.back().args = call_->args_;
        call_.reset();
      }
      continue;
    }
    if (input_.size() < 4) return;
    std::string word(input_.begin(), input_.begin() + 4);
    int layer = 0;
    Entry e;
    if (find_entry(dev.kind(), word, kTopLayer, &layer, &e)) {
      input_.erase(input_.begin(), input_.begin() + 4);
      start_word(dev, word);
      continue;
    }
    UnknownMode mode = unknown_mode();
    if (mode == UnknownMode::Resync) {
      // With "xCOPT" buffered, "xCOP" is unknown, the "x" goes and "COPT" matches next. Skipped
      // bytes leave no transcript record.
      input_.erase(input_.begin());
      continue;
    }
    input_.erase(input_.begin(), input_.begin() + 4);
    transcript_.push_back(WordRecord{word, {}, false});
    if (transcript_.size() > kTranscriptLimit) transcript_.erase(transcript_.begin());
    if (mode == UnknownMode::Reply) {
      std::string r = value("words.unknown_reply", "NAK!");
      schedule_reply(0, std::vector<uint8_t>(r.begin(), r.end()));
    }
  }
}

void CommandWords::schedule_reply(uint64_t delay_ms, std::vector<uint8_t> bytes) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto bus = dev_->bus();
  if (!bus) {
    // Without a bus there is no clock, so the delay is ignored.
    dev_->queue_in(0x81, bytes);
    return;
  }
  const std::shared_ptr<platform::Clock> &clock = bus->clock();
  uint64_t now = clock->now_us();
  // At 1000 us, a 50 ms answer is due at 51000; a following one with no delay is also due at
  // 51000, and one 10 ms later at 61000.
  uint64_t due = std::max(now, reply_due_us_) + delay_ms * 1000;
  reply_due_us_ = due;
  // Queue directly only if no timer is outstanding, or this answer could overtake an earlier one.
  if (due <= now && replies_pending_ == 0) {
    dev_->queue_in(0x81, bytes);
    return;
  }
  ++replies_pending_;
  // Weak references keep a waiting timer from prolonging the life of the interpreter or device.
  std::weak_ptr<CommandWords> self = weak_from_this();
  std::weak_ptr<SimDevice> weak_dev = dev_->weak_from_this();
  uint64_t epoch = reply_epoch_;
  clock->schedule_at_us(due, [self, weak_dev, epoch, bytes = std::move(bytes)] {
    auto me = self.lock();
    auto dev = weak_dev.lock();
    if (!me || !dev) return;
    bool send;
    {
      std::lock_guard<std::recursive_mutex> l(me->mutex_);
      // Counted down for dropped answers too, or later ones could not be queued directly again.
      if (me->replies_pending_ > 0) --me->replies_pending_;
      send = epoch == me->reply_epoch_;
    }
    if (send && dev->attached()) dev->queue_in(0x81, bytes);
  });
}

namespace {
void add_command_words(SimDevice &dev, const Scenario &scenario) {
  // A kind without words at this moment gets no interpreter, and its transfers go to the other
  // handlers.
  if (has_command_words(dev.kind())) dev.add_handler(std::make_shared<CommandWords>(dev, scenario));
}
}  // namespace

TOUCHSIM_PERSONALITY(command_words, add_command_words);

}  // namespace sim
