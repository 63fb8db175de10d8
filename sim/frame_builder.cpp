/*
 * Builds synthetic scan IC frames as byte vectors and can spoil a chosen field on request. A
 * version-specific layout() writes a template once per frame form and half, recording through
 * place_sample and place_frame_number_byte where the changing bytes belong. next() copies that
 * template, fills in frame number, time stamp and samples, and applies damage to the copy last.
 * Block and footer offsets are shared between layout(), layout_of() and the damage code. Values
 * baked into a template, such as gain and detector values, change only when it is rebuilt, which
 * layout_changed() brings about.
 */
#include "sim/frame_builder.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace sim {

FramePtr to_frame(const std::vector<uint8_t> &bytes) {
  FramePtr frame(qvframe_scan_ic_create(static_cast<uint32_t>(bytes.size())));
  // Skipped for an empty vector, whose data() may be null, which memcpy does not allow even for
  // zero bytes.
  if (!bytes.empty()) memcpy(frame->bytes, bytes.data(), bytes.size());
  return frame;
}

// Writing past the end grows the frame with zeros, so fields can be written in any order. put16
// and put32 go through here and store the low byte first on any host: put32 of 0x01020304 gives 04
// 03 02 01.
void FrameBuilder::put8(std::vector<uint8_t> &f, size_t at, uint8_t v) {
  if (f.size() < at + 1) f.resize(at + 1);
  f[at] = v;
}

void FrameBuilder::put16(std::vector<uint8_t> &f, size_t at, uint16_t v) {
  put8(f, at, static_cast<uint8_t>(v));
  put8(f, at + 1, static_cast<uint8_t>(v >> 8));
}

void FrameBuilder::put32(std::vector<uint8_t> &f, size_t at, uint32_t v) {
  put16(f, at, static_cast<uint16_t>(v));
  put16(f, at + 2, static_cast<uint16_t>(v >> 16));
}

// Reading never grows the frame, unlike put8; a field that does not fit entirely throws.
uint16_t FrameBuilder::get16(const std::vector<uint8_t> &f, size_t at) {
  if (at + 2 > f.size()) throw std::out_of_range("frame field beyond the frame");
  return static_cast<uint16_t>(f[at] | (f[at + 1] << 8));
}

uint32_t FrameBuilder::get32(const std::vector<uint8_t> &f, size_t at) {
  return get16(f, at) | (static_cast<uint32_t>(get16(f, at + 2)) << 16);
}

void FrameBuilder::write_header(std::vector<uint8_t> &f, uint32_t fsize, uint8_t ftype, uint16_t fbits,
                                uint16_t fdiv) const {
  put32(f, 0, 0xFF5CAFF5u);
  // The size takes the low 24 bits and the version the top byte: size 1024 in version 4 gives
  // 0x04000400.
  put32(f, 4, (fsize & 0x00FFFFFFu) | (static_cast<uint32_t>(fvers_) << 24));
  // In a cached template this and the time stamp are placeholders; next() overwrites both for each
  // frame.
  put32(f, 8, frame_number_);
  put32(f, 12, time_stamp_us_);
  put16(f, 16, geometry_->system_id);
  put8(f, 18, ftype);
  put8(f, 19, 1);  // FTVER 1, FTAUX 0
  put16(f, 20, fbits);
  put16(f, 22, fdiv);
}

uint16_t FrameBuilder::sample(int detector, int emitter) const {
  if (sample_fn_) return sample_fn_(detector, emitter);
  // Without a callback the value follows from the pair alone: detector 2 and emitter 3 give 74 +
  // 33 + 1000 = 1107.
  return static_cast<uint16_t>((37 * detector + 11 * emitter + 1000) & 0xFFFF);
}

DetectorValues FrameBuilder::detector_values(int detector) const {
  if (detector_fn_) return detector_fn_(detector);
  DetectorValues v;
  v.dcdac = static_cast<uint8_t>(detector + 1);
  v.dsvcoef = 0x01000000u + static_cast<uint32_t>(detector);
  v.satcnt_a = static_cast<uint8_t>(detector);
  v.satcnt_b = static_cast<uint8_t>(2 * detector);
  // The counters wrap at 8 bits: detector 100 gives 300, stored as 44.
  v.satcnt_c = static_cast<uint8_t>(3 * detector);
  return v;
}

// Reserves two zero bytes and notes who fills them. lines and places grow together, so index i in
// both, and later in samples_, means the same sample.
void FrameBuilder::place_sample(std::vector<uint8_t> &f, size_t at, int detector, int emitter) {
  put16(f, at, 0);
  if (making_) {
    making_->lines.push_back({detector, emitter});
    making_->places.push_back(static_cast<uint32_t>(at));
  }
}

