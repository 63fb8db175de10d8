// Frames of versions 5 and 6, laid out after a version 5/6 scan-IC scheme:
// header (version 5 with 40 further bytes), one block per sub-frame at the
// scheme's offsets with its header, byte planes, gain codes, counters and
// samples (version 6 with its block footer), and the frame footer with the
// scan-controller presence words.
#include <stdexcept>

#include "sim/frame_builder.h"
#include "touchctl/types/qvtypes_scan_ic_scheme_v5.h"

namespace sim {
namespace {

// Gain-code fields per detector: 24 phases in five 16-bit words.
constexpr int kGainWords = 5;
// Five 3-bit codes fit in a 16-bit word, so the 24 phases fill four words and leave four codes for
// the fifth.
constexpr int kGainPhases = 24;

// The base class keeps each layout and reuses it until a setter discards it, so layout() may
// depend only on the scheme and on fields whose setters do that. Values that change per frame go
// through place_sample and place_frame_number_byte.
class V5FrameBuilder : public FrameBuilder {
 public:
  // The version is taken from the scheme, so the header's version and the block layout cannot
  // disagree.
  V5FrameBuilder(const qvtypes_geometry_t *geometry, const qvtypes_scan_ic_scheme_v5_t *scheme)
      : FrameBuilder(geometry, scheme->fvers), scheme_(scheme) {}

