// The read-ahead's workers read the file without its lock: while a worker's
// read is held back, the reader still takes and hands back records, a
// restart abandons the walk under way, and destroying the read-ahead stops a
// walk through a long run of raw items after the item being read. The
// workers' reads go through the read-ahead's read function, which these
// tests hold back and watch; every wait has a watchdog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/recorded_frames.h"
#include "tests/support/temp_file.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "touchctl/streams/qvdata_scan_ic_read_ahead.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// How long a test waits for something that should come at once.
constexpr auto kWatchdog = 10s;
// How long a held read waits at most, so that a failed test still ends.
constexpr auto kHoldLimit = 60s;
// A worker looks for records with reads of this size (frame header,
// compression byte, stream length); a record is read whole to decode it.
constexpr size_t kItemHeadRead = 28;

// The workers' file reads: each is noted, and the item-head reads at offsets
// in [hold_from, hold_to) wait until the test lets them go, one at a time.
class Reads {
 public:
  void hold(uint64_t from, uint64_t to) {
    std::lock_guard<std::mutex> lock(m_);
    hold_from_ = from;
    hold_to_ = to;
  }

  static size_t read(void *user, int fd, uint64_t offset, uint8_t *buffer, size_t size) {
    auto *self = static_cast<Reads *>(user);
    {
      std::unique_lock<std::mutex> lock(self->m_);
      self->seen_.emplace_back(offset, size);
      self->changed_.notify_all();
      if (size == kItemHeadRead && offset >= self->hold_from_ && offset < self->hold_to_ && !self->open_) {
        self->held_++;
        self->changed_.notify_all();
        self->changed_.wait_for(lock, kHoldLimit, [self] { return self->open_ || self->passes_ > 0; });
        if (self->passes_ > 0) self->passes_--;
        self->held_--;
        self->changed_.notify_all();
      }
    }
    const ssize_t n = pread(fd, buffer, size, (off_t)offset);
    return n > 0 ? (size_t)n : 0;
  }

  // Waits until a read is held back (true) or `done` was noted (false), at
  // most the watchdog.
  bool wait_held_or_done() {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait_for(lock, kWatchdog, [this] { return held_ > passes_ || done_; });
    return held_ > passes_ && !done_;
  }
  bool wait_held() { return wait_held_or_done(); }

  // Waits until a read of size bytes at offset began.
  bool wait_seen(uint64_t offset, size_t size) { return wait_seen_one_of({{offset, size}}); }

  // Waits until one of the reads (offset, size) began.
  bool wait_seen_one_of(const std::vector<std::pair<uint64_t, size_t>> &reads) {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, kWatchdog, [&] {
      for (const auto &r : seen_) {
        for (const auto &want : reads) {
          if (r == want) return true;
        }
      }
      return false;
    });
  }

  void let_one_go() {
    std::lock_guard<std::mutex> lock(m_);
    passes_++;
    changed_.notify_all();
  }
  void let_all_go() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    changed_.notify_all();
  }
  void note_done() {
    std::lock_guard<std::mutex> lock(m_);
    done_ = true;
    changed_.notify_all();
  }

  std::vector<std::pair<uint64_t, size_t>> seen() {
    std::lock_guard<std::mutex> lock(m_);
    return seen_;
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<std::pair<uint64_t, size_t>> seen_;
  uint64_t hold_from_ = UINT64_MAX;
  uint64_t hold_to_ = UINT64_MAX;
  int held_ = 0;
  int passes_ = 0;
  bool open_ = false;
  bool done_ = false;
};

// One item of the file: a raw frame of 150 bytes, or a record of a frame of
// 600 samples (stored or compressed, as the compressor chose).
struct Item {
  uint64_t offset = 0;
  Bytes bytes;
  int frame = -1;  // the record's frame, else -1

  bool compressed() const { return frame >= 0 && bytes[SCAN_IC_FRAME_HEADER_SIZE] == COMPRESSION_VERSION; }
  uint32_t payload_size() const { return bytes[25] | (bytes[26] << 8) | (bytes[27] << 16); }
};

