// Layout of the firmware images the simulated boot loader accepts, shared by
// the image generator (tools/fwimage_gen.cpp) and the boot loader
// (sim/sim_dfu.cpp). Header only, no dependencies.
//
// An image is a 32-byte header followed by the payload; all fields are
// little-endian:
//   0  u32  magic 0x49574654 (the bytes "TFWI")
//   4  u16  kind: 1 bridge firmware (runs from RAM), 2 touch firmware
//   6  u16  product id the firmware enumerates with
//   8  u16  release number (bcdDevice) of the firmware
//  10  u16  header length (32)
//  12  u32  total image length, header included
//  16  u32  CRC-32 (zlib polynomial) of the bytes after the header
//  20  12 bytes reserved (zero)
// Real firmware builds have their own format; the station passes every image
// to the boot loader unchanged and never looks inside.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwimage {

constexpr uint32_t kMagic = 0x49574654u;
constexpr size_t kHeaderLength = 32;
constexpr uint16_t kKindBridge = 1;
constexpr uint16_t kKindTouch = 2;

struct Header {
  uint32_t magic = 0;
  uint16_t kind = 0;
  uint16_t product_id = 0;
  uint16_t release = 0;
  uint16_t header_length = 0;
  uint32_t length = 0;
  uint32_t crc = 0;
};

inline uint32_t crc32(const uint8_t *data, size_t length, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads the header of an image of the given length; false when the image is
// shorter than a header.
inline bool read_header(const uint8_t *image, size_t length, Header *out) {
  if (!image || length < kHeaderLength) return false;
  out->magic = get32(image);
  out->kind = get16(image + 4);
  out->product_id = get16(image + 6);
  out->release = get16(image + 8);
  out->header_length = get16(image + 10);
  out->length = get32(image + 12);
  out->crc = get32(image + 16);
  return true;
}

// Writes the header for an image buffer of total length whose payload
// (after the header) is already in place.
inline void write_header(uint8_t *image, size_t length, uint16_t kind, uint16_t product_id,
                         uint16_t release) {
  for (size_t i = 0; i < kHeaderLength; ++i) image[i] = 0;
  put32(image, kMagic);
  put16(image + 4, kind);
  put16(image + 6, product_id);
  put16(image + 8, release);
  put16(image + 10, static_cast<uint16_t>(kHeaderLength));
  put32(image + 12, static_cast<uint32_t>(length));
  put32(image + 16, crc32(image + kHeaderLength, length - kHeaderLength));
}

enum class Check { Ok, Foreign, Corrupt };

// Checks an image as the boot loader received it. Foreign: not an image of
// this format, or one for another product (a bridge image must name the
// bridge's product id, a touch image the touch firmware's); Corrupt: the
// header is ours but the length or checksum do not match (a truncated or
// damaged image). The header read is stored in *out when given.
inline Check check(const uint8_t *image, size_t length, uint16_t bridge_pid, uint16_t touch_pid,
                   Header *out = nullptr) {
  Header h;
  if (!read_header(image, length, &h)) return Check::Corrupt;
  if (out) *out = h;
  if (h.magic != kMagic || h.header_length != kHeaderLength) return Check::Foreign;
  if (!(h.kind == kKindBridge && h.product_id == bridge_pid) &&
      !(h.kind == kKindTouch && h.product_id == touch_pid))
    return Check::Foreign;
  if (h.length != length) return Check::Corrupt;
  if (crc32(image + kHeaderLength, length - kHeaderLength) != h.crc) return Check::Corrupt;
  return Check::Ok;
}

}  // namespace fwimage