 protected:
  std::vector<uint8_t> layout(FrameForm form, int half) override {
    const bool interlaced = form == FrameForm::Interlaced;
    const bool v6 = fvers_ == SCAN_IC_FVERS_V6;
    const int i = interlaced ? 1 : 0;
    // Two indices are needed: i picks the byte offsets, which both interlaced halves share, and k
    // picks the emitter lists, 0 for progressive, 1 for the even half and 2 for the odd half.
    const int k = interlaced ? 1 + (half & 1) : 0;
    std::vector<uint8_t> f(static_cast<size_t>(scheme_->frame_size[i]), 0);

    uint16_t fbits = 0;
    // Version 5 states its block count in FBITS; version 6 sets the unpacked flag there instead.
    if (!v6) fbits |= static_cast<uint16_t>(scheme_->nbr_sub_frames & SCAN_IC_FBCNT_MASK);
    if (interlaced) fbits |= static_cast<uint16_t>((half & 1) << SCAN_IC_FIFRAME_SHIFT);
    if (v6) fbits |= SCAN_IC_FBITS_UNPACKED_V6;
    write_header(f, static_cast<uint32_t>(scheme_->frame_size[i]),
                 interlaced ? SCAN_IC_FTYPE_INTERLACED : SCAN_IC_FTYPE_PROGRESSIVE, fbits, fdiv_);

    // The same builder lays out several forms, so offsets left from an earlier layout must go
    // before new ones are appended.
    block_offsets_.clear();
    for (int s = 0; s < scheme_->nbr_sub_frames; s++) {
      const qvtypes_scan_ic_sub_frame_t &sf = scheme_->sub_frames[s];
      const size_t h = static_cast<size_t>(sf.header_byte_offset[i]);
      block_offsets_.push_back(sf.header_byte_offset[i]);
      put16(f, h, sf.block_size[i]);
      // Version 6 keeps index and magic in separate bytes, while version 5 packs both into one
      // word at the same place.
      if (v6) {
        put8(f, h + 2, sf.bscix);
        put8(f, h + 3, SCAN_IC_BMAGIC_V6);
      } else {
        put16(f, h + 2, SCAN_IC_LEGACY_BSCIX_WORD(sf.bscix));
      }
      put8(f, h + SCAN_IC_OFFSET_BFLAGS, block_gain_);

      const int n = sf.nbr_detectors;
      for (int j = 0; j < n; j++) {
        const DetectorValues v = detector_values(sf.detectors[j]);
        put8(f, h + sf.dcdac_byte_offset[i] + j, v.dcdac);
        put8(f, h + sf.ambient_byte_offset[i] + j, static_cast<uint8_t>(v.dsvcoef & 0xFF));
        // One gain code (stored as code + 1 in three bits) for every phase.
        const uint16_t field = static_cast<uint16_t>((v.dsvcoef >> 8) & 0x7);
        // The code comes from bits 8 to 10 of dsvcoef and is repeated for each phase. A field of 2
        // gives 0x2492 in the first four words and 0x0492 in the last, which holds four codes.
        int left = kGainPhases;
        for (int w = 0; w < kGainWords; w++) {
          const int in_word = left >= 5 ? 5 : left;
          uint16_t word = 0;
          for (int b = 0; b < in_word; b++) word = static_cast<uint16_t>(word | (field << (3 * b)));
          put16(f, h + sf.gain_byte_offset[i] + 10 * j + 2 * w, word);
          left -= in_word;
        }
        // The counters lie in three runs of n words, all a values first, then b, then c. With n =
        // 8, detector slot 1 has its words at 2, 18 and 34 from the start of the area.
        put16(f, h + sf.satcnt_byte_offset[i] + 2 * j, v.satcnt_a);
        put16(f, h + sf.satcnt_byte_offset[i] + 2 * (n + j), v.satcnt_b);
        put16(f, h + sf.satcnt_byte_offset[i] + 2 * (2 * n + j), v.satcnt_c);
      }

      // Samples by part, by emitter in the part's order, by detector slot.
      size_t at = h + static_cast<size_t>(sf.samples_byte_offset[i]);
      // `at` runs on across parts and emitters, so samples lie without gaps. The order of these
      // calls is also the order in which the sample functions see the lines. A start of 1 and a
      // step of 2 visits emitters 1, 3, 5.
      for (int part = 0; part < sf.nbr_parts; part++)
        for (int r = 0; r < sf.part_count[k][part]; r++) {
          const int e = sf.part_start[k][part] + sf.part_step[k][part] * r;
          for (int j = 0; j < n; j++, at += 2) place_sample(f, at, sf.detectors[j], e);
        }

      if (v6) {
        const size_t foot = h + static_cast<size_t>(sf.footer_byte_offset[i]);
        // The frame number is not fixed at layout time, so this place is recorded and filled in
        // for each frame.
        place_frame_number_byte(f, foot + SCAN_IC_OFFSET_FBFLFNUM);
        put8(f, foot + SCAN_IC_OFFSET_BFOOTER_ERRORS, 0);
        // The magic sits above the low five bits of the word, which stay zero.
        put16(f, foot + SCAN_IC_OFFSET_BMAGICF, static_cast<uint16_t>(SCAN_IC_BMAGICF << 5));
      }
    }

    footer_offset_ = scheme_->footer_byte_offset[i];
    const size_t foot = static_cast<size_t>(footer_offset_);
    put32(f, foot, SCAN_IC_FMAGICF);
    put8(f, foot + SCAN_IC_OFFSET_FOOTER_ESID, esid_);
    for (int b = 0; b < SCAN_IC_FOOTER_GAIN_SCHEME_BYTES; b++)
      put8(f, foot + SCAN_IC_OFFSET_FOOTER_GAIN_SCHEME + b, gain_scheme_bytes_[b]);
    for (int b = 0; b < SCAN_IC_FOOTER_GAIN_PHASE_BYTES; b++)
      put8(f, foot + SCAN_IC_OFFSET_FOOTER_GAIN_PHASES + b, gain_phase_bytes_[b]);
    // The presence words are copied from the scheme, 32 scan controllers to a word.
    for (int w = 0; w < SCAN_IC_V5_PRESENCE_WORDS; w++)
      put32(f, foot + SCAN_IC_OFFSET_FOOTER_PRESENCE_V5(w), scheme_->scan_ic_mask[w]);
    return f;
  }

