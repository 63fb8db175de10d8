/*
 * Keeps the list of attached devices, the bytes waiting on their bulk IN endpoints, the scenario
 * values and the transfer log. A device is built first, then attached, which gives it a path and a
 * link to the bus before its handlers hear of it; detaching runs the same way in reverse. Delayed
 * steps go through the clock and come back into the same attach and detach calls. The bus lock
 * guards the lists and values, each device's pipe lock its queues and attached flag, and its
 * handler lock the handler calls, which run with the other two released.
 */
#include "sim/sim_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

const char *kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Normal: return "normal";
    case DeviceKind::BootLoader: return "bootloader";
    case DeviceKind::Bridge: return "bridge";
    case DeviceKind::Controller: return "controller";
    default: return "custom";
  }
}

const char *log_kind_name(LogEntry::Kind kind) {
  // Indexed directly by LogEntry::Kind, so the order must follow that enum and a new kind needs
  // its name at the same position.
  static const char *names[] = {"attach",   "detach",  "open",       "open-refused",    "close",
                                "bulk-out", "bulk-in", "control-in", "control-out",     "hid-get-feature",
                                "hid-set-feature"};
  return names[kind];
}

// ------------------------------------------------------------------ device

SimDevice::SimDevice(DeviceKind kind, usb::DeviceInfo info, std::string product_utf8, bool has_strings)
    : kind_(kind), info_(std::move(info)) {
  // The host sees the product string as a USB string descriptor would carry it.
  std::vector<uint8_t> descriptor = usb::string_descriptor_from_utf8(product_utf8);
  info_.product = has_strings ? usb::product_string_from_descriptor(descriptor.data(), descriptor.size())
                              : std::string();
}

bool SimDevice::attached() const {
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  return attached_;
}

void SimDevice::add_handler(std::shared_ptr<DeviceHandler> handler) {
  std::lock_guard<std::recursive_mutex> lock(handler_mutex_);
  handlers_.push_back(std::move(handler));
}

void InQueue::push(std::vector<uint8_t> bytes) {
  // Without this, an empty piece could sit in pieces_ while size_ is 0.
  if (bytes.empty()) return;
  size_ += bytes.size();
  pieces_.push_back(std::move(bytes));
}

// Example: with pieces of 5 and 3 bytes queued, a pop of 6 takes the whole first piece and 1 byte
// of the second, leaving front_read_ at 1 and size_ at 2. The next pop continues from there.
size_t InQueue::pop(uint8_t *out, size_t length) {
  size_t moved = 0;
  while (moved < length && !pieces_.empty()) {
    const std::vector<uint8_t> &piece = pieces_.front();
    const size_t n = std::min(length - moved, piece.size() - front_read_);
    memcpy(out + moved, piece.data() + front_read_, n);
    moved += n;
    front_read_ += n;
    if (front_read_ == piece.size()) {
      pieces_.pop_front();
      front_read_ = 0;
    }
  }
  size_ -= moved;
  return moved;
}

void SimDevice::queue_in(uint8_t endpoint, const uint8_t *data, size_t length) {
  {
    std::lock_guard<std::mutex> lock(pipe_mutex_);
    // The direction bit is forced on, so endpoints 0x01 and 0x81 reach the same queue.
    in_queues_[endpoint | 0x80].push(std::vector<uint8_t>(data, data + length));
  }
  pipe_cv_.notify_all();
}

size_t SimDevice::queued_in(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  auto it = in_queues_.find(endpoint | 0x80);
  return it == in_queues_.end() ? 0 : it->second.size();
}

// Drops queued bytes only; a source set on the endpoint stays and can fill the queue again.
void SimDevice::clear_in(uint8_t endpoint) {
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  in_queues_.erase(endpoint | 0x80);
}

SimDevice::InSource SimDevice::in_source(uint8_t endpoint) const {
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  auto it = in_sources_.find(endpoint | 0x80);
  return it == in_sources_.end() ? InSource() : it->second;
}

