#include "touchctl/streams/qvdata_scan_ic_read_ahead.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "touchctl/streams/qvdata.h"
#include "base/qvendian.h"
#include "base/qvlog.h"

namespace {

constexpr uint32_t kReadAheadMagic = 0x52414844;  // "RAHD"
// Records decoded or waiting ahead of the reader, per worker.
constexpr size_t kRecordsPerWorker = 3;
// A job's record bytes kept between records whatever the next one needs.
constexpr size_t kKeptRecordBytes = (size_t)1 << 20;

// Reads up to size bytes at offset; the number read (short only at the end
// of the file or on an error).
size_t read_at(void *, int fd, uint64_t offset, uint8_t *buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buffer + done, size - done, (off_t)(offset + done));
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

struct Job {
  enum State { kFound, kDecoding, kDecoded, kUnread };
  uint64_t offset = 0;
  uint32_t payload_size = 0;
  State state = kFound;
  std::vector<uint8_t> bytes;  // the record, then 4 zero bytes after the stream
  std::unique_ptr<qvdata_scan_ic_differences_t, void (*)(qvdata_scan_ic_differences_t *)> differences{
      qvdata_scan_ic_differences_create(), qvdata_scan_ic_differences_destroy};
};

// Where a walk through the items ended.
struct Walk {
  enum End {
    kRecord,   // at the compressed record at offset, of payload_size stream bytes
    kStopped,  // at an item the workers cannot follow (or the end of the file)
    kLeft,     // the read-ahead was stopped or restarted meanwhile
  };
  End end = kLeft;
  uint64_t offset = 0;
  uint32_t payload_size = 0;
};

}  // namespace

struct qvdata_scan_ic_read_ahead {
  uint32_t magic = kReadAheadMagic;
  int fd = -1;
  qvdata_scan_ic_read_ahead_read_fn read_fn = read_at;
  void *read_user = nullptr;
  size_t window = 0;
  std::mutex mutex;
  std::condition_variable work;     // workers: a record to decode, room to look further, the walk free
  std::condition_variable decoded;  // reader: a record decoded
  std::deque<std::unique_ptr<Job>> jobs;  // in stream order
  std::vector<std::unique_ptr<Job>> spare;
  std::unique_ptr<Job> taken;
  uint64_t scan_offset = 0;  // the next item the workers have not looked at
  bool scan_stopped = false;
  bool scanning = false;  // a worker walks from scan_offset: one at a time, so records queue in stream order
  // Read by a walking worker without the mutex, between items; written with
  // the mutex held. Each restart counts one up: a walk begun before it is
  // left, and what it found is dropped.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> generation{0};
  std::vector<std::thread> threads;

  // Looks at the items from offset on until a compressed record is found or
  // an item the workers cannot follow stops the scan. Called without the
  // mutex: a run of raw or stored items may be long (a recording of raw
  // frames holds nothing else), and the reader and destroy must not wait for
  // it. Stop and restarts are looked at between items for the same reason.
  Walk walk(uint64_t offset, uint64_t walk_generation) {
    Walk w;
    for (;;) {
      if (stop.load() || generation.load() != walk_generation) return w;
      uint8_t hdr[28];
      const size_t got = read_fn(read_user, fd, offset, hdr, sizeof hdr);
      const uint32_t fsize = got >= SCAN_IC_FRAME_HEADER_SIZE ? qvdata_scan_ic_compression_fsize(hdr) : 0;
      if (fsize < SCAN_IC_FRAME_HEADER_SIZE || fsize > QVDATA_SCAN_IC_MAX_FRAME_SIZE) {
        w.end = Walk::kStopped;
        return w;
      }
      const bool record = (qvdata_scan_ic_compression_flags(hdr) & QVDATA_SCAN_IC_RECORD_FLAG) != 0 &&
                          !qvdata_scan_ic_compression_is_raw_type(hdr);
      if (!record) {
        offset += fsize;
        continue;
      }
      if (got < sizeof hdr) {
        w.end = Walk::kStopped;
        return w;
      }
      const uint8_t version = hdr[SCAN_IC_FRAME_HEADER_SIZE];
      if (version & 0x80) {
        offset += (uint64_t)fsize + 1;
        continue;
      }
      const uint32_t payload_size = qv_le24(hdr + 25);
      if (version != COMPRESSION_VERSION || payload_size > fsize - 4) {
        w.end = Walk::kStopped;
        return w;
      }
      w.end = Walk::kRecord;
      w.offset = offset;
      w.payload_size = payload_size;
      return w;
    }
  }

