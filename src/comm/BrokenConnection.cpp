/*
 * Unpacks a communication-test poll into one counter record per scan controller and holds the
 * heading for printing them.
 */
#include "comm/BrokenConnection.h"
#include "base/qvendian.h"

const char kCommtestTableHeading[] = "  ScanIC    Pkts / TimOut /   CRCs /   FSEs /   LOLs / BUFs / RXOs\r\n";

void DecodeCommtestStats(const uint8_t stats[kCommtestStatsSize], CommtestCounters out[kCommtestControllers]) {
  for (size_t i = 0; i < kCommtestControllers; ++i) {
    const uint8_t *r = stats + i * kCommtestRecordSize;
    CommtestCounters &c = out[i];
    c.Packet_count = qv_le32(r + 0);
    c.Packet_timeout = qv_le32(r + 4);
    c.CRC_error = qv_le32(r + 8);
    c.Frame_sync_error = qv_le32(r + 12);
    c.Loss_of_link = qv_le32(r + 16);
    // The last two counters are 16 bits wide, so the record ends at byte 23.
    c.Buffer_overrun = qv_le16(r + 20);
    c.Rx_overflow = qv_le16(r + 22);
  }
}
