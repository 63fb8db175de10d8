/*
 * Rebuilds a frame at the offsets its scheme prescribes from chunks that may interleave the blocks
 * of several sub-frames. After the header is copied and adjusted, one pass over the chunks appends
 * each payload to its block, with a fill counter per sub-frame as the write position. The pass
 * ends at the frame footer, which is then copied to its own place. Early-transfer marks are
 * collected on the way and written into the block footers last. Some failures return at once,
 * while overruns and marker chunks only turn the final result false, so the output may be partly
 * written after a failure.
 */
#include "touchctl/frames/qvframe_scan_ic_transport.h"

#include <bitset>
#include <cstring>
#include <vector>

#include "touchctl/frames/qvframe_scan_ic.h"
#include "base/qvendian.h"
#include "base/qvlog.h"

bool qvframe_scan_ic_unpack_transport_layer_internal(const uint8_t *input_bytes, uint32_t input_size,
                                                     uint8_t *output_bytes, uint32_t output_size,
                                                     int *out_early_count, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                                     int verbose) {
  QV_ASSERT(input_bytes != nullptr);
  QV_ASSERT(output_bytes != nullptr);
  QV_ASSERT(out_early_count != nullptr);
  QV_ASSERT(scheme != nullptr);
  *out_early_count = 0;
  if (input_size < SCAN_IC_FRAME_HEADER_SIZE) {
    QV_ERROR("frame of %u bytes is shorter than its header\n", input_size);
    return false;
  }
  const uint8_t *in = input_bytes;
  const uint32_t fsize = qv_le32(in + SCAN_IC_OFFSET_FSIZE) & SCAN_IC_FSIZE_MASK;
  // The buffer may hold more than the frame. From here on fsize, not input_size, bounds the reads.
  if (fsize > input_size) {
    QV_ERROR("frame size %u is beyond the %u bytes received\n", fsize, input_size);
    return false;
  }
  const uint8_t ftype = in[SCAN_IC_OFFSET_FTYPE];
  const uint16_t fbits = qv_le16(in + SCAN_IC_OFFSET_FBITS);

  // Already in the scheme's layout, or not a scan frame: copied as it is.
  if ((fbits & SCAN_IC_FBITS_UNPACKED_V6) != 0 || ftype == SCAN_IC_FTYPE_ACTIVE_PEN) {
    if (fsize > output_size) {
      QV_ERROR("frame size %u is beyond the %u bytes of the output\n", fsize, output_size);
      return false;
    }
    memcpy(output_bytes, in, fsize);
    return true;
  }

  // Selects the interlaced or progressive column of the scheme's sizes and offsets.
  const int i = ftype == SCAN_IC_FTYPE_INTERLACED ? 1 : 0;
  const int32_t out_frame_size = scheme->frame_size[i];
  // Sizes and offsets of the scheme are the caller's responsibility and assert; sizes taken from
  // the frame are refused with false.
  QV_ASSERT(out_frame_size >= SCAN_IC_FRAME_HEADER_SIZE + SCAN_IC_V6_FOOTER_SIZE);
  if (static_cast<uint32_t>(out_frame_size) > output_size) {
    QV_ERROR("frame size %d of the scheme is beyond the %u bytes of the output\n", out_frame_size, output_size);
    return false;
  }

  memcpy(output_bytes, in, SCAN_IC_FRAME_HEADER_SIZE);
  // The output is marked as laid out, so passing it through this function again would simply copy
  // it.
  qv_put_le16(output_bytes + SCAN_IC_OFFSET_FBITS, static_cast<uint16_t>(fbits | SCAN_IC_FBITS_UNPACKED_V6));
  // The transport length counted chunk headers, so FSIZE is replaced by the scheme's size. FVERS
  // shares this word as its top byte and has to be put back with it.
  qv_put_le32(output_bytes + SCAN_IC_OFFSET_FSIZE,
       (static_cast<uint32_t>(in[SCAN_IC_OFFSET_FVERS]) << 24) | (static_cast<uint32_t>(out_frame_size) & SCAN_IC_FSIZE_MASK));

  // Chunk ids have 7 bits, so 128 flags cover every id. The fill vector holds the bytes already
  // stored for each sub-frame.
  std::bitset<128> early;
  std::vector<uint32_t> fill(static_cast<size_t>(scheme->nbr_sub_frames > 0 ? scheme->nbr_sub_frames : 0), 0);
  if (fsize <= SCAN_IC_FRAME_HEADER_SIZE) return false;

  bool result = false;
  bool footer_found = false;
  uint32_t pos = SCAN_IC_FRAME_HEADER_SIZE;
  // The footer is recognised by its magic word, and only where a chunk could start, so the same
  // bytes inside a payload do not end the frame.
  auto footer_at = [&](uint32_t at) { return static_cast<uint64_t>(at) + 4 <= fsize && qv_le32(in + at) == SCAN_IC_FMAGICF; };

  // A footer directly after the header is a frame without chunks, which is accepted.
  if (footer_at(pos)) {
    result = true;
    footer_found = true;
  } else {
    bool overrun = false;
    bool marker = false;
    while (pos < fsize) {
      if (static_cast<uint64_t>(pos) + SCAN_IC_TRANSPORT_CHUNK_HEADER_SIZE > fsize) {
        QV_ERROR("transport chunk header at %u runs past the frame size %u\n", pos, fsize);
        return false;
      }
      const uint8_t cdid = in[pos];
      const uint8_t csid = in[pos + 1];
      const uint16_t csz = qv_le16(in + pos + 2);
      if (static_cast<uint64_t>(pos) + csz > fsize) {
        QV_ERROR("transport chunk of %u bytes at %u runs past the frame size %u\n", static_cast<unsigned>(csz), pos,
                 fsize);
        return false;
      }
      // The special values must be tested before the bits are split: 253 would otherwise read as
      // id 125 with the early-transfer mark.
      if (csid == SCAN_IC_TRANSPORT_CSID_FILLER) {
        // nothing
      } else if (csid == SCAN_IC_TRANSPORT_CSID_RECEIVE_ERROR) {
        if (verbose) qvlog_printf("UART: UPT receive error\n");
        marker = true;
      } else if (csid == SCAN_IC_TRANSPORT_CSID_LOST) {
        if (verbose) qvlog_printf("UART: UPT lost\n");
        marker = true;
      } else {
        const int id = csid & SCAN_IC_TRANSPORT_CSID_ID_MASK;
        if (csid & SCAN_IC_TRANSPORT_CSID_EARLY) {
          (*out_early_count)++;
          early.set(static_cast<size_t>(id));
        }
        // csz includes the 4-byte chunk header, so 5 is the smallest size with a payload. A chunk
        // without one stores nothing, but its early-transfer mark has been counted above.
        if (csz >= SCAN_IC_TRANSPORT_CHUNK_HEADER_SIZE + 1) {
          // Sub-frames are numbered from the first scanning controller: with non_scanning_master
          // 1, id 3 is sub-frame 2.
          const int sub = id - scheme->non_scanning_master;
          if (sub < 0 || sub >= scheme->nbr_sub_frames) {
            QV_ERROR("transport chunk names scan controller %d, which has no sub-frame\n", id);
            return false;
          }
          const qvtypes_scan_ic_sub_frame_t &sf = scheme->sub_frames[sub];
          // The table is indexed by position, which is right only if the entry's bscix is the id
          // the chunk named.
          QV_REJECT(sub + scheme->non_scanning_master == sf.bscix, false);
          const uint32_t m = fill[static_cast<size_t>(sub)];
          const uint32_t n = sf.block_size[i];
          if (m < n) {
            uint32_t len = static_cast<uint32_t>(csz) - SCAN_IC_TRANSPORT_CHUNK_HEADER_SIZE;
            // A payload crossing the block's end is cut: with a 100-byte block filled to 90, a
            // 20-byte payload stores 10 bytes. Only a further payload for the full block counts as
            // an overrun.
            if (len > n - m) len = n - m;
            const int64_t dest = static_cast<int64_t>(sf.header_byte_offset[i]) + m;
            QV_ASSERT(dest >= 0 && dest + len <= out_frame_size);
            memcpy(output_bytes + dest, in + pos + SCAN_IC_TRANSPORT_CHUNK_HEADER_SIZE, len);
            fill[static_cast<size_t>(sub)] = m + len;
          } else {
            QV_ERROR("sub_frame %i is overrun\n", sub);
            overrun = true;
          }
        }
      }
      // A zero size would leave pos where it is and repeat this chunk forever.
      if (csz == 0) {
        if (verbose)
          qvlog_printf("UART: csz = %d when cdid %i csid %i at src_offset %i vs fsize %d\n", 0, cdid, csid,
                       static_cast<int>(pos), static_cast<int>(fsize));
        return false;
      }
      pos += csz;
      if (footer_at(pos)) {
        footer_found = true;
        result = !overrun && !marker;
        break;
      }
    }
    if (!footer_found) {
      result = false;
      // Without a footer the result is already false; the code goes on only if there are
      // early-transfer marks to write into the block footers.
      if (*out_early_count == 0) return false;
    }
  }

  if (footer_found) {
    // The search confirmed only the four magic bytes, so the full footer length still has to be
    // checked before the copy.
    if (static_cast<uint64_t>(pos) + SCAN_IC_V6_FOOTER_SIZE > fsize) {
      QV_ERROR("frame footer at %u runs past the frame size %u\n", pos, fsize);
      return false;
    }
    const int32_t foot = scheme->footer_byte_offset[i];
    QV_ASSERT(foot >= 0 && foot + SCAN_IC_V6_FOOTER_SIZE <= out_frame_size);
    memcpy(output_bytes + foot, in + pos, SCAN_IC_V6_FOOTER_SIZE);
  }

  if (*out_early_count != 0) {
    for (int s = 0; s < scheme->nbr_sub_frames; s++) {
      const int id = s + scheme->non_scanning_master;
      if (id < 0 || id >= 128 || !early.test(static_cast<size_t>(id))) continue;
      const qvtypes_scan_ic_sub_frame_t &sf = scheme->sub_frames[s];
      // The block's footer offset counts from the start of the block, so both offsets are added to
      // reach the error byte in the frame.
      const int64_t at = static_cast<int64_t>(sf.header_byte_offset[i]) + sf.footer_byte_offset[i] +
                         SCAN_IC_OFFSET_BFOOTER_ERRORS;
      QV_ASSERT(at >= 0 && at < out_frame_size);
      // This has to follow the chunk copies, since a payload holding the block footer would
      // overwrite the bit. The OR keeps the error bits that arrived with the block.
      output_bytes[at] |= SCAN_IC_BFOOTER_EARLY_TRANSFER_ERROR;
    }
  }
  return result;
}

// Verbosity affects only the log lines for marker chunks and a zero chunk size, not the result.
bool qvframe_scan_ic_unpack_transport_layer(const uint8_t *input_bytes, uint32_t input_size, uint8_t *output_bytes,
                                            uint32_t output_size, int *out_early_count,
                                            const qvtypes_scan_ic_scheme_v5_t *scheme) {
  return qvframe_scan_ic_unpack_transport_layer_internal(input_bytes, input_size, output_bytes, output_size,
                                                         out_early_count, scheme, 1);
}