void FrameBuilder::place_frame_number_byte(std::vector<uint8_t> &f, size_t at) {
  put8(f, at, 0);
  if (making_) making_->frame_number_bytes.push_back(static_cast<uint32_t>(at));
}

// Only marks the templates stale; each is rebuilt when next() asks for it again.
void FrameBuilder::layout_changed() {
  for (auto &entry : layouts_) entry.second.current = false;
}

const FrameBuilder::Layout &FrameBuilder::layout_of(FrameForm form, int half) {
  // Progressive frames share the key -1 whatever half says; interlaced ones are kept per half.
  Layout &l = layouts_[form == FrameForm::Progressive ? -1 : half];
  if (l.current) return l;
  // Made again in place: the list of lines stays the same object.
  l.lines.clear();
  l.places.clear();
  l.frame_number_bytes.clear();
  making_ = &l;
  l.bytes = layout(form, half);
  making_ = nullptr;
  // layout() leaves its offsets in members, which the next layout overwrites, so each template
  // keeps its own copy.
  l.block_offsets = block_offsets_;
  l.footer_offset = footer_offset_;
  l.runs.clear();
  for (uint32_t i = 0; i < l.places.size(); i++) {
    // Samples lying directly behind one another join into a run. Places 100, 102, 104 and 200 give
    // one run of 3 at 100 and one of 1 at 200.
    if (!l.runs.empty() && l.places[i] == l.runs.back().place + 2 * l.runs.back().count)
      l.runs.back().count++;
    else
      l.runs.push_back({l.places[i], i, 1});
  }
  l.current = true;
  return l;
}

std::vector<uint8_t> FrameBuilder::next(FrameForm form, int half, const FrameDamage &damage) {
  const Layout &l = layout_of(form, half);
  std::vector<uint8_t> f = l.bytes;
  // A cached template skips layout(), so the members may still describe another form; the damage
  // code below needs the offsets of this one.
  block_offsets_ = l.block_offsets;
  footer_offset_ = l.footer_offset;
  put32(f, SCAN_IC_OFFSET_FNUM, frame_number_);
  put32(f, SCAN_IC_OFFSET_FTIME, time_stamp_us_);
  for (uint32_t at : l.frame_number_bytes) f[at] = static_cast<uint8_t>(frame_number_ & 0xFF);
  const size_t n = l.lines.size();
  samples_.resize(n);
  // Gets the whole list of lines in one call and takes precedence over the per-sample path.
  if (samples_fn_) {
    samples_fn_(l.lines, samples_.data());
  } else {
    for (size_t i = 0; i < n; i++) samples_[i] = sample(l.lines[i].detector, l.lines[i].emitter);
  }
  // Samples are little-endian: on such a machine a run of them is a copy.
  for (const Layout::Run &run : l.runs) {
    if constexpr (std::endian::native == std::endian::little) {
      memcpy(f.data() + run.place, samples_.data() + run.first, 2 * static_cast<size_t>(run.count));
    } else {
      for (uint32_t k = 0; k < run.count; k++) put16(f, run.place + 2 * k, samples_[run.first + k]);
    }
  }
  // Advanced before the damage is applied, so a call that throws below still uses up a frame
  // number.
  frame_number_++;
  time_stamp_us_ += frame_period_us_;
  auto block_at = [&](int block) -> size_t {
    if (block < 0 || block >= static_cast<int>(block_offsets_.size()))
      throw std::invalid_argument("frame damage names a block the frame does not have");
    return static_cast<size_t>(block_offsets_[block]);
  };
  switch (damage.kind) {
    case FrameDamageKind::None:
      break;
    case FrameDamageKind::HeaderMagic:
      // Flips one bit: 0xFF5CAFF5 becomes 0xFF5DAFF5.
      put32(f, 0, get32(f, 0) ^ 0x00010000u);
      break;
    case FrameDamageKind::Version:
      // Byte 7 is the top byte of the size word, where write_header puts the version; the size
      // stays intact.
      put8(f, 7, static_cast<uint8_t>(fvers_ <= 4 ? 5 : 7));
      break;
    case FrameDamageKind::SystemId:
      put16(f, 16, static_cast<uint16_t>(get16(f, 16) + 1));
      break;
    case FrameDamageKind::FrameSize:
      // Only the stated size grows; the frame itself keeps its length.
      put32(f, 4, get32(f, 4) + 64);
      break;
    case FrameDamageKind::FrameType:
      put8(f, 18, 3);
      break;
    case FrameDamageKind::FrameTypeVersion:
      put8(f, 19, static_cast<uint8_t>((f[19] & 0xF0) | 2));
      break;
    case FrameDamageKind::BlockCount:
      // The count sits in the low six bits and wraps from 63 to 0, leaving the flag bits above it
      // alone.
      put16(f, 20, static_cast<uint16_t>((get16(f, 20) & ~0x3F) | ((get16(f, 20) + 1) & 0x3F)));
      break;
    case FrameDamageKind::BlockSize: {
      const size_t at = block_at(damage.block);
      put16(f, at, static_cast<uint16_t>(get16(f, at) + 4));
      break;
    }
    case FrameDamageKind::FooterMagic:
      put32(f, static_cast<size_t>(footer_offset_), get32(f, static_cast<size_t>(footer_offset_)) ^ 0x1u);
      break;
    case FrameDamageKind::MissingFooter:
      // The header still states the full size, footer included.
      f.resize(static_cast<size_t>(footer_offset_));
      break;
    default:
      // Kinds not handled above go to the version's own code, which returns false for those it
      // does not know.
      if (!damage_version_specific(f, damage))
        throw std::invalid_argument("frame damage does not exist in this frame version");
      break;
  }
  return f;
}

