// Recorded-frame streams over a FIFO and a TCP connection on 127.0.0.1:
// what the writer puts in comes out of the reader frame for frame, and the
// first-frame values come from the header when the stream cannot be re-read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/frame_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/streams/qvdata.h"
#include "touchctl/streams/qvdata_scan_ic.h"
#include "base/qvipc.h"
#include "base/qvsafe.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_scan_ic_scheme.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Recording {
  qvtypes_geometry_t *geometry = nullptr;
  std::vector<Bytes> frames;

  Recording() {
    geometry = load_geometry_fixture("small_four_sided.geometry").release();
    qvtypes_raw_sampling_scheme_t *raw = nullptr;
    qvtypes_scan_ic_scheme_t *scheme = qvtypes_raw_sampling_scheme_to_scan_ic_scheme(geometry, &raw);
    auto b = sim::make_legacy_frame_builder(geometry, scheme, 4);
    for (int i = 0; i < 20; i++) {
      b->set_sample_fn([i](int d, int e) { return (uint16_t)(500 + 13 * d + 7 * e + (i * 3 + d) % 5); });
      frames.push_back(i % 2 ? b->next() : b->next(sim::FrameForm::Interlaced, (i / 2) % 2));
    }
    qvtypes_scan_ic_scheme_destroy(scheme);
    qvtypes_raw_sampling_scheme_free(raw);
  }
  ~Recording() { qvtypes_geometry_free(geometry); }

  // Writes the recording to path (a file or a FIFO); true when every write succeeded.
  bool write(const std::string &path) const {
    qvdata_writer_t *w = qvdata_create_writer(path.c_str(), QVIPC_TYPE_FILE);
    if (!w) return false;
    qvdata_scan_ic_sequence_header_t *h = qvdata_scan_ic_create_sequence_header(
        "prod", "lib", "endpoint_test", 77, 12, 1, 150.015f, 4, 0, true, qvtypes_geometry_clone(geometry), 345, -1, 0,
        nullptr);
    bool ok = qvdata_write_sequence_header(w, h);
    qvdata_destroy_sequence_header(h);
    for (size_t i = 0; i < frames.size(); i++) {
      sim::FramePtr raw = sim::to_frame(frames[i]);
      qvdata_scan_ic_frame_t *f = qvdata_scan_ic_create_frame(raw.get());
      ok = qvdata_scan_ic_write_frame(w, f, i % 4 == 3 ? 0 : 1) && ok;
      qvdata_destroy_frame(f);
    }
    return qvdata_destroy_writer(w) && ok;
  }

  // Reads a whole stream and compares it with the frames.
  void expect_read(qvdata_reader_t *r) const {
    ASSERT_NE(r, nullptr);
    CaptureLog log;
    void *h = qvdata_read_sequence_header(r);
    ASSERT_NE(h, nullptr) << log.text();
    EXPECT_TRUE(log.contains("Reading from pipe, using value from qvdata header to set emitter DAC and Intergration  "
                             "fedac: 12  fintt: 345)"))
        << log.text();
    EXPECT_EQ(qvdata_get_edac(h), 12);
    EXPECT_EQ(qvdata_scan_ic_get_integration(h), 345);
    EXPECT_STREQ(qvdata_get_creator(h), "endpoint_test");
    // A header written without pds parameters carries an empty block.
    EXPECT_NE(qvdata_scan_ic_pds_parameters_get(h), nullptr);
    qvdata_destroy_sequence_header(h);
    size_t n = 0;
    while (auto *f = (qvdata_scan_ic_frame_t *)qvdata_read_frame(r)) {
      ASSERT_LT(n, frames.size());
      EXPECT_EQ(Bytes(f->frame->bytes, f->frame->bytes + frames[n].size()), frames[n]) << "frame " << n;
      qvdata_destroy_frame(f);
      n++;
    }
    EXPECT_EQ(n, frames.size());
  }
};

TEST(StreamEndpoints, FifoRoundTrip) {
  Recording rec;
  const TempDir dir;
  const std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer opens the FIFO read-write and never waits for a reader: a
  // recording written and closed before the reader opens would go with the
  // pipe. One end held open, with room for the whole recording, keeps the pipe
  // and its data until the reader has opened it.
  int keep = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(keep, 0);
  ASSERT_GE(fcntl(keep, F_SETPIPE_SZ, 1 << 20), 1 << 20);
  bool written = rec.write(fifo);
  qvdata_reader_t *r = qvdata_create_reader(fifo.c_str(), QVIPC_TYPE_FILE);
  close(keep);
  rec.expect_read(r);
  EXPECT_TRUE(written);
  if (r) {
    EXPECT_TRUE(qvdata_destroy_reader(r));
  }
}

TEST(StreamEndpoints, TcpRoundTrip) {
  Recording rec;
  const TempDir dir;
  const std::string file = dir.path("rec.qvd");
  ASSERT_TRUE(rec.write(file));
  Bytes bytes;
  {
    FILE *f = fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
  }
  int l = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(l, reinterpret_cast<sockaddr *>(&addr), &len);
  ASSERT_EQ(listen(l, 1), 0);
  std::thread server([&] {
    int c = accept(l, nullptr, nullptr);
    // Odd-sized pieces, so records arrive split across receives.
    for (size_t at = 0; at < bytes.size(); at += 997) {
      size_t n = std::min<size_t>(997, bytes.size() - at);
      safe_write(c, bytes.data() + at, n);
    }
    close(c);
  });
  std::string where = "127.0.0.1 " + std::to_string(ntohs(addr.sin_port));
  qvdata_reader_t *r = qvdata_create_reader(where.c_str(), QVIPC_TYPE_INET);
  rec.expect_read(r);
  server.join();
  close(l);
  if (r) qvdata_destroy_reader(r);
}

}  // namespace
