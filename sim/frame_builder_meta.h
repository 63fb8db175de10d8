// Encode side of the frame stream's other packets: meta packets (single
// value, dsv, qvdec), active-pen frames and the transport form of version-6
// scan frames (the frame cut into chunks per scan controller, as the touch
// controller sends it over its serial link).
//
// Everything here builds well-formed bytes from what the caller asks for;
// tests damage the bytes themselves where they need a bad packet. Arguments
// that cannot make a packet (array lengths that disagree, an unknown pen
// version) throw std::invalid_argument.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace sim {

// Header fields of a packet; FMAGICH, FSIZE (the packet's length) and FTYPE
// are set by the maker.
struct PacketHeader {
  uint8_t fvers = 5;
  uint8_t ftver = 0;
  uint16_t fsysid = 39;
  uint32_t fnum = 1;
  uint32_t ftime = 0;
  uint16_t fbits = 0;
};

// The 24-byte header with these fields.
std::vector<uint8_t> make_packet_header(uint8_t ftype, uint32_t fsize, const PacketHeader &h);

// A 25-byte single-value packet (brush mode 72, output all as touches 73,
// mouse emulation 74) carrying `value`.
std::vector<uint8_t> make_single_value_packet(uint8_t ftype, uint8_t value, const PacketHeader &h = {});

struct DsvGroup {
  std::vector<uint8_t> bytes;    // one per scan line
  std::vector<uint32_t> values;  // one per scan line
};
struct DsvContent {
  uint8_t kind = 0;
  std::vector<DsvGroup> groups;  // 0 to 2
  std::vector<uint32_t> values;
};
// A dsv packet (FTYPE 69): kind, group count, each group's count, bytes,
// padding and values, then the value count and values, padded to 4.
std::vector<uint8_t> make_dsv_packet(const DsvContent &c, const PacketHeader &h = {});

struct QvdecContent {
  uint32_t dim_a = 0, dim_b = 0, parameter = 0, dim_c = 0;
  std::vector<uint32_t> table_ab;   // dim_a * dim_b
  std::vector<uint32_t> table_b;    // dim_b
  std::vector<uint16_t> table_abc;  // dim_a * dim_b * dim_c
};
// A qvdec packet (FTYPE 70): the four dimensions and the three tables, padded to 4.
std::vector<uint8_t> make_qvdec_packet(const QvdecContent &c, const PacketHeader &h = {});

// The pen record as it lies in the frame (raw words, unused bits included).
struct ActivePenFields {
  uint32_t value_24 = 0;
  uint32_t value_28 = 0;
  uint16_t word_32 = 0;
  uint16_t word_34 = 0;
  std::array<uint8_t, 4> bytes_36{};         // bytes 36 to 39
  std::array<uint16_t, 6> words_40{};        // words at 40, 42, ..., 50
  uint8_t byte_52 = 0;
  uint16_t word_53 = 0;                      // from FTVER 1
  uint16_t word_55 = 0;
  uint8_t byte_57 = 0;                       // from FTVER 2
  uint16_t word_58 = 0;
  uint8_t byte_60 = 0;                       // FTVER 3
  uint8_t byte_61 = 0;
};
// An active-pen frame (FTYPE 5) of FTVER h.ftver (0 to 3): header and the
// record's bytes up to the version's length; fields beyond it are left out.
std::vector<uint8_t> make_active_pen_frame(const ActivePenFields &f, const PacketHeader &h);

// ---- Transport form of version-6 scan frames -------------------------------
struct TransportChunk {
  uint8_t cdid = 0;
  uint8_t csid = 0;
  std::vector<uint8_t> payload;
  int csz = -1;  // chunk size written; -1: 4 + the payload's length
};

struct TransportOptions {
  int max_payload = 0;           // 0: one chunk per sub-frame; else at most this many bytes a chunk
  bool interleave = false;       // chunks of the scan controllers taken in turn instead of one after the other
  int fillers_between = 0;       // filler chunks (csid 255, 4 bytes) after every data chunk
  std::vector<int> early_sub_frames;  // sub-frames whose chunks carry the early-transfer mark
  bool receive_error_marker = false;  // a receive-error chunk (254) after the data chunks
  bool lost_marker = false;           // a lost-chunk chunk (253) after the data chunks
};

// The chunks of a version-6 frame in the scheme's layout (as made by
// make_v5_frame_builder): each sub-frame's block bytes under the id
// sub-frame index + non_scanning_master, cut and ordered as asked; cdid
// counts the chunks.
std::vector<TransportChunk> cut_into_chunks(const std::vector<uint8_t> &frame, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                            const TransportOptions &opt = {});
// The transport form: the frame's header with FBITS bit 9 clear and FSIZE the
// new length, the chunks, and the frame's 56-byte footer when with_footer.
std::vector<uint8_t> assemble_transport(const std::vector<uint8_t> &frame, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                        const std::vector<TransportChunk> &chunks, bool with_footer = true);
// cut_into_chunks and assemble_transport in one.
std::vector<uint8_t> to_transport(const std::vector<uint8_t> &frame, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                  const TransportOptions &opt = {});

}  // namespace sim