void SimDevice::set_in_source(uint8_t endpoint, InSource source) {
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  if (source) in_sources_[endpoint | 0x80] = std::move(source);
  else in_sources_.erase(endpoint | 0x80);
}

// The empty locked block closes a gap: a reader that has just found nothing still holds the pipe
// lock until it waits, so the notification cannot fall between its check and its wait and get
// lost.
void SimDevice::wake_in() {
  { std::lock_guard<std::mutex> lock(pipe_mutex_); }
  pipe_cv_.notify_all();
}

bool SimDevice::has_in_locked(uint8_t endpoint) {
  // The endpoint is used as it stands, so the caller must pass it with the 0x80 bit set.
  InQueue &q = in_queues_[endpoint];
  if (!q.empty()) return true;
  auto it = in_sources_.find(endpoint);
  if (it == in_sources_.end() || !it->second) return false;
  q.push(it->second());
  return !q.empty();
}

bool SimDevice::is_open(int interface) const {
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  return open_interfaces_.count(interface) != 0;
}

// --------------------------------------------------------------------- bus

SimBus::SimBus(const Scenario &scenario) : clock_(platform::clock_get()), scenario_(scenario) {}

// The constructor is private, which rules out make_shared; the object must still be owned by a
// shared_ptr because weak_from_this() is used later.
std::shared_ptr<SimBus> SimBus::create(const Scenario &scenario) {
  return std::shared_ptr<SimBus>(new SimBus(scenario));
}

SimBus::~SimBus() {
  for (uint64_t id : scheduled_) clock_->cancel(id);
  // Devices may outlive the bus through other owners, so they are marked as gone and their waiting
  // reads woken. No handler is called and nothing is logged here.
  for (auto &dev : devices_) {
    std::lock_guard<std::mutex> lock(dev->pipe_mutex_);
    dev->attached_ = false;
    dev->pipe_cv_.notify_all();
  }
}

void SimBus::start() {
  std::string start = value("start", "normal");
  DeviceKind kind;
  if (start == "none") return;
  if (start == "bootloader") kind = DeviceKind::BootLoader;
  else if (start == "bridge") kind = DeviceKind::Bridge;
  else if (start == "controller") kind = DeviceKind::Controller;
  else kind = DeviceKind::Normal;
  int64_t delay = value_int("start_after_ms", 0);
  // Built before the delay, so scenario values changed while it runs do not alter this device.
  std::shared_ptr<SimDevice> dev = make_device(kind, scenario());
  if (delay > 0) attach_after_ms(static_cast<uint64_t>(delay), dev);
  else attach(dev);
}

void SimBus::attach(std::shared_ptr<SimDevice> dev) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    char path[32];
    snprintf(path, sizeof path, "sim:%llu", static_cast<unsigned long long>(next_path_++));
    dev->info_.path = path;
    dev->bus_ = weak_from_this();
    devices_.push_back(dev);
  }
  {
    std::lock_guard<std::mutex> lock(dev->pipe_mutex_);
    dev->attached_ = true;
  }
  LogEntry e{LogEntry::Attach};
  e.product_id = dev->info_.product_id;
  add_log(e);
  // The bus lock is already released, so a handler may call back into the bus. The log entry comes
  // first, ahead of anything the handlers log.
  std::lock_guard<std::recursive_mutex> lock(dev->handler_mutex_);
  for (auto &h : dev->handlers_) h->on_attach(*dev);
}

