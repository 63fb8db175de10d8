// Device-side encoder of query descriptors and parameter messages.
//
// Builds the bytes a touch device sends when it describes its parameter sets and
// answers parameter requests, from plain values, and scrambles them with a key
// the caller gives (the device's own product id), independent of the host's
// process-wide scrambling state. Also reads the host's get requests and set
// messages back into plain values, the way the device does.
//
// Used by the simulated device's query server and by tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvsim {

// One sub-parameter of a described parameter set.
struct EncSubParam {
  char type = 'i';           // 'f', 'i', 's' or 'v' (any byte may be given on purpose)
  std::string name;          // for 'v': the first component's name
  std::string name2;         // 'v' only: the second component's name
  std::string description;   // for 'v': the first component's description
  std::string description2;  // 'v' only
  bool has_range = false;
  int32_t min = 0;
  int32_t max = 0;
};

// One query descriptor. Texts are written as given; each must fit its length
// byte (255 bytes at most; longer throws std::length_error).
struct EncQuery {
  uint8_t id = 1;
  uint8_t version = 0;
  uint8_t list_id = 0;
  uint8_t flags = 0;
  std::string description;
  std::string name;
  std::vector<EncSubParam> params;
  // When set, written in place of the texts built from params.
  std::optional<std::string> sub_names_raw;
  std::optional<std::string> sub_descriptions_raw;
};

// The per-sub-parameter text of the names (descriptions = false) or the
// descriptions: fields separated by 0x1D, an empty field written as 0x1E, a
// vector's two texts separated by 0x1F. Empty when no sub-parameter has one.
std::string enc_sub_text(const std::vector<EncSubParam> &params, bool descriptions);

// The plain (unscrambled) version-0 descriptor bytes of q.
std::vector<uint8_t> enc_descriptor(const EncQuery &q);

// One value of a parameter message.
struct EncValue {
  char type = 'i';
  int32_t i = 0;
  float f = 0;
  std::string s;
  int32_t v[2] = {0, 0};

  static EncValue Int(int32_t x);
  static EncValue Float(float x);
  static EncValue Str(std::string x);
  static EncValue Vector(int32_t a, int32_t b);
};

// A plain parameter message: id, status, then the values in order. Strings are
// cut to 64 bytes.
std::vector<uint8_t> enc_message(uint8_t id, uint8_t status, const std::vector<EncValue> &values);

// Largest message size for a types text (2 + 4 per f/i + 65 per s + 8 per v),
// or 0 when a letter is not one of those.
size_t enc_max_message_size(const std::string &types);

// Keystream kinds.
enum class EncStream { Request, Message, Descriptor };

// Scrambles (sending = true) or descrambles (sending = false) bytes in place with
// the keystream of kind keyed by key; a negative key leaves them unchanged.
void enc_scramble(uint8_t *bytes, size_t length, EncStream kind, int32_t key, bool sending);
void enc_scramble(std::vector<uint8_t> &bytes, EncStream kind, int32_t key, bool sending);

// Convenience: scrambled descriptor / answer / one-byte get request.
std::vector<uint8_t> enc_descriptor_scrambled(const EncQuery &q, int32_t key);
std::vector<uint8_t> enc_message_scrambled(uint8_t id, uint8_t status,
                                           const std::vector<EncValue> &values, int32_t key);
std::vector<uint8_t> enc_get_request(uint8_t id, int32_t key);
// The device's answer to a set message (descrambled by the host in set-acknowledge
// mode): the id, and the status when status_byte is set.
std::vector<uint8_t> enc_set_answer(uint8_t id, std::optional<uint8_t> status_byte, int32_t key);

// Reads a plain (descrambled) set message laid out by types. False when it is
// shorter than its values, or a letter is unknown; values holds what was read.
struct DecodedMessage {
  uint8_t id = 0;
  uint8_t status = 0;
  std::vector<EncValue> values;
};
bool enc_parse_message(const uint8_t *bytes, size_t length, const std::string &types, DecodedMessage *out);

}  // namespace qvsim
