// Frame source over recordings: file, standard input and TCP endpoints, the
// consumer handshake, header outputs and parameter values, refused streams,
// meta packets ahead of frames, and frames that fail verification.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "sim/frame_builder_meta.h"
#include "tests/src/touchctl/controller/test_qvasic_emulator_support.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_file.h"
#include "base/qvsafe.h"

namespace {

using namespace emutest;

// Fixture for tests that write a recording at path_ and open it with create(). The same geometry_
// and legacy_ objects build the frames and serve as the expected values, so a test can compare
// what the source hands out with what went in.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    geometry_ = load_geometry("small_four_sided.geometry");
    ASSERT_NE(geometry_, nullptr);
    legacy_ = std::make_unique<LegacyScheme>(geometry_.get());
    ASSERT_NE(legacy_->scheme, nullptr);
    path_ = install_.file("rec.qvd");
  }

  // Builds n frames that alternate between the builder's default form and interlaced ones, with
  // the interlaced field switching as well. For n = 5 the sequence is default, field 0, default,
  // field 1, default, so frames of different forms follow each other in one stream.
  std::vector<Bytes> legacy_frames(int n) {
    auto b = sim::make_legacy_frame_builder(geometry_.get(), legacy_->scheme, 4);
    std::vector<Bytes> out;
    for (int i = 0; i < n; i++) out.push_back(i % 2 ? b->next(sim::FrameForm::Interlaced, i % 4 == 1 ? 0 : 1) : b->next());
    return out;
  }

  // Overwrites config_ on each call and keeps it as a member, because creating the source also
  // writes header values back into it, such as product_name, which tests read afterwards. A test
  // that needs other settings fills config_ itself and skips this helper.
  qvasic_emulator_t *create(const std::string &path) {
    config_ = file_config(path, install_.dir());
    return qvasic_emulator_create(&config_);
  }

  // Members are destroyed in reverse order. legacy_ is built from a raw pointer to geometry_, so
  // it has to stay declared after it, and install_ comes first so that the folder outlives the
  // objects below it.
  InstallDir install_;
  GeometryPtr geometry_;
  std::unique_ptr<LegacyScheme> legacy_;
  std::string path_;
  qvasic_emulator_config_t config_{};
};