namespace {

// Legacy frames: blocks follow the header in sub-frame order; each scan
// controller's run of blocks is padded to a multiple of 64 bytes from the
// frame start, and the last block so that the frame (footer included) ends on
// one.
class LegacyFrameBuilder : public FrameBuilder {
 public:
  LegacyFrameBuilder(const qvtypes_geometry_t *geometry, const qvtypes_scan_ic_scheme_t *scheme, int fvers)
      : FrameBuilder(geometry, fvers), scheme_(scheme) {}

 protected:
  // pos is the running offset from the frame start, while the *_at values count from the start of
  // the block. Header and footer come after the blocks, because they need the final size and the
  // presence mask.
  std::vector<uint8_t> layout(FrameForm form, int half) override {
    const bool interlaced = form == FrameForm::Interlaced;
    const int footer_size = fvers_ <= 2 ? 8 : (fvers_ == 3 ? 40 : 56);
    std::vector<uint8_t> f(24, 0);
    block_offsets_.clear();
    paddings_.clear();
    int pos = 24;
    uint32_t presence = 0;
    for (int s = 0; s < scheme_->nbr_sub_frames; s++) {
      const int n = scheme_->sub_frame_detectors[s][SCAN_IC_SUB_FRAME_NBR_DETECTORS];
      const int first_detector = scheme_->sub_frame_detectors[s][SCAN_IC_SUB_FRAME_FIRST_DETECTOR];
      const qvtypes_scan_ic_sub_scans_t &ss = scheme_->sub_scans[s];
      // Emitters of this frame in sample order.
      std::vector<int> emitters;
      // An interlaced half takes the emitters whose parity equals half: 0 the even ones, 1 the odd
      // ones.
      for (int k = 0; k < ss.nbr_sub_scans; k++)
        for (int e = ss.first[k]; e <= ss.last[k]; e++)
          if (!interlaced || (e & 1) == half) emitters.push_back(e);
      const int m = ss.nbr_samples;
      // Region sizes: header and DC-DAC bytes, coefficient words, three
      // counter planes, then the samples.
      const int coef_at = n <= 8 ? 16 : 24;
      // Adding 4 and masking with ~7 rounds a multiple of 4 up to a multiple of 8. With n = 5 the
      // coefficients take 20 bytes, rounded to 24, so the counters start at 16 + 24 = 40.
      const int counters_at = coef_at + ((4 * n + 4) & ~7);
      // Each counter plane is padded to a multiple of 4 bytes: 5 detectors take 8.
      const int plane = n == 0 ? 0 : 4 * ((n + 3) / 4);
      const int tail = n <= 4 ? 16 : (n <= 8 ? 24 : 40);
      // For n = 5: 40 + 32 + 24 = 96.
      const int samples_at = counters_at + ((4 * ((3 * n + 1) / 2) + 4) & ~7) + tail;
      // Rounded up so both halves reserve the same space: 5 samples give 3 in either half.
      const int per_detector = interlaced ? (m + 1) / 2 : m;
      const int size = samples_at + ((4 * ((n * per_detector + 1) / 2) + 4) & ~7);

      const int o = pos;
      block_offsets_.push_back(o);
      put16(f, o, static_cast<uint16_t>(size));
      put16(f, o + 2, SCAN_IC_LEGACY_BSCIX_WORD(scheme_->bscix[s]));
      put8(f, o + 6, static_cast<uint8_t>(block_gain_ & 0x0F));
      for (int j = 0; j < n; j++) {
        const DetectorValues v = detector_values(first_detector + j);
        put8(f, o + 8 + j, v.dcdac);
        put32(f, o + coef_at + 4 * j, v.dsvcoef);
        put8(f, o + counters_at + j, v.satcnt_a);
        put8(f, o + counters_at + plane + j, v.satcnt_b);
        put8(f, o + counters_at + 2 * plane + j, v.satcnt_c);
      }
      for (size_t k = 0; k < emitters.size(); k++)
        for (int j = 0; j < n; j++) {
          // Samples run emitter by emitter, with the n detectors side by side. With n = 5 and
          // samples at 96, k = 2 and j = 1 land at 96 + 2 * 11 = 118.
          const int at = samples_at + 2 * (static_cast<int>(k) * n + j);
          // Samples that do not fit the computed size are left out, so a block cannot run into the
          // next one.
          if (at + 2 <= size) place_sample(f, static_cast<size_t>(o + at), first_detector + j, emitters[k]);
        }
      // The mask has 32 bits; a larger index gets none, as shifting by it would be undefined.
      if (scheme_->bscix[s] < 32) presence |= 1u << scheme_->bscix[s];

      pos += size;
      int pad = 0;
      // The last block is tested first, which keeps s + 1 in range below. If it ends at 1000 with
      // a 56-byte footer, 1056 % 64 is 32, so 32 bytes of padding bring the frame to 1088, which
      // is 17 * 64.
      if (s == scheme_->nbr_sub_frames - 1)
        pad = (64 - (pos + footer_size) % 64) % 64;
      else if (scheme_->bscix[s + 1] != scheme_->bscix[s])
        pad = (64 - pos % 64) % 64;
      put16(f, o + 4, static_cast<uint16_t>(pad));
      paddings_.push_back(pad);
      pos += pad;
    }
    footer_offset_ = pos;
    // Also fills with zeros the padding and the footer bytes that are not written below.
    f.resize(static_cast<size_t>(pos + footer_size), 0);
    put32(f, pos, 0xEE5CAEE5u);
    put32(f, pos + 4, presence);
    if (fvers_ >= 3) {  // versions 0 to 2 have an 8-byte footer: magic and mask only
      put8(f, pos + 8, esid_);
      for (int i = 0; i < 4; i++) put8(f, pos + 12 + i, gain_scheme_bytes_[i]);
      for (int i = 0; i < 24; i++) put8(f, pos + 16 + i, gain_phase_bytes_[i]);
    }
    uint16_t fbits = static_cast<uint16_t>(scheme_->nbr_sub_frames & 0x3F);
    // Bit 9 marks the second half of an interlaced pair.
    if (interlaced && half == 1) fbits |= 0x0200;
    write_header(f, static_cast<uint32_t>(f.size()), interlaced ? 2 : 1, fbits, 0);
    return f;
  }

