#include "comm/BrokenConnection.h"

namespace {
uint32_t le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

const char kCommtestTableHeading[] = "  ScanIC    Pkts / TimOut /   CRCs /   FSEs /   LOLs / BUFs / RXOs\r\n";

void DecodeCommtestStats(const uint8_t stats[kCommtestStatsSize], CommtestCounters out[kCommtestControllers]) {
  for (size_t i = 0; i < kCommtestControllers; ++i) {
    const uint8_t *r = stats + i * kCommtestRecordSize;
    CommtestCounters &c = out[i];
    c.Packet_count = le32(r + 0);
    c.Packet_timeout = le32(r + 4);
    c.CRC_error = le32(r + 8);
    c.Frame_sync_error = le32(r + 12);
    c.Loss_of_link = le32(r + 16);
    c.Buffer_overrun = le16(r + 20);
    c.Rx_overflow = le16(r + 22);
  }
}