  // Walks from scan_offset without the mutex (held on entry and on return)
  // and queues what the walk found, unless a restart came meanwhile.
  void scan(std::unique_lock<std::mutex> &lock) {
    scanning = true;
    const uint64_t from = scan_offset;
    const uint64_t walk_generation = generation.load();
    lock.unlock();
    const Walk w = walk(from, walk_generation);
    lock.lock();
    scanning = false;
    if (stop.load() || generation.load() != walk_generation) return;  // the worker loop starts again
    if (w.end == Walk::kStopped) {
      scan_stopped = true;
      return;
    }
    if (w.end != Walk::kRecord) return;
    std::unique_ptr<Job> job;
    if (spare.empty()) {
      job = std::make_unique<Job>();
    } else {
      job = std::move(spare.back());
      spare.pop_back();
    }
    job->offset = w.offset;
    job->payload_size = w.payload_size;
    job->state = Job::kFound;
    jobs.push_back(std::move(job));
    scan_offset = w.offset + QVDATA_SCAN_IC_RECORD_HEADER_SIZE + (uint64_t)w.payload_size;
    // This worker decodes the record; another, waiting while this one walked,
    // may look further meanwhile.
    if (jobs.size() < window) work.notify_one();
  }

  // Reads and decodes one record, without the mutex; returns the job's next
  // state, which the caller sets under the mutex.
  Job::State decode(Job *job) {
    const size_t length = QVDATA_SCAN_IC_RECORD_HEADER_SIZE + (size_t)job->payload_size;
    // A long record the file cannot hold is the reader's to refuse: its last
    // byte is looked for before anything is sized for the length it declares.
    uint8_t last = 0;
    if (length > kKeptRecordBytes && read_fn(read_user, fd, job->offset + length - 1, &last, 1) != 1) {
      return Job::kUnread;
    }
    // A spare job keeps its bytes for the next record, not far more than it.
    if (job->bytes.capacity() > kKeptRecordBytes && job->bytes.capacity() > 4 * (length + 4)) {
      std::vector<uint8_t>().swap(job->bytes);
    }
    job->bytes.resize(length + 4);
    memset(job->bytes.data() + length, 0, 4);
    if (read_fn(read_user, fd, job->offset, job->bytes.data(), length) != length) return Job::kUnread;
    const uint8_t *head = job->bytes.data();
    const uint32_t fsize = qvdata_scan_ic_compression_fsize(head);
    // The bytes were read anew: the header must still describe the record found.
    if (fsize < SCAN_IC_FRAME_HEADER_SIZE + 4 || qv_le24(head + 25) != job->payload_size ||
        head[SCAN_IC_FRAME_HEADER_SIZE] != COMPRESSION_VERSION) {
      return Job::kUnread;
    }
    huffman_entry_t table[HUFFMAN_NBR_CLASSES];
    qvdata_scan_ic_compression_read_table(head + 28, table);
    qvdata_scan_ic_differences_decode(job->differences.get(), table, head + QVDATA_SCAN_IC_RECORD_HEADER_SIZE,
                                      job->payload_size, (fsize - SCAN_IC_FRAME_HEADER_SIZE) / 2);
    return Job::kDecoded;
  }

  void worker() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      if (stop.load()) return;
      Job *next = nullptr;
      for (auto &job : jobs) {
        if (job->state == Job::kFound) {
          next = job.get();
          break;
        }
      }
      if (next != nullptr) {
        next->state = Job::kDecoding;
        lock.unlock();
        const Job::State state = decode(next);
        lock.lock();
        next->state = state;
        decoded.notify_all();
        continue;
      }
      if (!scanning && !scan_stopped && jobs.size() < window) {
        scan(lock);
        continue;
      }
      work.wait(lock);
    }
  }

  // Wakes the workers once half the records ahead are taken: woken for
  // each record taken, they would cost a switch of threads per record.
  // Called with the mutex held.
  void wake_workers() {
    if (jobs.size() <= window / 2) work.notify_all();
  }

  // Drops every job and has the workers look again from offset on; a walk
  // under way is left. Called with the mutex held; waits for records being
  // decoded.
  void restart(std::unique_lock<std::mutex> &lock, uint64_t offset) {
    while (!jobs.empty()) {
      if (jobs.front()->state == Job::kDecoding) {
        decoded.wait(lock);
        continue;
      }
      spare.push_back(std::move(jobs.front()));
      jobs.pop_front();
    }
    scan_offset = offset;
    scan_stopped = false;
    generation.fetch_add(1);
    work.notify_all();
  }
};

