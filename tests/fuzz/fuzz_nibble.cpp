// Packed plain frames: the nibble unpacking of one frame after another, with
// the deltas carried from frame to frame as the plain-stream reader does.
#include "fuzz_support.h"
#include "touchctl/streams/qvdata_nibble_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::quiet();
  fuzz::Input in(data, size);
  const int width = in.u8() % 10;  // 1..8 are valid; 0 and 9 must be refused
  const uint32_t count = in.u16() % 4097;
  std::vector<int32_t> samples(count + 1), deltas(count + 1);
  int first_frame = 1;
  qvdata_nibble_parser_t *p = qvdata_nibble_parser_create();
  while (!in.empty()) {
    const fuzz::Bytes packed = in.chunk();
    if (packed.empty()) break;
    if (!qvdata_nibble_parser_unpack(p, packed.data(), static_cast<uint32_t>(packed.size()), width, samples.data(),
                                     deltas.data(), count, &first_frame))
      break;
    fuzz::check(qvdata_nibble_parser_length(p) <= packed.size(), "unpacking stays within the packed bytes");
  }
  qvdata_nibble_parser_destroy(p);
  return 0;
}