  // Works on the frame made last: block_offsets_ and footer_offset_ must still describe f. A kind
  // this version lacks returns false before its block number is looked at, while a bad block or
  // bit number for a supported kind throws.
  bool damage_version_specific(std::vector<uint8_t> &f, const FrameDamage &damage) override {
    const bool v6 = fvers_ == SCAN_IC_FVERS_V6;
    auto block_at = [&](int block) -> size_t {
      if (block < 0 || block >= static_cast<int>(block_offsets_.size()))
        throw std::invalid_argument("frame damage names a block the frame does not have");
      return static_cast<size_t>(block_offsets_[block]);
    };
    // The block footer of a version-6 block, in the form the frame was made in.
    auto block_footer_at = [&](int block) -> size_t {
      const size_t h = block_at(block);
      // The form is read from the frame's type byte, so this relies on that byte being undamaged.
      const int i = f[SCAN_IC_OFFSET_FTYPE] == SCAN_IC_FTYPE_INTERLACED ? 1 : 0;
      return h + static_cast<size_t>(scheme_->sub_frames[block].footer_byte_offset[i]);
    };
    switch (damage.kind) {
      case FrameDamageKind::BlockIndex: {
        const size_t at = block_at(damage.block) + 2;
        if (v6) {
          put8(f, at, static_cast<uint8_t>(f[at] + 1));
        } else {
          const uint16_t word = get16(f, at);
          // Adds 1 within the index bits and puts the other bits back, so a full index wraps to 0
          // without carrying into the magic.
          put16(f, at, static_cast<uint16_t>((word & ~SCAN_IC_BSCIX_LEGACY_MASK) |
                                             ((word + 1) & SCAN_IC_BSCIX_LEGACY_MASK)));
        }
        return true;
      }
      case FrameDamageKind::BlockMagic: {
        const size_t at = block_at(damage.block) + 2;
        // Both branches flip the lowest bit of the block's byte 3: bit 8 of the little-endian word
        // at byte 2 is that same bit. The index in byte 2 is untouched.
        if (v6)
          put8(f, at + 1, static_cast<uint8_t>(f[at + 1] ^ 0x01));
        else
          put16(f, at, static_cast<uint16_t>(get16(f, at) ^ 0x0100));
        return true;
      }
      case FrameDamageKind::BlockFooterMagic: {
        if (!v6) return false;
        const size_t at = block_footer_at(damage.block) + SCAN_IC_OFFSET_BMAGICF;
        // 0x0020 is bit 5, the lowest bit of the shifted magic, so the five bits below it keep
        // their value.
        put16(f, at, static_cast<uint16_t>(get16(f, at) ^ 0x0020));
        return true;
      }
      case FrameDamageKind::BlockFooterFrameNumber: {
        if (!v6) return false;
        const size_t at = block_footer_at(damage.block) + SCAN_IC_OFFSET_FBFLFNUM;
        put8(f, at, static_cast<uint8_t>(f[at] + 1));
        return true;
      }
      case FrameDamageKind::PresenceBit: {
        if (damage.bit < 0 || damage.bit >= SCAN_IC_V5_MAX_SCAN_ICS)
          throw std::invalid_argument("presence bit outside the footer's words");
        // Bit 37 is bit 5 of word 1. Clearing a bit that is already 0 leaves the frame as it was
        // and still returns true.
        const size_t at =
            static_cast<size_t>(footer_offset_) + SCAN_IC_OFFSET_FOOTER_PRESENCE_V5(damage.bit / 32);
        put32(f, at, get32(f, at) & ~(1u << (damage.bit % 32)));
        return true;
      }
      // Block padding ends up here as well, since these versions have no such damage.
      default:
        return false;
    }
  }

 private:
  // Borrowed, and read again on each new layout and block footer damage, so it must outlive the
  // builder and keep its content.
  const qvtypes_scan_ic_scheme_v5_t *scheme_;
};

}  // namespace

std::unique_ptr<FrameBuilder> make_v5_frame_builder(const qvtypes_geometry_t *geometry,
                                                    const qvtypes_scan_ic_scheme_v5_t *scheme) {
  // Checked before the version test and the constructor, which both read through the scheme
  // pointer.
  if (!geometry || !scheme) throw std::invalid_argument("frame builder needs a geometry and a scheme");
  if (scheme->fvers != SCAN_IC_FVERS_V5 && scheme->fvers != SCAN_IC_FVERS_V6)
    throw std::invalid_argument("frame builder needs a scheme of frame version 5 or 6");
  return std::make_unique<V5FrameBuilder>(geometry, scheme);
}

}  // namespace sim
