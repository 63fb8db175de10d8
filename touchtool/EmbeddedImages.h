// The bridge firmware of every touch product touchtool supports, built into
// the program, with the five analysis limits that suit each product's glass
// and sensor. Constant data (the build makes it from
// touchtool/bridge_images.txt); nothing writes it at run time.
//
// Records are reached by position (0 to EmbeddedImagesCount() - 1; another
// index is the caller's error and ends the program) or searched by product id, of
// which only the low 16 bits count.
#pragma once

#include <cstdint>
#include <memory>

struct EmbeddedImageRecord {
  uint32_t productId;          // touch firmware's product id (0x8000 or below)
  const unsigned char *begin;  // first byte of the bridge image
  const unsigned char *end;    // one past its last byte
  // Signal threshold, twist limit, signal-difference noise limit in
  // thousandths, short-side limit, long-side limit.
  int32_t parameters[5];
};

// A copy of one image, owned by whoever asked for it.
struct ImageBuffer {
  std::unique_ptr<unsigned char[]> data;
  int length = 0;
};

int EmbeddedImagesCount();
uint16_t EmbeddedImageProductId(int index);
const unsigned char *EmbeddedImageBegin(int index);
int EmbeddedImageSize(int index);
const int32_t *EmbeddedImageLimits(int index);

bool HasEmbeddedImage(int productId);
// Parameter k (0 to 4) of the product's record; 0 for a product without one.
int EmbeddedImageParameter(int productId, int k);
// A new copy of the product's image; null when the product has no record
// or the copy cannot be allocated (it is called on worker threads, where an
// exception would end the program).
std::unique_ptr<ImageBuffer> LoadEmbeddedImage(int productId);
