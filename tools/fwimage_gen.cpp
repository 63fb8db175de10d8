// Writes a stand-in firmware image: the 32-byte header the simulated boot
// loader checks (sim/sim_dfu_image.h) followed by pseudo-random payload.
//
//   fwimage_gen <output> <bridge|touch> <product id> <release> <length> [variant]
//
// Numbers in C syntax (0x... for hexadecimal). The same arguments always
// give the same bytes; a variant (default 0) gives images of the same kind
// and product different payloads (one bridge image per touch product).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/sim_dfu_image.h"

namespace {

bool number(const char *text, unsigned long max, unsigned long *out) {
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  unsigned long pid = 0, release = 0, length = 0, variant = 0;
  uint16_t kind = 0;
  if (argc == 6 || argc == 7) {
    if (strcmp(argv[2], "bridge") == 0) kind = fwimage::kKindBridge;
    else if (strcmp(argv[2], "touch") == 0) kind = fwimage::kKindTouch;
  }
  if (kind == 0 || !number(argv[3], 0xFFFF, &pid) || !number(argv[4], 0xFFFF, &release) ||
      !number(argv[5], 0x7FFFFFFF, &length) || length < fwimage::kHeaderLength ||
      (argc == 7 && !number(argv[6], 0xFFFFFFFF, &variant))) {
    fprintf(stderr, "usage: %s <output> <bridge|touch> <product id> <release> <length >= %zu> [variant]\n",
            argc > 0 ? argv[0] : "fwimage_gen", fwimage::kHeaderLength);
    return 2;
  }
  std::vector<uint8_t> image(length);
  uint32_t x = 0x9E3779B9u ^ (static_cast<uint32_t>(kind) << 16) ^ static_cast<uint32_t>(pid);
  // A zero state would stay zero; the variant only moves the starting point.
  if (variant != 0) x = (x ^ static_cast<uint32_t>(variant * 0x85EBCA6Bu)) | 1u;
  for (size_t i = fwimage::kHeaderLength; i < image.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    image[i] = static_cast<uint8_t>(x);
  }
  fwimage::write_header(image.data(), image.size(), kind, static_cast<uint16_t>(pid),
                        static_cast<uint16_t>(release));
  FILE *f = fopen(argv[1], "wb");
  if (!f) {
    fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], argv[1], strerror(errno));
    return 1;
  }
  bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    remove(argv[1]);
    return 1;
  }
  return 0;
}
