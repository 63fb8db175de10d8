// A shown window read back from the X server, as the screen shows it, for
// tests and tools that look at what the toolkit drew (wxScreenDC cannot read
// the screen under GTK 3). The toolkit's own calls are looked up in the GTK
// libraries wx has already loaded, so no GTK headers are needed.
//
// The first window a process maps may be read back before the server has
// drawn it (it comes back in one colour, black); the read is repeated, with
// the event loop running, until the picture shows more than one colour.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstring>

#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include "tests/support/gui_test.h"

namespace guitest {

namespace capture_detail {
using WidgetWindow = void *(*)(void *widget);
using GetFromWindow = void *(*)(void *window, int x, int y, int width, int height);
using PixbufInt = int (*)(const void *pixbuf);
using PixbufPixels = unsigned char *(*)(const void *pixbuf);
using Unref = void (*)(void *object);

template <typename F>
F Find(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The top-level window's picture as GTK reads it back; an invalid image
// when it cannot.
inline wxImage ReadTopLevel(wxWindow *top) {
  static const auto widgetWindow = Find<WidgetWindow>("gtk_widget_get_window");
  static const auto fromWindow = Find<GetFromWindow>("gdk_pixbuf_get_from_window");
  static const auto width = Find<PixbufInt>("gdk_pixbuf_get_width");
  static const auto height = Find<PixbufInt>("gdk_pixbuf_get_height");
  static const auto stride = Find<PixbufInt>("gdk_pixbuf_get_rowstride");
  static const auto channels = Find<PixbufInt>("gdk_pixbuf_get_n_channels");
  static const auto pixels = Find<PixbufPixels>("gdk_pixbuf_get_pixels");
  static const auto unref = Find<Unref>("g_object_unref");
  if (!widgetWindow || !fromWindow || !width || !height || !stride || !channels || !pixels || !unref)
    return wxImage();
  void *window = widgetWindow(top->GetHandle());
  const wxSize size = top->GetSize();
  void *pixbuf = window ? fromWindow(window, 0, 0, size.GetWidth(), size.GetHeight()) : nullptr;
  if (!pixbuf) return wxImage();
  const int w = width(pixbuf), h = height(pixbuf), rowStride = stride(pixbuf), n = channels(pixbuf);
  wxImage image(w, h, false);
  const unsigned char *src = pixels(pixbuf);
  for (int y = 0; y < h && n >= 3; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char *p = src + y * rowStride + x * n;
      image.SetRGB(x, y, p[0], p[1], p[2]);
    }
  unref(pixbuf);
  return image;
}

inline bool ShowsSomething(const wxImage &image) {
  if (!image.IsOk()) return false;
  const unsigned char *p = image.GetData();
  const size_t bytes = static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 3;
  for (size_t i = 3; i < bytes; i += 3)
    if (p[i] != p[0] || p[i + 1] != p[1] || p[i + 2] != p[2]) return true;
  return false;
}
}  // namespace capture_detail

// The window (a top-level one or a control inside it) as the screen shows
// it; an invalid image when it is not shown or could not be read within
// `patience`.
inline wxImage ReadBack(wxWindow *window, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  wxWindow *top = wxGetTopLevelParent(window);
  if (!top || !RunUntil([&] { return window->IsShownOnScreen(); }, patience)) return wxImage();
  const auto until = std::chrono::steady_clock::now() + patience;
  do {
    window->Update();
    Drain(std::chrono::milliseconds(200));
    const wxImage whole = capture_detail::ReadTopLevel(top);
    if (!capture_detail::ShowsSomething(whole)) continue;
    if (window == top) return whole;
    const wxPoint at = window->GetScreenPosition() - top->GetScreenPosition();
    const wxRect inside = wxRect(at, window->GetSize()).Intersect(wxRect(whole.GetSize()));
    if (!inside.IsEmpty()) return whole.GetSubImage(inside);
  } while (std::chrono::steady_clock::now() < until);
  return wxImage();
}

}  // namespace guitest
