/*
 * Turns plain values into little-endian byte vectors and XORs them with a generated keystream.
 * enc_descriptor and enc_message lay out the plain bytes, and the functions that take a key pass
 * such bytes through enc_scramble before returning them. Reading runs the other way: the caller
 * descrambles with sending = false, then hands the plain bytes to enc_parse_message. No state
 * outlives a call, since enc_scramble builds its own Keystream from kind and key, so calls may
 * come in any order.
 */
#include "sim/qvprotocol_encoder.h"

#include <cstring>
#include <stdexcept>

#include "touchctl/controller/qvprotocol_config.h"
#include "base/qvrand.h"

namespace qvsim {
namespace {

// The device's own keystream generator: xorshift128 with shifts 11, 8, 19.
class Keystream {
 public:
  // Restarts the sequence completely: the other three words are fixed, so equal seeds give equal
  // streams whatever was drawn before.
  void seed(uint32_t s) {
    s_[0] = s;
    s_[1] = QVRAND_INIT_Y;
    s_[2] = QVRAND_INIT_Z;
    s_[3] = QVRAND_INIT_W;
  }
  uint32_t next() {
    uint32_t t = s_[0] ^ (s_[0] << 11);
    s_[0] = s_[1];
    s_[1] = s_[2];
    s_[2] = s_[3];
    // s_[3] still holds the previous output here, as the shift above only copied it, so the new
    // word mixes the newest and the oldest state.
    s_[3] ^= (s_[3] >> 19) ^ t ^ (t >> 8);
    return s_[3];
  }