TEST_F(Recording, FileDeliversEveryFrameInOrderThenEnds) {
  const std::vector<Bytes> frames = legacy_frames(5);
  write_recording(path_, geometry_.get(), frames);
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  // Nothing has been read as a frame yet, and -1 stands for that. Creating the source must not
  // count as reading one.
  EXPECT_EQ(qvasic_emulator_get_frame_size(e), -1);
  // The test calls neither start nor stop. The consume helper has to do both, since destroying a
  // source that is still started fails an assertion.
  Consumed run = consume(e);
  EXPECT_EQ(run.frames, frames);
  // A wait gives 0 when a frame is ready and 1 at the end of the stream, so this tells a normal
  // end from a run that was broken off.
  EXPECT_EQ(run.last_wait, 1);
  // The latest frame read is the last one of the stream.
  EXPECT_EQ(qvasic_emulator_get_frame_size(e), (int32_t)frames.back().size());
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, OutputsAndParametersComeFromTheHeader) {
  qvdata_pds_parameters_t *pds = qvdata_pds_parameters_create();
  qvdata_pds_parameters_set_param_4(pds, 42);
  // A negative component checks that the sign survives the trip through the file. Param 5 is left
  // unset on purpose, for the check further down that its getter reports a missing value.
  qvdata_pds_parameters_set_param_1(pds, qvtypes_param_vector_t{-5, 9});
  const uint8_t optim[4] = {1, 2, 3, 4};
  qvdata_pds_parameters_set_intt_optim(pds, optim);
  write_recording(path_, geometry_.get(), legacy_frames(1), pds);
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(config_.product_name, "R-VN38-recorded");
  {
    // The stream reader settles edac and integration against the frames.
    qvdata_reader_t *r = qvdata_create_reader(path_.c_str(), QVIPC_TYPE_FILE);
    ASSERT_NE(r, nullptr);
    void *h = qvdata_read_sequence_header(r);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(config_.edac, qvdata_get_edac(h));
    EXPECT_EQ(config_.integration, qvdata_scan_ic_get_integration(h));
    qvdata_destroy_sequence_header(h);
    qvdata_destroy_reader(r);
  }
  // None of these numbers is set in this test, so a change to the values used by the shared
  // helpers has to be mirrored here.
  EXPECT_EQ(config_.source_setting, 3);
  EXPECT_FLOAT_EQ(config_.source_figure, 12.5f);
  EXPECT_EQ(config_.frame_version, 4);
  EXPECT_EQ(config_.frame_parameter, 7);
  EXPECT_EQ(config_.frame_flag, 0);

  qvdata_pds_parameters_t *out = qvasic_emulator_create_pds_parameters(e);
  uint8_t b = 0;
  EXPECT_TRUE(qvdata_pds_parameters_get_param_4(out, &b));
  EXPECT_EQ(b, 42);
  qvtypes_param_vector_t v{};
  EXPECT_TRUE(qvdata_pds_parameters_get_param_1(out, &v));
  EXPECT_EQ(v.x, -5);
  EXPECT_EQ(v.y, 9);
  // The getter's return value carries presence: param 5 was never set, so it must give false, not
  // true with a default value.
  EXPECT_FALSE(qvdata_pds_parameters_get_param_5(out, &b));
  uint8_t got[4] = {};
  EXPECT_TRUE(qvdata_pds_parameters_get_intt_optim(out, got));
  EXPECT_EQ(memcmp(got, optim, 4), 0);
  // The parameters are an object of the caller's own, separate from the source, and are destroyed
  // here while the source is still in use.
  qvdata_pds_parameters_destroy(out);

  EXPECT_NE(qvasic_emulator_get_geometry(e), nullptr);
  EXPECT_NE(qvasic_emulator_get_fixpoint_geometry(e), nullptr);
  ASSERT_NE(qvasic_emulator_get_sampling_scheme(e), nullptr);
  ASSERT_NE(qvasic_emulator_get_stripped_sampling_scheme(e), nullptr);
  EXPECT_EQ(qvasic_emulator_get_stripped_sampling_scheme(e)->nbr_samples, legacy_->sampling->nbr_samples);
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, DisplayAdjustmentsApplyToTheGeometry) {
  write_recording(path_, geometry_.get(), legacy_frames(1));
  struct Case {
    uint8_t reset;
    float dx, dy, fw, fh;
  } cases[] = {{0, 0, 0, 1, 1}, {1, 0, 0, 1, 1}, {0, 2.5f, -1.0f, 2.0f, 0.5f}, {1, 3.0f, 4.0f, 1.0f, 3.0f}};
  for (const Case &c : cases) {
    config_ = file_config(path_, install_.dir());
    config_.reset_display_offset = c.reset;
    config_.display_offset_x_add = c.dx;
    config_.display_offset_y_add = c.dy;
    config_.display_width_factor = c.fw;
    config_.display_height_factor = c.fh;
    qvasic_emulator_t *e = qvasic_emulator_create(&config_);
    ASSERT_NE(e, nullptr);
    const qvtypes_geometry_t *g = qvasic_emulator_get_geometry(e);
    // The reset clears the recorded offset before the addition and leaves the size alone. In the
    // last case the offsets become exactly 3 and 4 whatever the recording says, while the height
    // is still three times the recorded one. Were the reset applied after the addition, the
    // offsets would come out as 0.
    const float x0 = c.reset ? 0.0f : geometry_->display_offset_x;
    const float y0 = c.reset ? 0.0f : geometry_->display_offset_y;
    EXPECT_FLOAT_EQ(g->display_offset_x, x0 + c.dx);
    EXPECT_FLOAT_EQ(g->display_offset_y, y0 + c.dy);
    EXPECT_FLOAT_EQ(g->display_width, geometry_->display_width * c.fw);
    EXPECT_FLOAT_EQ(g->display_height, geometry_->display_height * c.fh);
    qvasic_emulator_destroy(e);
  }
}

