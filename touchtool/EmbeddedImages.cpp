/*
 * Answers questions about a constant table by position or by product id. Access by position goes
 * through one range check that aborts, while a search for an unknown product gives a plain "none"
 * result. Callers get pointers into the constant data, except from the loader, which hands out a
 * heap copy of its own.
 */
#include "touchtool/EmbeddedImages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The images, from touchtool_images.S (generated).
extern "C" {
#define TOUCHTOOL_IMAGE(index, id, p0, p1, p2, p3, p4) \
  extern const unsigned char touchtool_image_##index[], touchtool_image_##index##_end[];
#include "touchtool_images.inc"
#undef TOUCHTOOL_IMAGE
}

namespace {

// The list is expanded a second time, now as initializers; the first pass declared the symbols
// used here. The order of the list is therefore the order of the positions.
const EmbeddedImageRecord kImages[] = {
#define TOUCHTOOL_IMAGE(index, id, p0, p1, p2, p3, p4) \
  {id, touchtool_image_##index, touchtool_image_##index##_end, {p0, p1, p2, p3, p4}},
#include "touchtool_images.inc"
#undef TOUCHTOOL_IMAGE
};

constexpr int kCount = static_cast<int>(sizeof kImages / sizeof kImages[0]);

// An index or parameter number outside the table is the caller's own
// programming error (the table is fixed when the program is built): it ends
// the process in every build, not only where assertions are compiled in.
[[noreturn]] void OutOfRange(const char *what, int value) {
  std::fprintf(stderr, "embedded image %s %d out of range\n", what, value);
  std::abort();
}

const EmbeddedImageRecord &At(int index) {
  if (index < 0 || index >= kCount) OutOfRange("index", index);
  return kImages[index];
}

// Both sides are cut to 16 bits, so 0x10123 finds the record of 0x0123. The first match wins if an
// id occurs twice.
const EmbeddedImageRecord *Find(int productId) {
  const uint16_t id = static_cast<uint16_t>(productId);
  for (const EmbeddedImageRecord &r : kImages)
    if (static_cast<uint16_t>(r.productId) == id) return &r;
  return nullptr;
}

}  // namespace

int EmbeddedImagesCount() { return kCount; }

uint16_t EmbeddedImageProductId(int index) { return static_cast<uint16_t>(At(index).productId); }

const unsigned char *EmbeddedImageBegin(int index) { return At(index).begin; }

int EmbeddedImageSize(int index) { return static_cast<int>(At(index).end - At(index).begin); }

const int32_t *EmbeddedImageLimits(int index) { return At(index).parameters; }

bool HasEmbeddedImage(int productId) { return Find(productId) != nullptr; }

int EmbeddedImageParameter(int productId, int k) {
  // Checked before the search, so a wrong number aborts even for a product without a record.
  if (k < 0 || k >= 5) OutOfRange("parameter", k);
  const EmbeddedImageRecord *r = Find(productId);
  return r ? r->parameters[k] : 0;
}

std::unique_ptr<ImageBuffer> LoadEmbeddedImage(int productId) {
  const EmbeddedImageRecord *r = Find(productId);
  if (!r) return nullptr;
  const size_t length = static_cast<size_t>(r->end - r->begin);
  // Neither allocation throws, and each is checked. If the second fails, returning null also frees
  // the first.
  std::unique_ptr<ImageBuffer> buffer(new (std::nothrow) ImageBuffer);
  if (!buffer) return nullptr;
  buffer->data.reset(new (std::nothrow) unsigned char[length]);
  if (!buffer->data) return nullptr;
  memcpy(buffer->data.get(), r->begin, length);
  buffer->length = static_cast<int>(length);
  return buffer;
}