 private:
  // From this all-zero state next() yields only zeros, so seed() has to run first.
  uint32_t s_[4] = {0, 0, 0, 0};
};

uint32_t seed_of(EncStream kind) {
  switch (kind) {
    case EncStream::Request:
      return QVPROTOCOL_SEED_REQUEST;
    case EncStream::Message:
      return QVPROTOCOL_SEED_MESSAGE;
    case EncStream::Descriptor:
      return QVPROTOCOL_SEED_DESCRIPTOR;
  }
  return 0;
}

void push_u32(std::vector<uint8_t> &out, uint32_t v) {
  // Low byte first on any host: 0x11223344 becomes 44 33 22 11.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

uint32_t load_u32(const uint8_t *p) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

void push_text(std::vector<uint8_t> &out, const std::string &text) {
  // Checked before the length is narrowed to one byte, where 256 would turn into 0 and misplace
  // the fields that follow.
  if (text.size() > 255) throw std::length_error("descriptor text longer than 255 bytes");
  out.push_back(static_cast<uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

const char kSep = 0x1D;
const char kEmpty = 0x1E;
const char kVecSep = 0x1F;

}  // namespace

EncValue EncValue::Int(int32_t x) {
  EncValue v;
  v.type = 'i';
  v.i = x;
  return v;
}
EncValue EncValue::Float(float x) {
  EncValue v;
  v.type = 'f';
  v.f = x;
  return v;
}
EncValue EncValue::Str(std::string x) {
  EncValue v;
  v.type = 's';
  v.s = std::move(x);
  return v;
}
EncValue EncValue::Vector(int32_t a, int32_t b) {
  EncValue v;
  v.type = 'v';
  v.v[0] = a;
  v.v[1] = b;
  return v;
}

// Joins one field per parameter. An 'i' named Gain and a 'v' named X with no second name give Gain
// 1D X 1F 1E.
std::string enc_sub_text(const std::vector<EncSubParam> &params, bool descriptions) {
  std::string text;
  bool any = false;
  for (size_t i = 0; i < params.size(); ++i) {
    const EncSubParam &p = params[i];
    const std::string &a = descriptions ? p.description : p.name;
    const std::string &b = descriptions ? p.description2 : p.name2;
    if (i) text += kSep;
    // A vector with neither text falls to the last branch and gets a single 0x1E, without the
    // vector separator.
    if (p.type == 'v' && !(a.empty() && b.empty())) {
      text += a.empty() ? std::string(1, kEmpty) : a;
      text += kVecSep;
      text += b.empty() ? std::string(1, kEmpty) : b;
      any = true;
    } else if (p.type != 'v' && !a.empty()) {
      text += a;
      any = true;
    } else {
      text += kEmpty;
    }
  }
  // Without this a set of nameless parameters would yield a row of markers instead of empty text.
  return any ? text : std::string();
}

std::vector<uint8_t> enc_descriptor(const EncQuery &q) {
  std::vector<uint8_t> out;
  out.push_back(q.id);
  out.push_back(q.version);
  out.push_back(q.list_id);
  out.push_back(q.flags);
  push_text(out, q.description);
  push_text(out, q.name);
  std::string types;
  // The letters, the sub texts and the range records below follow the order of params; position
  // alone ties them together.
  for (const EncSubParam &p : q.params) types += p.type;
  push_text(out, types);
  push_text(out, q.sub_names_raw ? *q.sub_names_raw : enc_sub_text(q.params, false));
  push_text(out, q.sub_descriptions_raw ? *q.sub_descriptions_raw : enc_sub_text(q.params, true));
  // Nine bytes per parameter: flag, min, max. The limits are written even when has_range is false,
  // so the record size stays fixed.
  for (const EncSubParam &p : q.params) {
    out.push_back(p.has_range ? 1 : 0);
    push_u32(out, static_cast<uint32_t>(p.min));
    push_u32(out, static_cast<uint32_t>(p.max));
  }
  return out;
}

std::vector<uint8_t> enc_message(uint8_t id, uint8_t status, const std::vector<EncValue> &values) {
  std::vector<uint8_t> out{id, status};
  for (const EncValue &v : values) {
    switch (v.type) {
      case 'i':
        push_u32(out, static_cast<uint32_t>(v.i));
        break;
      case 'f': {
        uint32_t bits;
        // Copies the bit pattern rather than converting the number: 1.0f is sent as 00 00 80 3F.
        std::memcpy(&bits, &v.f, 4);
        push_u32(out, bits);
        break;
      }
      case 'v':
        push_u32(out, static_cast<uint32_t>(v.v[0]));
        push_u32(out, static_cast<uint32_t>(v.v[1]));
        break;
      case 's': {
        // The cap keeps a string field within 65 bytes with its length byte, the figure
        // enc_max_message_size counts on.
        size_t n = v.s.size() < 64 ? v.s.size() : 64;
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), v.s.begin(), v.s.begin() + static_cast<std::ptrdiff_t>(n));
        break;
      }
      default:
        throw std::invalid_argument("unknown value type");
    }
  }
  return out;
}

// For "fis" the result is 2 + 4 + 4 + 65 = 75. An empty text gives 2, so 0 can only mean an
// unknown letter.
size_t enc_max_message_size(const std::string &types) {
  size_t n = 2;
  for (char t : types) {
    if (t == 'f' || t == 'i')
      n += 4;
    else if (t == 'v')
      n += 8;
    else if (t == 's')
      n += 65;
    else
      return 0;
  }
  return n;
}

// XOR undoes itself, so both directions share this code; sending only decides which value of byte
// 0 feeds the second seed.
void enc_scramble(uint8_t *bytes, size_t length, EncStream kind, int32_t key, bool sending) {
  if (key < 0 || length == 0) return;
  const uint32_t base = seed_of(kind);
  Keystream ks;
  ks.seed(base + static_cast<uint32_t>(key));
  const uint32_t d = ks.next();
  const uint8_t before = bytes[0];
  bytes[0] = static_cast<uint8_t>(bytes[0] ^ (d & 0xFF));
  // Both ends reseed with the byte as it is on the wire.
  const uint8_t wire = sending ? bytes[0] : before;
  // The rest of the stream depends on byte 0 as transmitted, so messages with the same key but
  // different first bytes are scrambled differently.
  ks.seed(base + d + wire);
  size_t i = 1;
  // A full word uses one keystream output for four bytes, while each leftover byte uses an output
  // of its own. With length 7, bytes 1 to 4 share one output and bytes 5 and 6 take one each, so
  // descrambling needs the same total length.
  while (length - i >= 4) {
    uint32_t word = load_u32(bytes + i) ^ ks.next();
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    i += 4;
  }
  while (i < length) bytes[i++] ^= static_cast<uint8_t>(ks.next() & 0xFF);
}

void enc_scramble(std::vector<uint8_t> &bytes, EncStream kind, int32_t key, bool sending) {
  enc_scramble(bytes.data(), bytes.size(), kind, key, sending);
}

std::vector<uint8_t> enc_descriptor_scrambled(const EncQuery &q, int32_t key) {
  std::vector<uint8_t> out = enc_descriptor(q);
  enc_scramble(out, EncStream::Descriptor, key, true);
  return out;
}

std::vector<uint8_t> enc_message_scrambled(uint8_t id, uint8_t status,
                                           const std::vector<EncValue> &values, int32_t key) {
  std::vector<uint8_t> out = enc_message(id, status, values);
  enc_scramble(out, EncStream::Message, key, true);
  return out;
}

std::vector<uint8_t> enc_get_request(uint8_t id, int32_t key) {
  std::vector<uint8_t> out{id};
  enc_scramble(out, EncStream::Request, key, true);
  return out;
}

std::vector<uint8_t> enc_set_answer(uint8_t id, std::optional<uint8_t> status_byte, int32_t key) {
  std::vector<uint8_t> out{id};
  if (status_byte) out.push_back(*status_byte);
  // Uses the Request stream although it answers a set message; descrambling it as Message would
  // give other bytes.
  enc_scramble(out, EncStream::Request, key, true);
  return out;
}

bool enc_parse_message(const uint8_t *bytes, size_t length, const std::string &types, DecodedMessage *out) {
  *out = DecodedMessage();
  if (!bytes || length < 2) return false;
  out->id = bytes[0];
  out->status = bytes[1];
  size_t at = 2;
  for (char t : types) {
    // Cannot wrap below zero: each branch checks left before it advances at, so at never passes
    // length.
    size_t left = length - at;
    if (t == 'i' || t == 'f') {
      if (left < 4) return false;
      uint32_t w = load_u32(bytes + at);
      if (t == 'i') {
        out->values.push_back(EncValue::Int(static_cast<int32_t>(w)));
      } else {
        float f;
        std::memcpy(&f, &w, 4);
        out->values.push_back(EncValue::Float(f));
      }
      at += 4;
    } else if (t == 'v') {
      if (left < 8) return false;
      out->values.push_back(EncValue::Vector(static_cast<int32_t>(load_u32(bytes + at)),
                                             static_cast<int32_t>(load_u32(bytes + at + 4))));
      at += 8;
    } else if (t == 's') {
      if (left < 1) return false;
      size_t n = bytes[at];
      // The length byte comes from the message, so it is checked against what remains after it.
      // Lengths above 64 are accepted if the bytes are there.
      if (n > left - 1) return false;
      out->values.push_back(EncValue::Str(std::string(reinterpret_cast<const char *>(bytes + at + 1), n)));
      at += 1 + n;
    } else {
      return false;
    }
  }
  // Bytes beyond the last value are ignored, so a longer message still succeeds.
  return true;
}

}  // namespace qvsim
