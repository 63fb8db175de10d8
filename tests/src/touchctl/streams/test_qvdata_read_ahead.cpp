// A scan-IC recording read with its compressed records decoded ahead on
// worker threads gives the frames, the refusals and the printed lines of the
// plain reading, also when records are damaged or the file ends early.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/recorded_frames.h"
#include "tests/support/temp_file.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "touchctl/streams/qvdata_scan_ic_compression.h"
#include "base/qvipc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One read: the frame's bytes (empty when refused) and what was printed.
struct Read {
  Bytes frame;
  std::string log;
  bool operator==(const Read &o) const { return frame == o.frame && log == o.log; }
};

// Reads the whole file, going on after refused frames until a read finds
// nothing more (at most max_reads reads).
std::vector<Read> read_all(const std::string &path, int workers, size_t max_reads) {
  std::vector<Read> reads;
  qvdata_reader_t *r = qvdata_create_reader(path.c_str(), QVIPC_TYPE_FILE);
  EXPECT_NE(r, nullptr);
  if (r == nullptr) return reads;
  EXPECT_FALSE(qvdata_reader_read_ahead(r, 2)) << "the header comes first";
  void *header = qvdata_read_sequence_header(r);
  EXPECT_NE(header, nullptr);
  if (workers > 0) {
    EXPECT_TRUE(qvdata_reader_read_ahead(r, workers));
  }
  for (size_t k = 0; k < max_reads; k++) {
    CaptureLog log;
    void *f = qvdata_read_frame(r);
    Read read;
    if (f != nullptr) {
      const qvframe_scan_ic_t *raw = qvdata_scan_ic_get_frame(static_cast<qvdata_scan_ic_frame_t *>(f));
      read.frame.assign(raw->bytes, raw->bytes + SCAN_IC_GET_FSIZE(raw));
      qvdata_destroy_frame(f);
    }
    read.log = log.text();
    reads.push_back(read);
  }
  if (header) qvdata_destroy_sequence_header(header);
  EXPECT_TRUE(qvdata_destroy_reader(r));
  return reads;
}

Bytes file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const Bytes &b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

// File offsets of the compressed records after the sequence header.
std::vector<size_t> compressed_records(const Bytes &file) {
  std::vector<size_t> at;
  size_t pos = file[8] | (file[9] << 8) | (file[10] << 16) | ((size_t)file[11] << 24);
  while (pos + 28 <= file.size()) {
    const uint8_t *hdr = file.data() + pos;
    const uint32_t fsize = qvdata_scan_ic_compression_fsize(hdr);
    if (!(qvdata_scan_ic_compression_flags(hdr) & QVDATA_SCAN_IC_RECORD_FLAG)) {
      pos += fsize;
    } else if (hdr[24] & 0x80) {
      pos += fsize + 1;
    } else {
      at.push_back(pos);
      pos += QVDATA_SCAN_IC_RECORD_HEADER_SIZE + (hdr[25] | (hdr[26] << 8) | (hdr[27] << 16));
    }
  }
  return at;
}

class ReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    geometry_ = load_geometry_file(TOUCH_TEST_DATA_DIR "/../../etc/geometry_descriptions/default.geometry");
    ASSERT_TRUE(geometry_);
    path_ = dir_.path("recording");
    ASSERT_TRUE(write_compressed_recording(path_, geometry_.get(), noisy_builder_frames(geometry_.get(), 36, 4)));
    file_ = file_bytes(path_);
    records_ = compressed_records(file_);
    ASSERT_GT(records_.size(), 20u);
  }

  // The same reads with and without workers; returns the plain ones.
  std::vector<Read> expect_same_reads(const std::string &what) {
    const std::vector<Read> plain = read_all(path_, 0, 40);
    for (int workers : {1, 3}) {
      const std::vector<Read> ahead = read_all(path_, workers, 40);
      EXPECT_EQ(ahead.size(), plain.size());
      if (ahead.size() != plain.size()) break;
      for (size_t k = 0; k < plain.size(); k++) {
        EXPECT_EQ(ahead[k].frame, plain[k].frame) << what << ", " << workers << " workers, read " << k;
        EXPECT_EQ(ahead[k].log, plain[k].log) << what << ", " << workers << " workers, read " << k;
      }
    }
    return plain;
  }

  GeometryPtr geometry_;
  TempDir dir_;
  std::string path_;
  Bytes file_;
  std::vector<size_t> records_;
};

TEST_F(ReadAhead, WholeRecordingReadsAlike) {
  expect_same_reads("whole");
  const std::vector<Read> plain = read_all(path_, 0, 40);
  EXPECT_FALSE(plain[35].frame.empty());
  EXPECT_TRUE(plain[36].frame.empty());  // the end
}

// Flipped stream bits make records that rebuild samples outside 0..65535 or
// run out; the reading goes on after each.
TEST_F(ReadAhead, DamagedRecordsAreRefusedAlike) {
  std::mt19937 rng(11);
  for (int round = 0; round < 4; round++) {
    Bytes damaged = file_;
    for (size_t k = round; k < records_.size(); k += 5) {
      uint8_t *rec = damaged.data() + records_[k];
      const uint32_t payload_size = rec[25] | (rec[26] << 8) | (rec[27] << 16);
      for (int flips = 0; flips < 8; flips++) {
        rec[QVDATA_SCAN_IC_RECORD_HEADER_SIZE + rng() % payload_size] ^= (uint8_t)(1u << (rng() % 8));
      }
    }
    write_bytes(path_, damaged);
    const std::vector<Read> plain = expect_same_reads("round " + std::to_string(round));
    // A refused record leaves its reference behind, so later records of its
    // kind may be refused too; each is read and judged on its own.
    int refused = 0;
    for (size_t k = 0; k < 36; k++) refused += plain[k].frame.empty() && !plain[k].log.empty() ? 1 : 0;
    EXPECT_GE(refused, 3) << "round " << round;
  }
}

// A file that ends inside a record, or whose record claims a longer stream
// than the frame allows.
TEST_F(ReadAhead, ShortOrBrokenFilesEndAlike) {
  const size_t middle = records_[records_.size() / 2];
  write_bytes(path_, Bytes(file_.begin(), file_.begin() + (long)middle + 300));
  expect_same_reads("ends in a record");
  Bytes broken = file_;
  broken[middle + 27] = 0x7F;
  write_bytes(path_, broken);
  expect_same_reads("stream length too long");
}

}  // namespace
