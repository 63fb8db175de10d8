// Bit streams of compressed records: packing order, padding and running out.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/capture_log.h"
#include "touchctl/streams/qvdata_bitstream.h"

TEST(HuffmanBitstream, FieldsArePackedFromBitZeroUpwards) {
  std::vector<uint8_t> buf(16, 0xEE);  // stale bytes must not leak into the stream
  qvdata_bitstream_writer_t w;
  qvdata_bitstream_writer_init(&w, buf.data(), (uint32_t)buf.size());
  qvdata_bitstream_writer_add(&w, 0x1, 1);      // bit 0
  qvdata_bitstream_writer_add(&w, 0x0, 2);      // bits 1-2
  qvdata_bitstream_writer_add(&w, 0x5, 3);      // bits 3-5: 1 0 1
  qvdata_bitstream_writer_add(&w, 0xABCD, 16);  // bits 6-21
  ASSERT_EQ(qvdata_bitstream_writer_flush(&w), 3u);
  // 0xABCD << 6 | 0x5 << 3 | 1 = 0x2AF369
  EXPECT_EQ(buf[0], 0x69);
  EXPECT_EQ(buf[1], 0xF3);
  EXPECT_EQ(buf[2], 0x2A);  // bits 22, 23 are zero padding
}

TEST(HuffmanBitstream, RandomFieldsReadBackExactly) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; round++) {
    std::vector<std::pair<uint32_t, uint32_t>> fields;  // value, width
    uint64_t total = 0;
    int count = 1 + (int)(rng() % 300);
    for (int i = 0; i < count; i++) {
      uint32_t width = rng() % 26;
      uint32_t value = width ? (uint32_t)rng() & ((1u << width) - 1) : 0;
      fields.emplace_back(value, width);
      total += width;
    }
    uint32_t len = (uint32_t)((total + 7) / 8);
    std::vector<uint8_t> buf(len + 4, 0xFF);
    qvdata_bitstream_writer_t w;
    qvdata_bitstream_writer_init(&w, buf.data(), len + 4);
    for (auto [v, width] : fields) qvdata_bitstream_writer_add(&w, v, width);
    ASSERT_EQ(qvdata_bitstream_writer_flush(&w), len);
    if (total % 8) {
      EXPECT_EQ(buf[len - 1] >> (total % 8), 0) << "padding bits";
    }
    buf[len] = buf[len + 1] = buf[len + 2] = buf[len + 3] = 0;
    qvdata_bitstream_reader_t r;
    qvdata_bitstream_reader_init(&r, buf.data(), len + 4);
    for (auto [v, width] : fields) {
      uint32_t got;
      ASSERT_TRUE(qvdata_bitstream_reader_get(&r, width, &got));
      ASSERT_EQ(got, v);
    }
  }
}

TEST(HuffmanBitstream, ReaderRejectsPastTheData) {
  std::vector<uint8_t> buf(6, 0);  // two data bytes and four of slack
  qvdata_bitstream_reader_t r;
  qvdata_bitstream_reader_init(&r, buf.data(), (uint32_t)buf.size());
  uint32_t v;
  ASSERT_TRUE(qvdata_bitstream_reader_get(&r, 16, &v));
  // At byte 2, the end of the data, a window is still taken (its bits are padding).
  ASSERT_TRUE(qvdata_bitstream_reader_get(&r, 8, &v));
  CaptureLog log;
  EXPECT_FALSE(qvdata_bitstream_reader_get(&r, 1, &v));  // byte 3: past the data
  EXPECT_TRUE(log.contains("Assert 'reader->byte_position + 4 <= reader->nbr_bytes' failed at"))
      << log.text();
}