// Waits, at most the watchdog, until the thread `tid` (0: not yet known) of
// this process sleeps (on a join, a lock or a condition) or has ended.
bool WaitAsleepOrGone(const std::atomic<pid_t> &tid) {
  const auto limit = std::chrono::steady_clock::now() + kWatchdog;
  while (std::chrono::steady_clock::now() < limit) {
    if (const pid_t id = tid.load(); id != 0) {
      std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
      std::string text;
      if (!std::getline(stat, text)) return true;
      // The state follows the command name, which ends at the last ")".
      const size_t name_end = text.rfind(')');
      if (name_end != std::string::npos && name_end + 2 < text.size() &&
          (text[name_end + 2] == 'S' || text[name_end + 2] == 'D'))
        return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

class ReadAheadLock : public ::testing::TestWithParam<int> {
 protected:
  ~ReadAheadLock() override {
    if (compressor_) qvdata_scan_ic_compressor_destroy(compressor_);
  }

  void add_raw(int count) {
    std::vector<uint16_t> samples(63);
    for (int k = 0; k < count; k++) {
      for (size_t i = 0; i < samples.size(); i++) samples[i] = (uint16_t)(2000 + i * 7 + k % 5);
      add(raw_scan_frame(samples, 2, 0, (uint32_t)items_.size()), -1);
    }
  }

  // Frames of one kind, each coded against the one before.
  void add_records(int count) {
    std::vector<uint16_t> samples(600);
    for (int k = 0; k < count; k++) {
      for (size_t i = 0; i < samples.size(); i++) samples[i] = (uint16_t)(3000 + (i * 37) % 700 + rng_() % 7);
      frames_.push_back(raw_scan_frame(samples, 2, 0, (uint32_t)items_.size()));
      const uint8_t *record = nullptr;
      const uint32_t n = qvdata_scan_ic_compressor_encode(compressor_, frames_.back().data(), 1, &record);
      add(Bytes(record, record + n), (int)frames_.size() - 1);
    }
  }

  void add(Bytes bytes, int frame) {
    Item item;
    item.offset = end_;
    item.bytes = std::move(bytes);
    item.frame = frame;
    end_ += item.bytes.size();
    items_.push_back(std::move(item));
  }

  // Writes the items into the file and starts the read-ahead on it.
  void start(int workers) {
    Bytes all;
    for (const Item &item : items_) all.insert(all.end(), item.bytes.begin(), item.bytes.end());
    file_ = std::make_unique<TempFile>(all);
    ra_ = qvdata_scan_ic_read_ahead_create_reading(file_->fd(), 0, workers, Reads::read, &reads_);
  }

  // The compressed records from the item at `from` on.
  std::vector<const Item *> records_from(size_t from) const {
    std::vector<const Item *> out;
    for (size_t k = from; k < items_.size(); k++) {
      if (items_[k].compressed()) out.push_back(&items_[k]);
    }
    return out;
  }

  const qvdata_scan_ic_differences_t *take(const Item &record) {
    return qvdata_scan_ic_read_ahead_take(ra_, record.offset, record.bytes.data(),
                                          record.bytes.data() + QVDATA_SCAN_IC_RECORD_HEADER_SIZE,
                                          record.payload_size());
  }

  // Waits until a worker read the record to decode it; then takes it, which
  // must give differences that rebuild the record's frame.
  void expect_taken_ahead(const Item &record) {
    ASSERT_TRUE(reads_.wait_seen(record.offset, record.bytes.size()))
        << "no worker read the record at " << record.offset;
    const qvdata_scan_ic_differences_t *d = take(record);
    ASSERT_NE(d, nullptr) << "the record at " << record.offset;
    const Bytes &frame = frames_[record.frame];
    const Bytes reference = record.frame > 0 ? frames_[record.frame - 1] : Bytes(frame.size(), 0);
    Bytes rebuilt(frame.size(), 0);
    memcpy(rebuilt.data(), frame.data(), SCAN_IC_FRAME_HEADER_SIZE);
    EXPECT_TRUE(qvdata_scan_ic_differences_apply(d, reference.data(), rebuilt.data()));
    EXPECT_EQ(rebuilt, frame) << "the record at " << record.offset;
    qvdata_scan_ic_read_ahead_release(ra_);
  }

  void destroy() {
    qvdata_scan_ic_read_ahead_destroy(ra_);
    ra_ = nullptr;
  }

  void TearDown() override {
    reads_.let_all_go();
    if (ra_) destroy();
  }

  std::mt19937 rng_{5};
  qvdata_scan_ic_compressor_t *compressor_ = qvdata_scan_ic_compressor_create();
  std::vector<Bytes> frames_;
  std::vector<Item> items_;
  uint64_t end_ = 0;
  Reads reads_;
  std::unique_ptr<TempFile> file_;
  qvdata_scan_ic_read_ahead_t *ra_ = nullptr;
};

// The reader reaches a record the workers have not found yet, while a worker
// is held in a read on its way there: the reader's take gets the lock at
// once and restarts the workers after the record; the walk under way is
// abandoned after the item being read, and the workers find and decode the
// records after the reader's.
TEST_P(ReadAheadLock, TakeRestartsWhileAWorkerReads) {
  add_raw(50);
  add_records(8);
  const size_t held = 10;
  reads_.hold(items_[held].offset, items_[held].offset + 1);
  start(GetParam());
  ASSERT_TRUE(reads_.wait_held());

  const std::vector<const Item *> records = records_from(0);
  ASSERT_GE(records.size(), 5u);
  const Item &passed = *records[2];
  auto taking = std::async(std::launch::async, [&] { return take(passed); });
  const bool returned = taking.wait_for(kWatchdog) == std::future_status::ready;
  EXPECT_TRUE(returned) << "take waited for a worker's file read";
  reads_.let_all_go();
  const qvdata_scan_ic_differences_t *d = taking.get();
  EXPECT_EQ(d, nullptr) << "no worker had got there";
  if (d) qvdata_scan_ic_read_ahead_release(ra_);

  for (size_t k = 3; k < records.size(); k++) expect_taken_ahead(*records[k]);

  // After the held read, the workers read only from the item after the
  // reader's record on.
  const auto seen = reads_.seen();
  size_t k = 0;
  while (k < seen.size() && seen[k].first != items_[held].offset) k++;
  ASSERT_LT(k, seen.size());
  size_t abandoned = 0;
  for (k++; k < seen.size(); k++) abandoned += seen[k].first < passed.offset + passed.bytes.size() ? 1 : 0;
  EXPECT_EQ(abandoned, 0u) << "reads that went on with the abandoned walk";
}

// Destroying the read-ahead while a worker walks through 2,000 raw items:
// the worker stops after the item it is reading, wherever the walk is. The
// test lets the held reads go one at a time until destroy returns.
TEST_P(ReadAheadLock, DestroyStopsAWalkThroughRawItems) {
  add_raw(2000);
  const size_t held = 10;
  reads_.hold(items_[held].offset, end_);
  start(GetParam());
  ASSERT_TRUE(reads_.wait_held());

  std::atomic<pid_t> destroyer{0};
  std::thread destroying([this, &destroyer] {
    destroyer = gettid();
    destroy();
    reads_.note_done();
  });
  // The reads are let go once destroy waits for the workers, its stop
  // request made: a destroying thread that the system has not run yet
  // would otherwise let a busy machine's walk reach the end.
  EXPECT_TRUE(WaitAsleepOrGone(destroyer)) << "destroy never came to wait for the workers";
  size_t passes = 0;
  while (reads_.wait_held_or_done()) {
    reads_.let_one_go();
    passes++;
  }
  reads_.let_all_go();
  destroying.join();
  EXPECT_LT(passes, items_.size() - held) << "destroy waited until the walk reached the end of the file";
}

// Records behind runs of raw items and stored records are found and decoded
// ahead, and taken in stream order.
TEST_P(ReadAheadLock, RecordsBehindRawRunsAreTakenInOrder) {
  add_raw(40);
  add_records(4);
  add_raw(300);
  add_records(4);
  add_raw(1);
  add_records(3);
  start(GetParam());
  const std::vector<const Item *> records = records_from(0);
  ASSERT_GE(records.size(), 9u);
  for (const Item *record : records) expect_taken_ahead(*record);
}

// The file ends inside a record declaring a 4 MiB frame: no worker reads
// (or makes room for) the length it declares, the reader refuses it.
TEST_P(ReadAheadLock, ARecordLongerThanTheFileIsNotReadAhead) {
  add_records(3);
  Item &last = items_.back();
  ASSERT_TRUE(last.compressed());
  const uint32_t fsize = QVDATA_SCAN_IC_MAX_FRAME_SIZE;
  const uint32_t payload = fsize - 4;
  for (int k = 0; k < 3; k++) {
    last.bytes[4 + k] = (uint8_t)(fsize >> (8 * k));
    last.bytes[25 + k] = (uint8_t)(payload >> (8 * k));
  }
  last.bytes.resize(QVDATA_SCAN_IC_RECORD_HEADER_SIZE + 64);
  end_ = last.offset + last.bytes.size();
  start(GetParam());
  for (size_t k = 0; k + 1 < items_.size(); k++) {
    if (items_[k].compressed()) expect_taken_ahead(items_[k]);
  }
  const uint64_t declared_end = last.offset + QVDATA_SCAN_IC_RECORD_HEADER_SIZE + payload;
  const auto whole = std::make_pair(last.offset, (size_t)(declared_end - last.offset));
  const auto last_byte = std::make_pair(declared_end - 1, (size_t)1);
  ASSERT_TRUE(reads_.wait_seen_one_of({whole, last_byte})) << "no worker tried the record";
  for (const auto &read : reads_.seen()) EXPECT_NE(read, whole) << "the worker read the whole declared record";
}

INSTANTIATE_TEST_SUITE_P(Workers, ReadAheadLock, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "workers"; });

}  // namespace
