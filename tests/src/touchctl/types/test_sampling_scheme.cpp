/*
 * Checks raw sampling schemes: how they are created and padded, which scan lines lose their valid
 * flag, and how they travel to and from their stored form. The helper geometries set only
 * component sides, because a line is usable when its detector and emitter both exist and lie on
 * different sides. Loading is fed either by the library's own save or by bytes assembled here word
 * by word, so a mistake shared by save and load would still show. Refusals are judged by a null
 * result together with the logged message, which is why the log capture starts before the call.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/capture_log.h"
#include "tests/support/touchctl_objects.h"
#include "touchctl/types/qvtypes_geometry_models.h"
#include "touchctl/types/qvtypes_sampling_scheme.h"

namespace {

// Fields other than side keep what qvtypes_geometry_create gave them. Components are numbered by
// their place in the lists, and an empty list gives a geometry with none of that kind.
GeometryPtr geometry_with_sides(const std::vector<int> &detector_sides, const std::vector<int> &emitter_sides) {
  GeometryPtr g(qvtypes_geometry_create(static_cast<int>(detector_sides.size()), static_cast<int>(emitter_sides.size())));
  for (size_t i = 0; i < detector_sides.size(); i++) g->detectors[i].side = detector_sides[i];
  for (size_t i = 0; i < emitter_sides.size(); i++) g->emitters[i].side = emitter_sides[i];
  return g;
}

// Takes nbr_samples flags and leaves out the padding, so comparing two results catches a wrong
// line count as well as a wrong flag.
std::vector<uint8_t> valid_of(const qvtypes_raw_sampling_scheme_t *s) {
  return std::vector<uint8_t>(s->valid, s->valid + s->nbr_samples);
}

// Bytes of a stored scheme.
std::vector<uint8_t> stored(uint32_t magic, uint32_t version, int32_t n, int32_t reserved,
                            const std::vector<std::pair<int32_t, int32_t>> &lines, const std::vector<uint8_t> &valid) {
  std::vector<uint8_t> out;
  // Emits the low byte first whatever the host's byte order: 0x10003 becomes 03 00 01 00, and -1
  // becomes four FF bytes.
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(magic);
  put(version);
  put(static_cast<uint32_t>(n));
  put(1);
  // Only version 2 carries this word, so its header is 20 bytes and that of other versions 16. For
  // those the reserved argument is ignored.
  if (version == 2) put(static_cast<uint32_t>(reserved));
  for (auto &l : lines) {
    put(static_cast<uint32_t>(l.first));
    // The two middle words of a record get values that save does not write, so loading these bytes
    // also shows that load accepts them.
    put(7);
    put(9);
    put(static_cast<uint32_t>(l.second));
  }
  // The flags follow all the 16-byte records, one byte per line; a version 2 scheme of n lines
  // therefore takes 20 + 17 * n bytes.
  out.insert(out.end(), valid.begin(), valid.end());
  return out;
}

SamplingSchemePtr load_bytes(const std::vector<uint8_t> &bytes) {
  FILE *f = tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(write(fileno(f), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Writing left the offset at the end, and load reads from the current offset. The bytes went
  // straight to the descriptor, so no stdio buffer needs flushing.
  lseek(fileno(f), 0, SEEK_SET);
  // Has to run before fclose, which closes the descriptor too. Refused bytes give a null pointer
  // that the caller must test.
  SamplingSchemePtr s(qvtypes_raw_sampling_scheme_load(fileno(f)));
  fclose(f);
  return s;
}

TEST(SamplingScheme, CreatePadsToSixteen) {
  // Pairs of requested count and padded count. The count is rounded up to a multiple of 16: 16
  // stays 16, 17 becomes 32, and 0 stays 0.
  const int cases[][2] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {33, 48}};
  for (auto &c : cases) {
    SamplingSchemePtr s(qvtypes_raw_sampling_scheme_create(c[0]));
    EXPECT_EQ(s->padded_nbr_samples, c[1]) << c[0];
    EXPECT_EQ(s->reserved, 0);
    for (int i = 0; i < c[0]; i++) {
      EXPECT_EQ(s->valid[i], 1);
      EXPECT_EQ(s->scan_lines[i].detector, 0);
      EXPECT_EQ(s->scan_lines[i].emitter, 0);
    }
  }
}

TEST(SamplingScheme, FullSchemeOfGeometryIsEmitterMajor) {
  GeometryPtr g = geometry_with_sides({0, 0, 1, 1}, {1, 2});
  SamplingSchemePtr s(qvtypes_raw_sampling_scheme_create_from_geometry(g.get()));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->nbr_samples, 8);
  EXPECT_EQ(s->padded_nbr_samples, 16);
  for (int e = 0; e < 2; e++)
    for (int d = 0; d < 4; d++) {
      EXPECT_EQ(s->scan_lines[e * 4 + d].detector, d);
      EXPECT_EQ(s->scan_lines[e * 4 + d].emitter, e);
    }
  // Emitter 0 is on side 1 like detectors 2 and 3, which clears flags 2 and 3. Emitter 1 is on
  // side 2, where there is no detector, so its four lines stay valid.
  EXPECT_EQ(valid_of(s.get()), (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 1, 1}));

  // With no emitters the product of counts is 0, and the result is an empty scheme, not null.
  GeometryPtr empty = geometry_with_sides({0, 1}, {});
  SamplingSchemePtr none(qvtypes_raw_sampling_scheme_create_from_geometry(empty.get()));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->nbr_samples, 0);
}

TEST(SamplingScheme, InvalidationOnlyEverClearsLines) {
  GeometryPtr g = geometry_with_sides({0, 1}, {1, 2});
  SamplingSchemePtr s(qvtypes_raw_sampling_scheme_create(6));
  const qvtypes_scan_line_t lines[6] = {{0, 0}, {1, 0}, {0, -2}, {1, 1}, {5, 0}, {0, 1}};
  memcpy(s->scan_lines, lines, sizeof lines);
  s->valid[5] = 0;  // a different-side line already invalid stays so
  CaptureLog log;
  qvtypes_raw_sampling_scheme_invalidate_scanlines(s.get(), g.get());
  // (0,0) sides 0/1 valid; (1,0) same side; ambient; (1,1) sides 1/2 valid;
  // detector 5 is outside the geometry; (0,1) stays invalid.
  EXPECT_EQ(valid_of(s.get()), (std::vector<uint8_t>{1, 0, 0, 1, 0, 0}));
  EXPECT_TRUE(log.contains("outside the geometry")) << log.text();

  SamplingSchemePtr t(qvtypes_raw_sampling_scheme_create(6));
  memcpy(t->scan_lines, lines, sizeof lines);
  t->valid[5] = 0;
  // Given the same lines, this second entry point must arrive at the same flags, including the
  // cleared flag for the detector that does not exist.
  qvtypes_raw_sampling_scheme_invalidate_ambient_and_same_side_scanlines(t.get(), g.get());
  EXPECT_EQ(valid_of(t.get()), valid_of(s.get()));
}

TEST(SamplingScheme, StripKeepsUsableLinesInOrder) {
  GeometryPtr g = geometry_with_sides({0, 1}, {1, 2});
  SamplingSchemePtr s(qvtypes_raw_sampling_scheme_create(6));
  // Only (1,1), sides 1/2, and (0,0), sides 0/1, survive. They keep their input order and are not
  // sorted by emitter.
  const qvtypes_scan_line_t lines[6] = {{1, 1}, {0, -1}, {1, 0}, {0, 0}, {0, 7}, {0, 1}};
  memcpy(s->scan_lines, lines, sizeof lines);
  s->valid[5] = 0;
  s->reserved = 42;
  // The ambient line is valid, the same-side and out-of-geometry lines too.
  SamplingSchemePtr t(qvtypes_raw_sampling_scheme_strip(g.get(), s.get()));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->nbr_samples, 2);
  EXPECT_EQ(t->scan_lines[0].detector, 1);
  EXPECT_EQ(t->scan_lines[0].emitter, 1);
  EXPECT_EQ(t->scan_lines[1].detector, 0);
  EXPECT_EQ(t->scan_lines[1].emitter, 0);
  EXPECT_EQ(valid_of(t.get()), (std::vector<uint8_t>{1, 1}));
  // Strip builds a new scheme and does not carry the reserved word over, whereas clone and save
  // do.
  EXPECT_EQ(t->reserved, 0);

  for (int i = 0; i < 6; i++) s->valid[i] = 0;
  CaptureLog log;
  // When no line is left strip fails with null; it does not return an empty scheme.
  EXPECT_EQ(qvtypes_raw_sampling_scheme_strip(g.get(), s.get()), nullptr);
  EXPECT_TRUE(log.contains("Assert 'new_nbr_samples' failed")) << log.text();
}

TEST(SamplingScheme, SaveAndLoadReproduceTheScheme) {
  SamplingSchemePtr s(qvtypes_raw_sampling_scheme_create(17));
  for (int i = 0; i < 17; i++) {
    s->scan_lines[i].detector = static_cast<int16_t>(i * 3);
    // Mixes negative emitters with values above 255, so a field cut to one byte or read without
    // its sign would not survive the round trip.
    s->scan_lines[i].emitter = static_cast<int16_t>(i % 5 == 0 ? -3 : 300 - i);
    s->valid[i] = i % 3 != 0;
  }
  s->reserved = -77;
  FILE *f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(qvtypes_raw_sampling_scheme_save(s.get(), fileno(f)));
  // A 20-byte header plus 16 record bytes and 1 flag byte per line, 309 in all. The 15 padding
  // entries are not stored; load works out the padded count of 32 again.
  EXPECT_EQ(lseek(fileno(f), 0, SEEK_CUR), 20 + 17 * 17);
  lseek(fileno(f), 0, SEEK_SET);
  SamplingSchemePtr t(qvtypes_raw_sampling_scheme_load(fileno(f)));
  fclose(f);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nbr_samples, 17);
  EXPECT_EQ(t->padded_nbr_samples, 32);
  EXPECT_EQ(t->reserved, -77);
  EXPECT_EQ(0, memcmp(t->scan_lines, s->scan_lines, 17 * sizeof(qvtypes_scan_line_t)));
  EXPECT_EQ(valid_of(t.get()), valid_of(s.get()));

  SamplingSchemePtr c(qvtypes_raw_sampling_scheme_clone(s.get()));
  EXPECT_EQ(c->reserved, -77);
  // The clone must own its own line array, or changing or freeing one scheme would affect the
  // other.
  EXPECT_NE(c->scan_lines, s->scan_lines);
  EXPECT_EQ(0, memcmp(c->scan_lines, s->scan_lines, 17 * sizeof(qvtypes_scan_line_t)));
}

TEST(SamplingScheme, StoredBytesAreExact) {
  SamplingSchemePtr s(qvtypes_raw_sampling_scheme_create(2));
  s->scan_lines[0] = {3, -1};
  s->scan_lines[1] = {4, 5};
  s->valid[0] = 0;
  s->reserved = 9;
  FILE *f = tmpfile();
  ASSERT_TRUE(qvtypes_raw_sampling_scheme_save(s.get(), fileno(f)));
  // Larger than the 54 bytes expected, so surplus output would show up in the comparison.
  std::vector<uint8_t> got(100);
  lseek(fileno(f), 0, SEEK_SET);
  got.resize(static_cast<size_t>(read(fileno(f), got.data(), got.size())));
  fclose(f);
  std::vector<uint8_t> want = stored(RAW_SAMPLING_SCHEME_MAGIC, 2, 2, 9, {{3, -1}, {4, 5}}, {0, 1});
  // Middle words are written as 1.
  for (int k = 0; k < 2; k++) {
    // Record k starts at byte 20 + 16 * k. Setting the low byte is enough because the filler's
    // upper three bytes are already 0; for k = 1 these are bytes 40 and 44.
    want[20 + 16 * k + 4] = 1;
    want[20 + 16 * k + 8] = 1;
  }
  EXPECT_EQ(got, want);
}

TEST(SamplingScheme, Version1HasNoReservedWord) {
  SamplingSchemePtr s = load_bytes(stored(RAW_SAMPLING_SCHEME_MAGIC, 1, 2, 0, {{1, 2}, {0x10003, -1}}, {1, 0}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reserved, 0);
  EXPECT_EQ(s->scan_lines[0].detector, 1);
  EXPECT_EQ(s->scan_lines[0].emitter, 2);
  EXPECT_EQ(s->scan_lines[1].detector, 3);  // low 16 bits
  EXPECT_EQ(s->scan_lines[1].emitter, -1);
  EXPECT_EQ(valid_of(s.get()), (std::vector<uint8_t>{1, 0}));
}

TEST(SamplingScheme, RejectedStoredSchemes) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *message;
  };
  // 54 bytes long: header to 20, records to 52, flags to 54. The cuts at 10, 30 and 53 bytes thus
  // end inside the header, the first record and the flags.
  std::vector<uint8_t> good = stored(RAW_SAMPLING_SCHEME_MAGIC, 2, 2, 0, {{1, 2}, {3, 4}}, {1, 1});
  const Case cases[] = {
      {"wrong magic", stored(0xD4E20001u, 2, 0, 0, {}, {}), "Assert 'magic == RAW_SAMPLING_SCHEME_MAGIC'"},
      {"version 3", stored(RAW_SAMPLING_SCHEME_MAGIC, 3, 0, 0, {}, {}),
       "Assert '(version == RAW_SAMPLING_SCHEME_VERSION) || (version == 1)'"},
      {"negative count", stored(RAW_SAMPLING_SCHEME_MAGIC, 2, -1, 0, {}, {}), "out of range"},
      {"huge count", stored(RAW_SAMPLING_SCHEME_MAGIC, 2, 0x7fffffff, 0, {}, {}), "out of range"},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 10), "ends before its header"},
      {"validity bytes cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "ends early"},
      {"line records cut", std::vector<uint8_t>(good.begin(), good.begin() + 30), "ends early"},
  };
  for (const Case &c : cases) {
    CaptureLog log;
    EXPECT_FALSE(load_bytes(c.bytes)) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << "\n" << log.text();
  }
}

}  // namespace
