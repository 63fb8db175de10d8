/*
 * Gives access to the images linked into the program. A PNG picture is returned as a view of its
 * bytes, measured from a pair of start and end symbols, without copying or decoding; the icons are
 * converted from XPM data into a new bundle on each call.
 */
#include "touchtool/Pictures.h"

#include <wx/bitmap.h>
#include <wx/icon.h>

#include "touchtool_icons.h"

// Defined in pictures.S.
extern "C" {
// Declared as arrays because the symbol itself marks the first byte; declared as pointers, the
// image's first bytes would be read as an address.
extern const unsigned char touchtool_picture_logo[], touchtool_picture_logo_end[];
extern const unsigned char touchtool_picture_pull[], touchtool_picture_pull_end[];
extern const unsigned char touchtool_picture_push[], touchtool_picture_push_end[];
extern const unsigned char touchtool_picture_ok[], touchtool_picture_ok_end[];
}

namespace {

EmbeddedPicture Picture(const unsigned char *begin, const unsigned char *end) {
  return {begin, static_cast<size_t>(end - begin)};
}

}  // namespace

EmbeddedPicture LogoPicture() { return Picture(touchtool_picture_logo, touchtool_picture_logo_end); }
EmbeddedPicture PullPicture() { return Picture(touchtool_picture_pull, touchtool_picture_pull_end); }
EmbeddedPicture PushPicture() { return Picture(touchtool_picture_push, touchtool_picture_push_end); }
EmbeddedPicture OkPicture() { return Picture(touchtool_picture_ok, touchtool_picture_ok_end); }

wxIconBundle ProgramIcons() {
  static const char *const *const kIcons[] = {touchtool_icon_16_xpm,  touchtool_icon_32_xpm,
                                               touchtool_icon_48_xpm,  touchtool_icon_64_xpm,
                                               touchtool_icon_128_xpm, touchtool_icon_256_xpm};
  wxIconBundle bundle;
  for (const char *const *xpm : kIcons) {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(xpm));
    bundle.AddIcon(icon);
  }
  return bundle;
}