  bool damage_version_specific(std::vector<uint8_t> &f, const FrameDamage &damage) override {
    auto block_at = [&](int block) -> size_t {
      if (block < 0 || block >= static_cast<int>(block_offsets_.size()))
        throw std::invalid_argument("frame damage names a block the frame does not have");
      return static_cast<size_t>(block_offsets_[block]);
    };
    switch (damage.kind) {
      case FrameDamageKind::BlockIndex: {
        const size_t at = block_at(damage.block) + 2;
        const uint16_t w = get16(f, at);
        // The index is the low five bits and wraps from 31 to 0; the rest of the word is kept.
        put16(f, at, static_cast<uint16_t>((w & ~0x1F) | ((w + 1) & 0x1F)));
        return true;
      }
      case FrameDamageKind::BlockMagic: {
        const size_t at = block_at(damage.block) + 2;
        put16(f, at, static_cast<uint16_t>(get16(f, at) ^ 0x0400));
        return true;
      }
      case FrameDamageKind::BlockPadding: {
        const size_t at = block_at(damage.block) + 4;
        // Only the stated padding changes, so it no longer matches the distance to what follows.
        put16(f, at, static_cast<uint16_t>(get16(f, at) + 4));
        return true;
      }
      case FrameDamageKind::PresenceBit: {
        if (damage.bit < 0 || damage.bit >= 32) throw std::invalid_argument("presence bit out of range");
        const size_t at = static_cast<size_t>(footer_offset_) + 4;
        // Clears the bit; if it was not set, the frame stays as it was.
        put32(f, at, get32(f, at) & ~(1u << damage.bit));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  // Not owned: the scheme must outlive the builder, as layout() reads it at each rebuild.
  const qvtypes_scan_ic_scheme_t *scheme_;
  std::vector<int> paddings_;
};

}  // namespace

std::unique_ptr<FrameBuilder> make_legacy_frame_builder(const qvtypes_geometry_t *geometry,
                                                        const qvtypes_scan_ic_scheme_t *scheme, int fvers) {
  if (geometry == nullptr || scheme == nullptr) throw std::invalid_argument("frame builder needs a geometry and a scheme");
  // The range matters to layout(), which picks a footer of 8, 40 or 56 bytes by version.
  if (fvers < 0 || fvers > 4) throw std::invalid_argument("legacy frame versions are 0 to 4");
  return std::make_unique<LegacyFrameBuilder>(geometry, scheme, fvers);
}

}  // namespace sim
