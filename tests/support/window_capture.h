// A shown window as the toolkit draws it, for tests and tools that look at
// the pixels of native controls (wxScreenDC cannot read the screen under
// GTK 3). The window's GTK widget, with every child, is drawn into an image
// of its own (gtk_widget_draw): the picture does not depend on what the X
// server shows, so windows of other programs on a shared display (parallel
// tests under one Xvfb) cannot cover it, and a window the server has not
// drawn yet does not come back black. The toolkit's calls are looked up in
// the GTK and cairo libraries wx has already loaded, so no GTK headers are
// needed.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstdint>

#include <wx/image.h>
#include <wx/window.h>

#include "tests/support/gui_test.h"

namespace guitest {

namespace capture_detail {
template <typename F>
F Find(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}
}  // namespace capture_detail

// The window (a top-level one or a control inside it) drawn as the toolkit
// draws it on the screen, on its background colour; an invalid image when
// it is not shown within `patience` or the toolkit offers no way to draw it.
inline wxImage ReadBack(wxWindow *window, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  using namespace capture_detail;
  static const auto allocatedWidth = Find<int (*)(void *)>("gtk_widget_get_allocated_width");
  static const auto allocatedHeight = Find<int (*)(void *)>("gtk_widget_get_allocated_height");
  static const auto draw = Find<void (*)(void *, void *)>("gtk_widget_draw");
  static const auto surfaceCreate = Find<void *(*)(int, int, int)>("cairo_image_surface_create");
  static const auto create = Find<void *(*)(void *)>("cairo_create");
  static const auto setSource = Find<void (*)(void *, double, double, double)>("cairo_set_source_rgb");
  static const auto paint = Find<void (*)(void *)>("cairo_paint");
  static const auto destroy = Find<void (*)(void *)>("cairo_destroy");
  static const auto flush = Find<void (*)(void *)>("cairo_surface_flush");
  static const auto data = Find<unsigned char *(*)(void *)>("cairo_image_surface_get_data");
  static const auto stride = Find<int (*)(void *)>("cairo_image_surface_get_stride");
  static const auto surfaceDestroy = Find<void (*)(void *)>("cairo_surface_destroy");
  if (!allocatedWidth || !allocatedHeight || !draw || !surfaceCreate || !create || !setSource || !paint ||
      !destroy || !flush || !data || !stride || !surfaceDestroy)
    return wxImage();
  if (!RunUntil([&] { return window->IsShownOnScreen(); }, patience)) return wxImage();
  // Pending size events and layouts first: the widget is drawn as laid out.
  Drain(std::chrono::milliseconds(100));
  void *widget = window->GetHandle();
  const int width = allocatedWidth(widget), height = allocatedHeight(widget);
  if (width <= 0 || height <= 0) return wxImage();
  constexpr int kRgb24 = 1;  // CAIRO_FORMAT_RGB24: 32 bits a pixel, blue in the lowest byte
  void *surface = surfaceCreate(kRgb24, width, height);
  void *cr = create(surface);
  const wxColour ground = window->GetBackgroundColour();
  setSource(cr, ground.Red() / 255.0, ground.Green() / 255.0, ground.Blue() / 255.0);
  paint(cr);
  draw(widget, cr);
  destroy(cr);
  flush(surface);
  wxImage image(width, height, false);
  const unsigned char *pixels = data(surface);
  const int rowStride = stride(surface);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t p = *reinterpret_cast<const uint32_t *>(pixels + y * rowStride + x * 4);
      image.SetRGB(x, y, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
  surfaceDestroy(surface);
  return image;
}

}  // namespace guitest
