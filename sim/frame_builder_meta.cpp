// Meta packets, active-pen frames and the chunked transport form.
#include "sim/frame_builder_meta.h"

#include <algorithm>
#include <stdexcept>

#include "touchctl/frames/qvframe_scan_ic.h"

namespace sim {
namespace {

// Grows the buffer with zeros when `at` lies past its end, so makers can write fields in order
// without sizing first, and gaps between fields read as zero.
void put8(std::vector<uint8_t> &f, size_t at, uint8_t v) {
  if (f.size() < at + 1) f.resize(at + 1, 0);
  f[at] = v;
}
void put16(std::vector<uint8_t> &f, size_t at, uint16_t v) {
  put8(f, at, static_cast<uint8_t>(v));
  put8(f, at + 1, static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) put8(f, at + i, static_cast<uint8_t>(v >> (8 * i)));
}
// The current size is passed by value as the write position, so it stays fixed while put32
// lengthens the buffer byte by byte.
void append32(std::vector<uint8_t> &f, uint32_t v) { put32(f, f.size(), v); }
// Pads by the whole packet's length, not by the last array's: 37 bytes become 40, and a length of
// 40 stays as it is.
void pad4(std::vector<uint8_t> &f) {
  while (f.size() % 4) f.push_back(0);
}
// Takes the length from the buffer, so it must run after the last append. Size and version share
// one word, with the version in the top byte, which is why the version has to be passed again.
void set_fsize(std::vector<uint8_t> &f, uint8_t fvers) {
  put32(f, SCAN_IC_OFFSET_FSIZE, (static_cast<uint32_t>(f.size()) & SCAN_IC_FSIZE_MASK) | (uint32_t(fvers) << 24));
}
// Reads without a bounds check; the caller must know that at + 1 lies inside the buffer.
uint16_t get16(const std::vector<uint8_t> &f, size_t at) { return static_cast<uint16_t>(f[at] | (f[at + 1] << 8)); }

}  // namespace

// Makers that know their length pass it as fsize; those with variable arrays pass 0 and let
// set_fsize overwrite it at the end. Header bytes not written here stay zero.
std::vector<uint8_t> make_packet_header(uint8_t ftype, uint32_t fsize, const PacketHeader &h) {
  std::vector<uint8_t> f(SCAN_IC_FRAME_HEADER_SIZE, 0);
  put32(f, SCAN_IC_OFFSET_FMAGICH, SCAN_IC_FMAGICH);
  put32(f, SCAN_IC_OFFSET_FSIZE, (fsize & SCAN_IC_FSIZE_MASK) | (uint32_t(h.fvers) << 24));
  put32(f, SCAN_IC_OFFSET_FNUM, h.fnum);
  put32(f, SCAN_IC_OFFSET_FTIME, h.ftime);
  put16(f, SCAN_IC_OFFSET_FSYSID, h.fsysid);
  put8(f, SCAN_IC_OFFSET_FTYPE, ftype);
  put8(f, SCAN_IC_OFFSET_FTVER, h.ftver);
  put16(f, SCAN_IC_OFFSET_FBITS, h.fbits);
  return f;
}

// The size 25 is the 24-byte header plus the value byte; unlike the dsv and qvdec packets, this
// one is not padded to 4.
std::vector<uint8_t> make_single_value_packet(uint8_t ftype, uint8_t value, const PacketHeader &h) {
  std::vector<uint8_t> f = make_packet_header(ftype, 25, h);
  f.push_back(value);
  return f;
}

std::vector<uint8_t> make_dsv_packet(const DsvContent &c, const PacketHeader &h) {
  if (c.groups.size() > 2) throw std::invalid_argument("a dsv packet carries at most two groups");
  std::vector<uint8_t> f = make_packet_header(SCAN_IC_FTYPE_DSV_META, 0, h);
  // Kind, count and two zero bytes bring the length from 24 to 28, so the first group's count
  // starts on a multiple of four.
  f.push_back(c.kind);
  f.push_back(static_cast<uint8_t>(c.groups.size()));
  f.push_back(0);
  f.push_back(0);
  for (const DsvGroup &g : c.groups) {
    // A single count is written for both arrays, so a reader could not tell where they end if
    // their lengths differed.
    if (g.bytes.size() != g.values.size()) throw std::invalid_argument("dsv group bytes and values differ in count");
    append32(f, static_cast<uint32_t>(g.bytes.size()));
    f.insert(f.end(), g.bytes.begin(), g.bytes.end());
    // Aligns the 32-bit values. A first group of 5 starts at 28, its bytes run from 32 to 37,
    // three zeros follow, and its values run from 40 to 60.
    pad4(f);
    for (uint32_t v : g.values) append32(f, v);
  }
  append32(f, static_cast<uint32_t>(c.values.size()));
  for (uint32_t v : c.values) append32(f, v);
  pad4(f);
  set_fsize(f, h.fvers);
  return f;
}

std::vector<uint8_t> make_qvdec_packet(const QvdecContent &c, const PacketHeader &h) {
  // The product is formed in size_t, so where that is 64 bits wide two large dimensions do not
  // wrap and match a short table by accident.
  const size_t ab = size_t(c.dim_a) * c.dim_b;
  if (c.table_ab.size() != ab || c.table_b.size() != c.dim_b || c.table_abc.size() != ab * c.dim_c)
    throw std::invalid_argument("qvdec tables do not match the dimensions");
  std::vector<uint8_t> f = make_packet_header(SCAN_IC_FTYPE_QVDEC_META, 0, h);
  // The order in the packet is a, b, parameter, c. The parameter sizes no table, so it is not part
  // of the check above.
  append32(f, c.dim_a);
  append32(f, c.dim_b);
  append32(f, c.parameter);
  append32(f, c.dim_c);
  for (uint32_t v : c.table_ab) append32(f, v);
  for (uint32_t v : c.table_b) append32(f, v);
  for (uint16_t v : c.table_abc) put16(f, f.size(), v);
  // An odd number of 16-bit entries leaves the packet two bytes short of a multiple of four; three
  // entries take 6 bytes and get 2 of padding.
  pad4(f);
  set_fsize(f, h.fvers);
  return f;
}

std::vector<uint8_t> make_active_pen_frame(const ActivePenFields &p, const PacketHeader &h) {
  // Record lengths by FTVER. With the header they give 53, 57, 60 and 62 bytes, which end just
  // after byte_52, word_55, word_58 and byte_61.
  static const size_t bodies[4] = {29, 33, 36, 38};
  if (h.ftver > 3) throw std::invalid_argument("active-pen frames have FTVER 0 to 3");
  const size_t size = SCAN_IC_FRAME_HEADER_SIZE + bodies[h.ftver];
  std::vector<uint8_t> f = make_packet_header(SCAN_IC_FTYPE_ACTIVE_PEN, static_cast<uint32_t>(size), h);
  f.resize(64, 0);  // room for every version's fields; cut to size below
  put32(f, 24, p.value_24);
  put32(f, 28, p.value_28);
  put16(f, 32, p.word_32);
  put16(f, 34, p.word_34);
  for (int i = 0; i < 4; i++) put8(f, 36 + i, p.bytes_36[i]);
  for (int i = 0; i < 6; i++) put16(f, 40 + 2 * i, p.words_40[i]);
  put8(f, 52, p.byte_52);
  put16(f, 53, p.word_53);
  put16(f, 55, p.word_55);
  put8(f, 57, p.byte_57);
  put16(f, 58, p.word_58);
  put8(f, 60, p.byte_60);
  put8(f, 61, p.byte_61);
  // Cuts off the fields the version lacks: FTVER 0 keeps everything up to byte 52 and loses
  // word_53 and later. FSIZE already holds this final size.
  f.resize(size);
  return f;
}

std::vector<TransportChunk> cut_into_chunks(const std::vector<uint8_t> &frame, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                            const TransportOptions &opt) {
  if (!scheme || scheme->fvers != SCAN_IC_FVERS_V6) throw std::invalid_argument("transport form needs a version-6 scheme");
  if (frame.size() < SCAN_IC_FRAME_HEADER_SIZE) throw std::invalid_argument("frame shorter than its header");
  // The 16-bit chunk size also counts the chunk's own 4 header bytes, so the payload limit is
  // 65531.
  if (opt.max_payload < 0 || opt.max_payload > 0xFFFF - 4) throw std::invalid_argument("chunk payload out of range");
  // The form is read from the frame itself and picks the scheme's offsets and sizes: 0 for
  // progressive, 1 for interlaced.
  const int i = frame[SCAN_IC_OFFSET_FTYPE] == SCAN_IC_FTYPE_INTERLACED ? 1 : 0;
  if (frame.size() < static_cast<size_t>(scheme->frame_size[i])) throw std::invalid_argument("frame shorter than the scheme's");

  // Pieces of every sub-frame's block, in order.
  std::vector<std::vector<TransportChunk>> per_sub(static_cast<size_t>(scheme->nbr_sub_frames));
  for (int s = 0; s < scheme->nbr_sub_frames; s++) {
    const qvtypes_scan_ic_sub_frame_t &sf = scheme->sub_frames[s];
    const size_t start = static_cast<size_t>(sf.header_byte_offset[i]);
    const size_t n = sf.block_size[i];
    // A block of 100 bytes with a limit of 40 gives pieces of 40, 40 and 20. The minimum of 1
    // keeps the step nonzero for an empty block, which yields no chunk.
    const size_t step = opt.max_payload > 0 ? static_cast<size_t>(opt.max_payload) : std::max<size_t>(n, 1);
    const bool early = std::find(opt.early_sub_frames.begin(), opt.early_sub_frames.end(), s) != opt.early_sub_frames.end();
    // The id has to fit in seven bits because bit 7 of csid carries the early mark: id 3 is sent
    // as 0x83 when early.
    const int id = s + scheme->non_scanning_master;
    if (id < 0 || id > 0x7F) throw std::invalid_argument("scan controller id beyond a chunk's seven bits");
    for (size_t at = 0; at < n; at += step) {
      TransportChunk c;
      c.csid = static_cast<uint8_t>(id | (early ? 0x80 : 0));
      c.payload.assign(frame.begin() + static_cast<long>(start + at),
                       frame.begin() + static_cast<long>(start + std::min(n, at + step)));
      per_sub[static_cast<size_t>(s)].push_back(std::move(c));
    }
  }

  std::vector<TransportChunk> data;
  if (opt.interleave) {
    // Takes one piece from each sub-frame per round and skips those that have run out. With three
    // pieces of A and one of B the order is A0, B0, A1, A2; the first round that adds nothing ends
    // the loop.
    for (size_t round = 0;; round++) {
      bool any = false;
      for (auto &v : per_sub)
        if (round < v.size()) {
          data.push_back(v[round]);
          any = true;
        }
      if (!any) break;
    }
  } else {
    for (auto &v : per_sub) data.insert(data.end(), v.begin(), v.end());
  }

  std::vector<TransportChunk> out;
  for (TransportChunk &c : data) {
    out.push_back(std::move(c));
    // Fillers follow the last data chunk too, ahead of any marker. Their payload is empty, so they
    // are written as 4 bytes.
    for (int k = 0; k < opt.fillers_between; k++) {
      TransportChunk filler;
      filler.csid = 255;
      out.push_back(filler);
    }
  }
  if (opt.receive_error_marker) {
    TransportChunk m;
    m.csid = 254;
    out.push_back(m);
  }
  if (opt.lost_marker) {
    TransportChunk m;
    m.csid = 253;
    out.push_back(m);
  }
  // Numbered last, so that fillers and markers are counted in sending order. The counter is one
  // byte: chunk 256 gets 0 again.
  for (size_t k = 0; k < out.size(); k++) out[k].cdid = static_cast<uint8_t>(k);
  return out;
}

// Writes the chunks as handed in, without comparing their ids, order or sizes with the frame, so a
// caller may drop, reorder or alter them between cutting and assembling.
std::vector<uint8_t> assemble_transport(const std::vector<uint8_t> &frame, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                        const std::vector<TransportChunk> &chunks, bool with_footer) {
  if (!scheme) throw std::invalid_argument("transport form needs a scheme");
  if (frame.size() < SCAN_IC_FRAME_HEADER_SIZE) throw std::invalid_argument("frame shorter than its header");
  const int i = frame[SCAN_IC_OFFSET_FTYPE] == SCAN_IC_FTYPE_INTERLACED ? 1 : 0;
  std::vector<uint8_t> f(frame.begin(), frame.begin() + SCAN_IC_FRAME_HEADER_SIZE);
  put16(f, SCAN_IC_OFFSET_FBITS, static_cast<uint16_t>(get16(f, SCAN_IC_OFFSET_FBITS) & ~SCAN_IC_FBITS_UNPACKED_V6));
  for (const TransportChunk &c : chunks) {
    const size_t at = f.size();
    // An explicit csz is written even when it disagrees with the payload, which is still appended
    // in full. By default a 10-byte payload gets 14.
    const int csz = c.csz >= 0 ? c.csz : static_cast<int>(c.payload.size()) + 4;
    if (csz > 0xFFFF) throw std::invalid_argument("chunk larger than its size field");
    put8(f, at, c.cdid);
    put8(f, at + 1, c.csid);
    put16(f, at + 2, static_cast<uint16_t>(csz));
    f.insert(f.end(), c.payload.begin(), c.payload.end());
  }
  if (with_footer) {
    const size_t foot = static_cast<size_t>(scheme->footer_byte_offset[i]);
    if (frame.size() < foot + SCAN_IC_V6_FOOTER_SIZE) throw std::invalid_argument("frame has no footer to carry");
    f.insert(f.end(), frame.begin() + static_cast<long>(foot),
             frame.begin() + static_cast<long>(foot + SCAN_IC_V6_FOOTER_SIZE));
  }
  // The version byte is read back from the copied header because set_fsize rewrites the whole word
  // that holds it.
  set_fsize(f, f[SCAN_IC_OFFSET_FVERS]);
  return f;
}

std::vector<uint8_t> to_transport(const std::vector<uint8_t> &frame, const qvtypes_scan_ic_scheme_v5_t *scheme,
                                  const TransportOptions &opt) {
  return assemble_transport(frame, scheme, cut_into_chunks(frame, scheme, opt), true);
}

}  // namespace sim