TEST_F(Recording, DefaultGeometryReplacesTheRecordedOne) {
  // The recording's geometry differs from the installed default in its display width.
  GeometryPtr recorded(qvtypes_geometry_clone(geometry_.get()));
  // Doubling and adding 10 gives a different width for any non-negative original, even 0, so the
  // two passes of the loop below cannot pass with the same geometry.
  recorded->display_width = geometry_->display_width * 2 + 10;
  write_recording(path_, recorded.get(), legacy_frames(1));
  for (uint8_t use_default : {0, 1}) {
    config_ = file_config(path_, install_.dir());
    config_.default_geometry = use_default;
    qvasic_emulator_t *e = qvasic_emulator_create(&config_);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(qvasic_emulator_get_geometry(e)->display_width,
                    use_default ? geometry_->display_width : recorded->display_width);
    qvasic_emulator_destroy(e);
  }
}

TEST_F(Recording, StandardInputIsReadThroughAPipe) {
  const std::vector<Bytes> frames = legacy_frames(4);
  write_recording(path_, geometry_.get(), frames);
  const Bytes bytes = read_file(path_);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Keeps a duplicate of the real standard input, as the next dup2 replaces descriptor 0 for the
  // whole process and later tests would otherwise inherit the pipe.
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);
  // A pipe holds a limited number of bytes, and a write blocks once it is full. Writing from a
  // second thread lets the recording be longer than that, because the main thread reads at the
  // same time.
  std::thread writer([&] {
    safe_write(fds[1], bytes.data(), bytes.size());
    // Closing the write end is what gives the reader its end of file. Without it the source would
    // wait for more data after the last frame.
    close(fds[1]);
  });
  qvasic_emulator_t *e = create("/dev/stdin");
  // The source holds its own descriptor: standard input can be put back now.
  dup2(saved, STDIN_FILENO);
  close(saved);
  ASSERT_NE(e, nullptr);
  Consumed run = consume(e);
  // The join follows consume, which drains the pipe. Joining earlier could wait forever on a
  // writer that is blocked on a full pipe.
  writer.join();
  EXPECT_EQ(run.frames, frames);
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, TcpServerNamedByAUri) {
  const std::vector<Bytes> frames = legacy_frames(3);
  write_recording(path_, geometry_.get(), frames);
  const Bytes bytes = read_file(path_);
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address leaves the port at 0, so bind takes a free one chosen by the system.
  // getsockname then reads it back for the URI, and parallel runs do not collide on a fixed
  // number.
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(l, reinterpret_cast<sockaddr *>(&addr), &len);
  // The socket listens before the source is created, so a connection is queued even if the server
  // thread has not reached accept yet.
  ASSERT_EQ(listen(l, 1), 0);
  std::thread server([&] {
    const int c = accept(l, nullptr, nullptr);
    if (c < 0) return;
    safe_write(c, bytes.data(), bytes.size());
    close(c);
  });
  const unsigned port = ntohs(addr.sin_port);
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(port) + "/x";
  CaptureLog log;
  qvasic_emulator_t *e = create(uri);
  // Joined ahead of the assertion on the source: returning from the test with a thread still
  // joinable would terminate the process.
  server.join();
  close(l);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(log.contains("URI parsed: scheme tcp host 127.0.0.1 port " + std::to_string(port) + " path"));
  Consumed run = consume(e);
  EXPECT_EQ(run.frames, frames);
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, RefusedStreamsFailCreate) {
  // A plain (pre-scan-IC) recording.
  const std::string plain = install_.file("plain.qvd");
  {
    qvdata_writer_t *w = qvdata_create_writer(plain.c_str(), QVIPC_TYPE_FILE);
    ASSERT_NE(w, nullptr);
    qvdata_frame_format_t format = {4, 0, true};
    // The header gets clones, so destroying it a few lines later leaves the fixture's geometry and
    // sampling scheme untouched for the cases that follow.
    qvdata_sequence_header_t *h = qvdata_create_sequence_header(
        "p", "l", "c", 1, 1, 1, 1.0f, format, qvtypes_geometry_clone(geometry_.get()),
        qvtypes_raw_sampling_scheme_clone(legacy_->sampling));
    ASSERT_TRUE(qvdata_write_sequence_header(w, h));
    qvdata_destroy_sequence_header(h);
    qvdata_destroy_writer(w);
  }
  // A scan-IC stream cut inside its header.
  const std::string cut = install_.file("cut.qvd");
  // With no frames the file is little more than a header, and its bytes are then cut to 40. The
  // short files further down reuse the first bytes of this buffer.
  write_recording(path_, geometry_.get(), {});
  Bytes bytes = read_file(path_);
  bytes.resize(40);
  write_file(cut, bytes);

  // An empty file, which no reader can take, and files too short for the
  // first word of a stream (one byte of one) or for a dump's record header.
  const std::string empty = install_.file("empty.qvd");
  write_file(empty, {});
  const std::string oneByte = install_.file("one_byte.qvd");
  // The one-byte and three-byte files are true prefixes of a recording, so their length is the
  // reason for refusal and not foreign content.
  write_file(oneByte, {bytes[0]});
  const std::string threeBytes = install_.file("three_bytes.qvd");
  write_file(threeBytes, {bytes[0], bytes[1], bytes[2]});
  const std::string twentyBytes = install_.file("twenty_bytes.qvd");
  // Twenty bytes are enough for the first word but not for the 64-byte header of a dump record,
  // which reaches a later length check than the files of one and three bytes.
  write_file(twentyBytes, Bytes(20, 'x'));

  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {plain, "Legacy qvdata files are not supported ("},
      {cut, "could not read sequence header"},
      {empty, "The recording file " + empty + " is empty\n"},
      {oneByte, "The recording file " + oneByte + " is too short for its header\n"},
      {threeBytes, "The recording file " + threeBytes + " is too short for its header\n"},
      {twentyBytes, "The recording file " + twentyBytes + " is too short for its header\n"},
  };
  for (const Case &c : cases) {
    // A new capture for each case keeps a message logged for one file from satisfying the check
    // for the next.
    CaptureLog log;
    EXPECT_EQ(create(c.path), nullptr) << c.path;
    EXPECT_TRUE(log.contains(c.message)) << log.text();
    // A short file has to be reported by the message in the table, without a bare read count of
    // zero showing up in the log as well.
    EXPECT_FALSE(log.contains("nread = 0")) << log.text();
  }
}

