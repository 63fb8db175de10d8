// Frame source over raw dumps: scan-IC dumps (frames back to back) and binary
// dumps of 64-byte-header records, the dump detection, and frame sizes that
// cannot be frames.
#include "tests/src/touchctl/controller/test_qvasic_emulator_support.h"
#include "tests/support/capture_log.h"

namespace {

using namespace emutest;

// Fixture for tests that write raw bytes at path_ and open them as a dump. Such a file has no
// sequence header, so the geometry comes from the install folder's side of the configuration and
// not from the file.
class Dump : public ::testing::Test {
 protected:
  void SetUp() override {
    geometry_ = load_geometry("small_four_sided.geometry");
    ASSERT_NE(geometry_, nullptr);
    legacy_ = std::make_unique<LegacyScheme>(geometry_.get());
    ASSERT_NE(legacy_->scheme, nullptr);
    builder_ = sim::make_legacy_frame_builder(geometry_.get(), legacy_->scheme, 4);
    path_ = install_.file("dump.bin");
  }

  // Reads path_ at the time of the call, so a test can point it at another file first.
  qvasic_emulator_t *create() {
    config_ = file_config(path_, install_.dir());
    return qvasic_emulator_create(&config_);
  }

  // Joins the parts with nothing between them, so a reader can find the next frame or record only
  // through the length stored in the current one.
  static Bytes concat(const std::vector<Bytes> &parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  // A binary-dump record: header (type, payload length, id) and payload.
  static Bytes record(uint32_t length, uint8_t fill, uint32_t type = 0, uint32_t id = 1) {
    // The length counts the payload alone. A record of 0x100 therefore takes 64 + 256 = 320 bytes.
    // The fill covers the whole buffer at first, and the header is zeroed before its three words
    // are written.
    Bytes r(QVASIC_EMULATOR_BINARY_DUMP_HEADER_SIZE + length, fill);
    std::fill(r.begin(), r.begin() + QVASIC_EMULATOR_BINARY_DUMP_HEADER_SIZE, 0);
    put32(r, 0, type);
    put32(r, 4, length);
    put32(r, 8, id);
    return r;
  }

  InstallDir install_;
  GeometryPtr geometry_;
  std::unique_ptr<LegacyScheme> legacy_;
  // Built from raw pointers to the geometry and the scheme, so it is declared after their owners
  // and destroyed before them.
  std::unique_ptr<sim::FrameBuilder> builder_;
  std::string path_;
  qvasic_emulator_config_t config_{};
};

TEST_F(Dump, ScanIcDumpDeliversFramesOfGrowingSize) {
  const Bytes half = builder_->next(sim::FrameForm::Interlaced, 0);
  const Bytes full = builder_->next();
  const Bytes other_half = builder_->next(sim::FrameForm::Interlaced, 1);
  // The order matters only if the sizes differ: the second frame needs more room than the first,
  // and the third needs less again.
  ASSERT_GT(full.size(), half.size());
  write_file(path_, concat({half, full, other_half}));
  qvasic_emulator_t *e = create();
  ASSERT_NE(e, nullptr);
  Consumed run = consume(e);
  EXPECT_EQ(run.frames, (std::vector<Bytes>{half, full, other_half}));
  EXPECT_EQ(run.last_wait, 1);
  // The size reported is that of the latest frame, not the largest one seen so far.
  EXPECT_EQ(qvasic_emulator_get_frame_size(e), (int32_t)other_half.size());
  EXPECT_NE(qvasic_emulator_get_stripped_sampling_scheme(e), nullptr);
  qvasic_emulator_destroy(e);
}

TEST_F(Dump, ScanIcDumpEndsAtADamagedOrCutFrame) {
  const Bytes good = builder_->next();
  Bytes tiny = builder_->next();
  // The low 24 bits of this word hold the frame size and the top byte the version. 20 is below the
  // minimum of 24, and 0x500000 in the next case is 5242880, above the limit of 4194304.
  put32(tiny, 4, (4u << 24) | 20u);  // FSIZE below the header
  Bytes huge = builder_->next();
  put32(huge, 4, (4u << 24) | 0x500000u);  // beyond the largest frame
  Bytes cut = builder_->next();
  // The size word still announces the full frame, so the file ends in the middle of a frame that
  // otherwise looks valid.
  cut.resize(cut.size() / 2);
  const Bytes damaged = builder_->next(sim::FrameForm::Progressive, 0, {sim::FrameDamageKind::BlockMagic});
  struct Case {
    const char *name;
    Bytes tail;
    const char *message;
  } cases[] = {
      {"tiny", tiny, "Frame size 20 is outside 24 to 4194304 bytes"},
      {"huge", huge, "Frame size 5242880 is outside 24 to 4194304 bytes"},
      {"cut", cut, "ends after"},
      {"damaged", damaged, "Scan IC frame invalid"},
  };
  for (const Case &c : cases) {
    // A cut frame ends the file; the others are followed by a good frame.
    write_file(path_, std::string(c.name) == "cut" ? concat({good, c.tail}) : concat({good, c.tail, good}));
    qvasic_emulator_t *e = create();
    ASSERT_NE(e, nullptr) << c.name;
    CaptureLog log;
    Consumed run = consume(e);
    // The good frame behind the bad one must not appear: the source ends there and does not search
    // for the next start.
    EXPECT_EQ(run.frames, std::vector<Bytes>{good}) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
    qvasic_emulator_destroy(e);
  }
}

TEST_F(Dump, BinaryDumpTakesTheFirstPartOfEachPayload) {
  const uint32_t frame = QVASIC_EMULATOR_BINARY_DUMP_FRAME_SIZE;
  // Exact, longer (the rest skipped) and shorter (the rest zero) payloads; the
  // record after each starts where its payload ends.
  write_file(path_, concat({record(frame, 0x11), record(frame + 100, 0x22), record(0x100, 0x33), record(frame, 0x44)}));
  qvasic_emulator_t *e = create();
  ASSERT_NE(e, nullptr);
  Consumed run = consume(e);
  ASSERT_EQ(run.frames.size(), 4u);
  const uint8_t fills[] = {0x11, 0x22, 0x33, 0x44};
  for (size_t i = 0; i < 4; i++) {
    ASSERT_EQ(run.frames[i].size(), frame) << i;
    // The third record has just 256 payload bytes. The rest of its frame must be zero, and not the
    // 0x22 left over from the longer record before it.
    const size_t filled = i == 2 ? 0x100 : frame;
    EXPECT_EQ(std::count(run.frames[i].begin(), run.frames[i].begin() + filled, fills[i]), (long)filled) << i;
    EXPECT_EQ(std::count(run.frames[i].begin() + filled, run.frames[i].end(), 0), (long)(frame - filled)) << i;
  }
  EXPECT_EQ(qvasic_emulator_get_frame_size(e), (int32_t)frame);
  qvasic_emulator_destroy(e);
}

TEST_F(Dump, BinaryDumpEndsAtARecordThatIsNotAFrame) {
  const uint32_t frame = QVASIC_EMULATOR_BINARY_DUMP_FRAME_SIZE;
  struct Case {
    const char *name;
    Bytes tail;
    bool message;
  } cases[] = {
      {"payload type 1", record(frame, 1, 1, 1), true},
      {"payload id 1000", record(frame, 1, 0, 1000), true},
      {"header cut", Bytes(30, 0), false},
      {"payload cut", Bytes(200, 0), false},
  };
  // Of the 200 bytes, 64 are the header, so 136 payload bytes follow where a whole frame is
  // announced. The index relies on this case staying fourth in the table.
  put32(cases[3].tail, 4, frame);  // a record header announcing more than follows
  for (const Case &c : cases) {
    // Cut records end the file; refused ones are followed by a good record.
    write_file(path_, c.message ? concat({record(frame, 7), c.tail, record(frame, 7)}) : concat({record(frame, 7), c.tail}));
    qvasic_emulator_t *e = create();
    ASSERT_NE(e, nullptr) << c.name;
    CaptureLog log;
    Consumed run = consume(e);
    EXPECT_EQ(run.frames.size(), 1u) << c.name;
    // Refused records are reported as such, while a file that simply stops short ends the stream
    // without this message.
    EXPECT_EQ(log.contains("Not a frame record"), c.message) << c.name;
    qvasic_emulator_destroy(e);
  }
}

TEST_F(Dump, DetectionLooksAtTheFirstWord) {
  const std::string missing = install_.dir() + "/missing.bin";
  struct Case {
    const char *name;
    Bytes bytes;
    bool dump;
  } cases[] = {
      {"frame", builder_->next(), true},
      {"binary record", record(64, 0), false},
      {"three bytes", Bytes{0xF5, 0xAF, 0x5C}, false},
      {"empty", Bytes{}, false},
  };
  for (const Case &c : cases) {
    write_file(path_, c.bytes);
    // A non-negative result is an open descriptor that belongs to the caller. A file that exists
    // but is no scan-IC dump gives a negative one, just like a file that cannot be opened.
    const int fd = qvasic_emulator_open_scan_ic_dump(path_.c_str());
    EXPECT_EQ(fd >= 0, c.dump) << c.name;
    if (fd >= 0) {
      // Detection has to read the first word, so it must go back to the start. Otherwise the first
      // frame would be read from its middle.
      EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << c.name;
      close(fd);
    }
  }
  CaptureLog log;
  EXPECT_EQ(qvasic_emulator_open_scan_ic_dump(missing.c_str()), -1);
  EXPECT_TRUE(log.contains("Failed to open file " + missing));
}

TEST_F(Dump, MissingFileFailsCreate) {
  path_ = install_.dir() + "/missing.bin";
  CaptureLog log;
  EXPECT_EQ(create(), nullptr);
  EXPECT_TRUE(log.contains("Failed to open file " + path_)) << log.text();
}

}  // namespace