void SimBus::run_after_ms(uint64_t delay_ms, std::function<void(SimBus &)> action) {
  std::weak_ptr<SimBus> weak = weak_from_this();
  // The callback needs its own id, which is known only once scheduling returns, hence the shared
  // cell. Holding the lock until the insert makes a callback firing early on another thread wait
  // at its erase until the id is stored.
  auto id = std::make_shared<uint64_t>(0);
  std::lock_guard<std::mutex> lock(mutex_);
  *id = clock_->schedule_in_ms(delay_ms, [weak, action = std::move(action), id] {
    if (auto bus = weak.lock()) {
      {
        std::lock_guard<std::mutex> l(bus->mutex_);
        bus->scheduled_.erase(*id);
      }
      action(*bus);
    }
  });
  scheduled_.insert(*id);
}

void SimBus::attach_after_ms(uint64_t delay_ms, std::shared_ptr<SimDevice> dev) {
  run_after_ms(delay_ms, [dev](SimBus &bus) { bus.attach(dev); });
}

void SimBus::detach(const std::shared_ptr<SimDevice> &dev) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(devices_.begin(), devices_.end(), dev);
    // A device not on the list is ignored, so a repeated detach neither logs nor calls the
    // handlers twice.
    if (it == devices_.end()) return;
    devices_.erase(it);
  }
  {
    std::lock_guard<std::mutex> lock(dev->pipe_mutex_);
    dev->attached_ = false;
    dev->in_queues_.clear();
  }
  dev->pipe_cv_.notify_all();
  LogEntry e{LogEntry::Detach};
  e.product_id = dev->info_.product_id;
  add_log(e);
  std::lock_guard<std::recursive_mutex> lock(dev->handler_mutex_);
  for (auto &h : dev->handlers_) h->on_detach(*dev);
}

void SimBus::detach_after_ms(uint64_t delay_ms, std::shared_ptr<SimDevice> dev) {
  run_after_ms(delay_ms, [dev](SimBus &bus) { bus.detach(dev); });
}

std::shared_ptr<SimDevice> SimBus::reenumerate(const std::shared_ptr<SimDevice> &dev, uint64_t delay_ms,
                                               DeviceKind next) {
  // Detaching comes first so that values the handlers store in on_detach are seen when the new
  // device is made. With a delay, the returned device is not attached yet.
  detach(dev);
  std::shared_ptr<SimDevice> fresh = make_device(next, scenario());
  if (delay_ms == 0) attach(fresh);
  else attach_after_ms(delay_ms, fresh);
  return fresh;
}

void SimBus::clear() {
  std::vector<std::shared_ptr<SimDevice>> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t id : scheduled_) clock_->cancel(id);
    scheduled_.clear();
    // Works on a copy because detach takes the bus lock itself and erases from devices_.
    all = devices_;
  }
  for (auto &d : all) detach(d);
}

std::vector<std::shared_ptr<SimDevice>> SimBus::devices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return devices_;
}

std::shared_ptr<SimDevice> SimBus::find(uint16_t product_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &d : devices_)
    if (d->info_.product_id == product_id) return d;
  return nullptr;
}

Scenario SimBus::scenario() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scenario_;
}

std::string SimBus::value(const std::string &key, const std::string &fallback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scenario_.get(key, fallback);
}

int64_t SimBus::value_int(const std::string &key, int64_t fallback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scenario_.get_int(key, fallback);
}

void SimBus::set_value(const std::string &key, const std::string &value) {
  std::lock_guard<std::mutex> lock(mutex_);
  scenario_.set(key, value);
}

std::vector<LogEntry> SimBus::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<LogEntry>(log_.begin(), log_.end());
}

void SimBus::clear_log() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

void SimBus::set_log_limit(size_t entries) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A limit of 0 empties the log here and makes add_log discard later entries.
  log_limit_ = entries;
  while (log_.size() > log_limit_) log_.pop_front();
}

bool SimBus::keeps_log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_limit_ != 0;
}

void SimBus::add_log(LogEntry entry) {
  entry.time_us = clock_->now_us();
  std::lock_guard<std::mutex> lock(mutex_);
  if (log_limit_ == 0) return;
  log_.push_back(std::move(entry));
  while (log_.size() > log_limit_) log_.pop_front();
}

}  // namespace sim