TEST_F(Recording, MissingGeometryFileFailsCreate) {
  write_recording(path_, geometry_.get(), legacy_frames(1));
  const std::string nowhere = "/nonexistent/install";
  config_ = file_config(path_, nowhere);
  // The recording itself is good. Asking for the default geometry is what sends the source to the
  // install folder, where the lookup fails and the log must name the full path.
  config_.default_geometry = 1;
  CaptureLog log;
  EXPECT_EQ(qvasic_emulator_create(&config_), nullptr);
  EXPECT_TRUE(log.contains(
      "Assert message: Could not find geometry file: "
      "'/nonexistent/install/etc/geometry_descriptions/default.geometry'\n\n"))
      << log.text();
}

TEST_F(Recording, AFrameFailingVerificationEndsTheStream) {
  auto b = sim::make_legacy_frame_builder(geometry_.get(), legacy_->scheme, 4);
  const Bytes good = b->next();
  const Bytes bad = b->next(sim::FrameForm::Progressive, 0, {sim::FrameDamageKind::FooterMagic});
  const Bytes after = b->next();
  // The third frame is intact. Receiving just one frame therefore shows that the source stops at
  // the damaged one and does not skip ahead to the next good frame.
  write_recording(path_, geometry_.get(), {good, bad, after});
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  CaptureLog log;
  Consumed run = consume(e);
  ASSERT_EQ(run.frames.size(), 1u);
  EXPECT_EQ(run.frames[0], good);
  EXPECT_TRUE(log.contains("Scan IC frame invalid"));
  EXPECT_TRUE(log.contains("No more frames to read"));
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, VersionSevenIsRefused) {
  auto s5 = qvtypes_scan_ic_scheme_v5_create_from_geometry(geometry_.get());
  ASSERT_NE(s5, nullptr);
  auto b = sim::make_v5_frame_builder(geometry_.get(), s5);
  const Bytes v5 = b->next();
  const Bytes v7 = b->next(sim::FrameForm::Progressive, 0, {sim::FrameDamageKind::Version});
  // The word at offset 4 holds the version in its top byte and the frame size below it, so in
  // little-endian order the version is byte 7. This makes sure that the damage really produced
  // version 7, and that the refusal below is not due to something else.
  ASSERT_EQ(v7[7], 7);
  write_recording(path_, geometry_.get(), {v5, v7}, nullptr, 5);
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  CaptureLog log;
  Consumed run = consume(e);
  ASSERT_EQ(run.frames.size(), 1u);
  EXPECT_EQ(run.frames[0], v5);
  EXPECT_TRUE(log.contains("Unsupported Scan IC version 7, cannot be greater than 6\n")) << log.text();
  qvasic_emulator_destroy(e);
  qvtypes_scan_ic_scheme_v5_destroy(s5);
}