qvdata_scan_ic_read_ahead_t *qvdata_scan_ic_read_ahead_create(int fd, uint64_t offset, int nbr_workers) {
  return qvdata_scan_ic_read_ahead_create_reading(fd, offset, nbr_workers, read_at, nullptr);
}

qvdata_scan_ic_read_ahead_t *qvdata_scan_ic_read_ahead_create_reading(int fd, uint64_t offset, int nbr_workers,
                                                                      qvdata_scan_ic_read_ahead_read_fn read,
                                                                      void *user) {
  QV_ASSERT(fd >= 0 && nbr_workers >= 1 && read != nullptr);
  auto *ra = new qvdata_scan_ic_read_ahead();
  ra->fd = fd;
  ra->read_fn = read;
  ra->read_user = user;
  ra->scan_offset = offset;
  ra->window = kRecordsPerWorker * (size_t)nbr_workers;
  for (int k = 0; k < nbr_workers; k++) {
    try {
      ra->threads.emplace_back(&qvdata_scan_ic_read_ahead::worker, ra);
    } catch (const std::system_error &) {
      break;  // fewer workers; without any, the reader decodes every record itself
    }
  }
  return ra;
}

void qvdata_scan_ic_read_ahead_destroy(qvdata_scan_ic_read_ahead_t *ra) {
  if (ra == nullptr) return;
  QV_ASSERT(ra->magic == kReadAheadMagic);
  {
    std::lock_guard<std::mutex> lock(ra->mutex);
    ra->stop.store(true);
    ra->work.notify_all();
  }
  for (std::thread &t : ra->threads) t.join();
  ra->magic = 0;
  delete ra;
}

const qvdata_scan_ic_differences_t *qvdata_scan_ic_read_ahead_take(qvdata_scan_ic_read_ahead_t *ra, uint64_t offset,
                                                                   const uint8_t *head, const uint8_t *stream,
                                                                   uint32_t payload_size) {
  QV_ASSERT(ra != nullptr && ra->magic == kReadAheadMagic && head != nullptr && stream != nullptr);
  QV_ASSERT(ra->taken == nullptr);
  const uint64_t next = offset + QVDATA_SCAN_IC_RECORD_HEADER_SIZE + payload_size;
  std::unique_lock<std::mutex> lock(ra->mutex);
  if (ra->threads.empty()) return nullptr;
  // Records the reader has passed by (it refused an item the workers took
  // for another) are dropped.
  while (!ra->jobs.empty() && ra->jobs.front()->offset < offset) {
    if (ra->jobs.front()->state == Job::kDecoding) {
      ra->decoded.wait(lock);
      continue;
    }
    ra->spare.push_back(std::move(ra->jobs.front()));
    ra->jobs.pop_front();
  }
  if (ra->jobs.empty() || ra->jobs.front()->offset != offset) {
    ra->restart(lock, next);
    return nullptr;
  }
  Job *job = ra->jobs.front().get();
  while (job->state == Job::kFound || job->state == Job::kDecoding) {
    if (job->state == Job::kFound) {
      // No worker got to it yet: the reader is as quick to decode it itself.
      ra->spare.push_back(std::move(ra->jobs.front()));
      ra->jobs.pop_front();
      ra->wake_workers();
      return nullptr;
    }
    ra->decoded.wait(lock);
  }
  std::unique_ptr<Job> owned = std::move(ra->jobs.front());
  ra->jobs.pop_front();
  ra->wake_workers();
  const bool same = owned->state == Job::kDecoded && owned->payload_size == payload_size &&
                    memcmp(owned->bytes.data(), head, QVDATA_SCAN_IC_RECORD_HEADER_SIZE) == 0 &&
                    memcmp(owned->bytes.data() + QVDATA_SCAN_IC_RECORD_HEADER_SIZE, stream, payload_size) == 0;
  if (!same) {
    ra->spare.push_back(std::move(owned));
    ra->restart(lock, next);
    return nullptr;
  }
  ra->taken = std::move(owned);
  return ra->taken->differences.get();
}

void qvdata_scan_ic_read_ahead_release(qvdata_scan_ic_read_ahead_t *ra) {
  QV_ASSERT(ra != nullptr && ra->magic == kReadAheadMagic);
  std::lock_guard<std::mutex> lock(ra->mutex);
  if (ra->taken) ra->spare.push_back(std::move(ra->taken));
}
