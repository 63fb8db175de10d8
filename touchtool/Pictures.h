// The pictures built into touchtool: PNG bytes (RGBA, 8 bits a channel) for
// the logo and the twist dialog, and the program icon at six sizes. Written
// by tools/picture_gen when the program is built.
#pragma once

#include <wx/iconbndl.h>

#include <cstddef>

struct EmbeddedPicture {
  const unsigned char *bytes;
  size_t length;
};

EmbeddedPicture LogoPicture();  // 200 x 99
EmbeddedPicture PullPicture();  // 238 x 350
EmbeddedPicture PushPicture();  // 232 x 350
EmbeddedPicture OkPicture();    // 169 x 350

// The program icon at 16, 32, 48, 64, 128 and 256 pixels, in that order.
wxIconBundle ProgramIcons();