TEST_F(Recording, VersionSixTransportFramesAreReassembledForVerification) {
  auto s6 = qvtypes_scan_ic_scheme_v6_create_from_geometry(geometry_.get());
  ASSERT_NE(s6, nullptr);
  auto b = sim::make_v5_frame_builder(geometry_.get(), s6);
  const Bytes laid_out = b->next();
  const Bytes transport = sim::to_transport(b->next(), s6);
  write_recording(path_, geometry_.get(), {laid_out, transport}, nullptr, 6);
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  Consumed run = consume(e);
  ASSERT_EQ(run.frames.size(), 2u);
  // The frame comes out in transport form, byte for byte as recorded. Reassembly serves the
  // verification and must not change what the consumer receives.
  EXPECT_EQ(run.frames[1], transport);
  qvasic_emulator_destroy(e);
  qvtypes_scan_ic_scheme_v5_destroy(s6);
}

TEST_F(Recording, MetaPacketsAheadOfTheFirstFrameAreHeld) {
  sim::DsvContent dsv;
  dsv.kind = 2;
  dsv.values = {10, 20, 30};
  sim::QvdecContent qvdec;
  qvdec.dim_a = 1;
  qvdec.dim_b = 2;
  qvdec.dim_c = 1;
  qvdec.table_ab = {1, 2};
  qvdec.table_b = {3, 4};
  qvdec.table_abc = {5, 6};
  Bytes broken_dsv = sim::make_dsv_packet(dsv);
  put32(broken_dsv, 4, (5u << 24) | 26u);  // FSIZE below the packet's minimum
  const std::vector<Bytes> frames = legacy_frames(2);
  // The broken packet sits after a good one of its kind and ahead of packets whose values are
  // checked below. It must therefore neither end the stream nor stop later packets from being
  // taken.
  write_recording(path_, geometry_.get(),
                  {sim::make_single_value_packet(72, 3), sim::make_dsv_packet(dsv), broken_dsv,
                   sim::make_qvdec_packet(qvdec), sim::make_single_value_packet(73, 1),
                   sim::make_single_value_packet(74, 2), sim::make_single_value_packet(80, 9), frames[0], frames[1]});
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  Consumed run = consume(e);
  EXPECT_EQ(run.frames, frames);
  uint32_t brush = 0, all = 0, mouse = 0;
  // Packets 72, 73 and 74 carry 3, 1 and 2 and arrive as brush, all and mouse. The 9 sent with
  // packet 80 must show up in none of them.
  qvasic_emulator_get_mode_values(e, &brush, &all, &mouse);
  EXPECT_EQ(brush, 3u);
  EXPECT_EQ(all, 1u);
  EXPECT_EQ(mouse, 2u);
  EXPECT_NE(qvasic_emulator_get_dsv_meta(e), nullptr);
  EXPECT_NE(qvasic_emulator_get_qvdec_meta(e), nullptr);
  qvasic_emulator_destroy(e);
}

// ---- Handshake -------------------------------------------------------------

TEST_F(Recording, ReceiveWithoutAWaitGivesNothing) {
  write_recording(path_, geometry_.get(), legacy_frames(3));
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(qvasic_emulator_start(e), 0);
  qvframe_scan_ic_t *mine = qvframe_scan_ic_create(SCAN_IC_FRAME_HEADER_SIZE);
  EXPECT_EQ(qvasic_emulator_receive_next_frame(e, mine, 0), nullptr);
  ASSERT_EQ(qvasic_emulator_wait_for_irq(e), 0);
  qvframe_scan_ic_t *got = qvasic_emulator_receive_next_frame(e, mine, 0);
  ASSERT_NE(got, nullptr);
  // Receiving is a trade: the source takes the caller's frame object and returns another one. From
  // here on the caller owns got and must not touch mine, which is why just got is destroyed at the
  // end. When the call returns null, as it did before the wait, the caller keeps what it passed.
  EXPECT_NE(got, mine);
  // A second receive after the same wait hands nothing more.
  EXPECT_EQ(qvasic_emulator_receive_next_frame(e, got, 0), nullptr);
  EXPECT_EQ(qvasic_emulator_stop(e), 0);
  EXPECT_EQ(qvasic_emulator_get_state(e), STATE_STOPPED);
  qvframe_scan_ic_destroy(got);
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, StopWhileTheWorkerWaitsAndStartAgain) {
  write_recording(path_, geometry_.get(), legacy_frames(6));
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  // The consumer takes nothing: the worker reads one frame ahead and waits.
  ASSERT_EQ(qvasic_emulator_start(e), 0);
  EXPECT_EQ(qvasic_emulator_stop(e), 0);
  // Started again, the source goes on with the stream where the worker left it.
  Consumed run = consume(e);
  EXPECT_EQ(run.last_wait, 1);
  // How far the worker got before the stop depends on timing, and frames it had already read may
  // be lost. With six recorded, the test allows up to two to be missing, hence a range of 4 to 6
  // and not an exact count.
  EXPECT_GE(run.frames.size(), 4u);
  EXPECT_LE(run.frames.size(), 6u);
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, AfterTheEndNothingStaleIsHanded) {
  write_recording(path_, geometry_.get(), legacy_frames(1));
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(qvasic_emulator_start(e), 0);
  qvframe_scan_ic_t *mine = qvframe_scan_ic_create(SCAN_IC_FRAME_HEADER_SIZE);
  ASSERT_EQ(qvasic_emulator_wait_for_irq(e), 0);
  // The result replaces the frame passed in, so mine again names the object that the caller owns
  // and can offer next time.
  mine = qvasic_emulator_receive_next_frame(e, mine, 0);
  ASSERT_NE(mine, nullptr);
  // The end is lasting: this wait and the one after the empty receive both give 1. The receive
  // between them returns null, so mine stays with the caller and is destroyed below.
  EXPECT_EQ(qvasic_emulator_wait_for_irq(e), 1);
  EXPECT_EQ(qvasic_emulator_receive_next_frame(e, mine, 0), nullptr);
  EXPECT_EQ(qvasic_emulator_wait_for_irq(e), 1);
  EXPECT_EQ(qvasic_emulator_stop(e), 0);
  qvframe_scan_ic_destroy(mine);
  qvasic_emulator_destroy(e);
}

TEST_F(Recording, ArgumentWordsAreTakenQuietly) {
  write_recording(path_, geometry_.get(), legacy_frames(6));
  qvasic_emulator_t *e = create(path_);
  ASSERT_NE(e, nullptr);
  CaptureLog log;
  // Passes six argument words for a stream of six frames. They must neither cost a frame nor cause
  // a message about discarding.
  Consumed run = consume(e, 1000, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(run.frames.size(), 6u);
  EXPECT_FALSE(log.contains("Discarding"));
  qvasic_emulator_destroy(e);
}

using RecordingDeathTest = Recording;

TEST_F(RecordingDeathTest, DestroyWhileStartedIsTheCallersError) {
  write_recording(path_, geometry_.get(), legacy_frames(1));
  // In this style the child process runs the test binary again instead of continuing from a bare
  // fork, which suits code that starts a worker thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying child runs this test anew, folder and all, and never gets to
  // remove it: its folder goes inside this one, which goes at the end.
  const ScopedTmpdir inside(install_.dir());
  // EXPECT_DEATH matches its pattern against the child's standard error, so the sink sends the log
  // there. The pattern is a regular expression, hence the escaped bars.
  EXPECT_DEATH(
      {
        qvlog_set_sink([](const char *text, void *) { fputs(text, stderr); }, nullptr);
        qvasic_emulator_t *e = create(path_);
        qvasic_emulator_start(e);
        qvasic_emulator_destroy(e);
      },
      "Assert 'emulator->state == STATE_CONFIGURED \\|\\| emulator->state == STATE_STOPPED' failed");
}

}  // namespace
