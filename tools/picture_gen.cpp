// Writes touchtool's built-in pictures: four PNG files (RGBA, 8 bits a
// channel) and a header with the program icon as six square XPM pictures.
//
//   picture_gen <output folder>
//
// Outputs logo.png (200 x 99), pull.png (238 x 350), push.png (232 x 350),
// ok.png (169 x 350) and touchtool_icons.h (icons of 16, 32, 48, 64, 128 and
// 256 pixels). The art is simple line drawing; the same build always writes
// the same bytes.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Draws the pictures in memory and encodes them without an image library. logo() and display()
// each paint a Canvas, where later shapes overwrite earlier ones, so backgrounds must be drawn
// before details. write_png() then turns the pixels into PNG bytes, using zlib for compression and
// checksums, and hands them to write_file(). The icons take a separate path: icon() builds rows of
// characters and icons_header() wraps them as C source text. No random numbers or clock enter the
// drawing, which keeps the output repeatable.
struct Rgba {
  uint8_t r, g, b, a;
};

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBezel{48, 52, 60, 255};
// Glass, beam and navy appear again as hexadecimal text in icons_header(), so a change here must
// be repeated there: 170, 205, 235 is #AACDEB.
constexpr Rgba kGlass{170, 205, 235, 255};
constexpr Rgba kBeam{220, 60, 60, 255};
constexpr Rgba kNavy{31, 78, 121, 255};
constexpr Rgba kArrow{230, 120, 0, 255};
constexpr Rgba kOk{30, 150, 60, 255};

// A grid of pixels stored row by row from the top left, with y growing downwards. The drawing
// methods all end in dot(), which replaces a pixel outright; alpha is stored but never blended.
class Canvas {
 public:
  // Widening w before the multiplication makes the pixel count a size_t product rather than an int
  // one.
  Canvas(int w, int h, Rgba fill) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, fill) {}
  int width() const { return w_; }
  int height() const { return h_; }

  // Clips to the canvas, so the shapes built on it may run over an edge without checks of their
  // own.
  void dot(int x, int y, Rgba c) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[static_cast<size_t>(y) * w_ + x] = c;
  }
  // x1 and y1 are exclusive: rect(10, 10, 190, 60) covers columns 10 to 189 and rows 10 to 59.
  void rect(int x0, int y0, int x1, int y1, Rgba c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) dot(x, y, c);
  }
  // A line of the given thickness (square brush).
  void line(double x0, double y0, double x1, double y1, int thick, Rgba c) {
    const double len = std::max(std::fabs(x1 - x0), std::fabs(y1 - y0));
    // One step per pixel of the longer axis leaves no gaps. The minimum of 1 keeps the division
    // for t valid when both ends coincide.
    const int steps = std::max(1, static_cast<int>(std::ceil(len)));
    for (int i = 0; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      const int x = static_cast<int>(std::lround(x0 + (x1 - x0) * t));
      const int y = static_cast<int>(std::lround(y0 + (y1 - y0) * t));
      // Adding thick after the halved offset keeps odd widths exact: for 5 the brush spans x - 2
      // up to but not including x + 3.
      rect(x - thick / 2, y - thick / 2, x - thick / 2 + thick, y - thick / 2 + thick, c);
    }
  }
  // Filled polygon, even-odd rule, sampled at pixel centres.
  void polygon(const std::vector<std::pair<double, double>> &pts, Rgba c) {
    for (int y = 0; y < h_; ++y) {
      const double sy = y + 0.5;
      std::vector<double> xs;
      for (size_t i = 0; i < pts.size(); ++i) {
        auto [ax, ay] = pts[i];
        auto [bx, by] = pts[(i + 1) % pts.size()];
        // Each edge includes its upper end and excludes its lower one, so a vertex lying on the
        // scan line is not counted twice where two edges pass through it. Horizontal edges never
        // match, which also keeps by - ay from being zero.
        if ((ay <= sy && by > sy) || (by <= sy && ay > sy)) xs.push_back(ax + (sy - ay) * (bx - ax) / (by - ay));
      }
      std::sort(xs.begin(), xs.end());
      // Sorted crossings pair up as entry and exit. A pixel is filled when its centre is at or
      // after the entry and before the exit: crossings 10.2 and 13.5 fill pixels 10, 11 and 12.
      for (size_t i = 0; i + 1 < xs.size(); i += 2)
        for (int x = static_cast<int>(std::ceil(xs[i] - 0.5)); x + 0.5 < xs[i + 1]; ++x) dot(x, y, c);
    }
  }
  // An arrow from (x0, y0) with its head at (x1, y1).
  void arrow(double x0, double y0, double x1, double y1, Rgba c) {
    // The two points must differ, because the direction is found by dividing by len.
    const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    const double ux = dx / len, uy = dy / len, head = 14;
    // The shaft stops at the base of the head, 14 pixels short of the tip; drawn to the end, its
    // 5-pixel brush would blunt the point.
    line(x0, y0, x1 - ux * head, y1 - uy * head, 5, c);
    polygon({{x1, y1}, {x1 - ux * head - uy * 9, y1 - uy * head + ux * 9}, {x1 - ux * head + uy * 9, y1 - uy * head - ux * 9}},
            c);
  }
  // Capital letters of a 5 x 7 font, each pixel scale x scale, one pixel
  // column between letters.
  void text(int x, int y, const std::string &s, int scale, Rgba c) {
    for (char ch : s) {
      const char *const *glyph = find_glyph(ch);
      if (glyph)
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (glyph[row][col] == '#') rect(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c);
      // Characters without a glyph, such as the space, draw nothing but still take up a full cell.
      x += 6 * scale;
    }
  }
  // The last letter has no gap after it, hence the subtraction: nine characters at scale 3 give 9
  // * 18 - 3 = 159. The string must not be empty, or the result is negative.
  static int text_width(const std::string &s, int scale) { return static_cast<int>(s.size()) * 6 * scale - scale; }

  const std::vector<Rgba> &pixels() const { return px_; }

 private:
  // Holds just the letters used by the words drawn below. A new word with another letter needs a
  // glyph here, otherwise it shows a gap.
  static const char *const *find_glyph(char ch) {
    static const char *const kE[] = {"#####", "#....", "#....", "####.", "#....", "#....", "#####"};
    static const char *const kH[] = {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
    static const char *const kK[] = {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"};
    static const char *const kL[] = {"#....", "#....", "#....", "#....", "#....", "#....", "#####"};
    static const char *const kO[] = {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
    static const char *const kP[] = {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."};
    static const char *const kS[] = {".####", "#....", "#....", ".###.", "....#", "....#", "####."};
    static const char *const kT[] = {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."};
    static const char *const kU[] = {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
    switch (ch) {
      case 'E': return kE;
      case 'H': return kH;
      case 'K': return kK;
      case 'L': return kL;
      case 'O': return kO;
      case 'P': return kP;
      case 'S': return kS;
      case 'T': return kT;
      case 'U': return kU;
      default: return nullptr;
    }
  }

  int w_, h_;
  std::vector<Rgba> px_;
};

// Most significant byte first, the order PNG requires for its integers.
void put32(std::string &out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The length counts the data alone, while the checksum covers type and data. The type must supply
// four characters.
void chunk(std::string &out, const char *type, const std::string &data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
}

bool write_file(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "picture_gen: cannot create %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose() comes first in the condition so that the file is closed even after a short write; it
  // can also report an error from flushing buffered data.
  ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "picture_gen: cannot write %s\n", path.c_str());
  return ok;
}

bool write_png(const std::string &path, const Canvas &c) {
  std::string raw;
  for (int y = 0; y < c.height(); ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < c.width(); ++x) {
      const Rgba &p = c.pixels()[static_cast<size_t>(y) * c.width() + x];
      raw += static_cast<char>(p.r);
      raw += static_cast<char>(p.g);
      raw += static_cast<char>(p.b);
      raw += static_cast<char>(p.a);
    }
  }
  // Goes in as the buffer's capacity and comes back as the compressed size, to which the string is
  // then cut.
  uLongf packed_len = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_len, '\0');
  if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packed_len, reinterpret_cast<const Bytef *>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK) {
    fprintf(stderr, "picture_gen: cannot compress %s\n", path.c_str());
    return false;
  }
  packed.resize(packed_len);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(c.width()));
  put32(ihdr, static_cast<uint32_t>(c.height()));
  // The explicit length is needed because the zero bytes would otherwise end the string early.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter variants, no interlace
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return write_file(path, png);
}

Canvas logo() {
  Canvas c(200, 99, kWhite);
  c.rect(10, 10, 190, 60, kNavy);
  c.rect(16, 16, 184, 54, kGlass);
  // Each beam leans 20 pixels to the right and starts where the previous one ends: the first runs
  // from x = 24 to 44, the second from 44 to 64.
  for (int i = 0; i < 8; ++i) c.line(24 + i * 20, 18, 184 - (7 - i) * 20, 52, 1, kBeam);
  const std::string word = "TEST TOOL";
  c.text((200 - Canvas::text_width(word, 3)) / 2, 66, word, 3, kNavy);
  return c;
}

// A display seen from the front at an angle, with a word and an arrow at
// each corner: outward for "PULL", inward for "PUSH"; with words only ("OK")
// when arrows is false.
Canvas display(int w, const char *top_left, const char *top_right, bool arrows) {
  const int h = 350;
  Canvas c(w, h, kWhite);
  const double l = w * 0.22, r = w * 0.78;
  const std::vector<std::pair<double, double>> outer = {{l, 70}, {r, 95}, {r, 255}, {l, 280}};
  const std::vector<std::pair<double, double>> inner = {{l + 8, 80}, {r - 8, 103}, {r - 8, 247}, {l + 8, 270}};
  c.polygon(outer, kBezel);
  c.polygon(inner, kGlass);
  // Only the first word is compared; with arrows on, the other word must be the opposite one for
  // arrows and words to agree.
  const bool tl_pull = std::string(top_left) == "PULL";
  // Diagonally opposite corners share a word, so even indices carry top_left and odd ones
  // top_right.
  const std::string words[4] = {top_left, top_right, top_left, top_right};  // TL, TR, BR, BL
  const double corner[4][2] = {{l, 70}, {r, 95}, {r, 255}, {l, 280}};
  const double out[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const Rgba colour = arrows ? kArrow : kOk;
  for (int i = 0; i < 4; ++i) {
    const std::string &word = words[i];
    const int scale = 2;
    const int tw = Canvas::text_width(word, scale);
    int tx = out[i][0] < 0 ? 4 : w - tw - 4;
    int ty = out[i][1] < 0 ? 8 : h - 22;
    c.text(tx, ty, word, scale, colour);
    if (!arrows) continue;
    // With "PUSH" at the top left, tl_pull is false, so corners 1 and 3 get the outward arrows,
    // matching their "PULL".
    const bool pull = (i % 2 == 0) == tl_pull;
    const double near_x = corner[i][0] + out[i][0] * 6, near_y = corner[i][1] + out[i][1] * 6;
    // The horizontal reach is limited on narrow pictures to stay 4 pixels inside the edge. At
    // width 238, l is 52.36 and the full 38 applies.
    const double far_x = corner[i][0] + out[i][0] * std::min(38.0, l - 4), far_y = corner[i][1] + out[i][1] * 36;
    if (pull) c.arrow(near_x, near_y, far_x, far_y, colour);
    else c.arrow(far_x, far_y, near_x, near_y, colour);
  }
  return c;
}

// One square icon as XPM lines: a bezel with a glass crossed by beams.
std::vector<std::string> icon(int n) {
  std::vector<std::string> rows(n, std::string(n, '.'));
  const int border = std::max(1, n / 10);
  for (int y = border; y < n - border; ++y)
    for (int x = border; x < n - border; ++x) rows[y][x] = '+';
  const int beams = std::max(2, n / 16);
  for (int k = 1; k <= beams; ++k) {
    // Multiplying before dividing spreads the rounding. For n = 16 the border is 1 and two beams
    // fall at 1 + 14 / 3 = 5 and 1 + 28 / 3 = 10. The same positions serve rows and columns,
    // giving a symmetric grid.
    const int pos = border + k * (n - 2 * border) / (beams + 1);
    for (int t = border; t < n - border; ++t) {
      rows[pos][t] = 'o';
      rows[t][pos] = 'o';
    }
  }
  return rows;
}

std::string icons_header() {
  std::string out = "/* Written by tools/picture_gen: the program icon at six sizes. */\n#pragma once\n";
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  for (int n : sizes) {
    out += "static const char *const touchtool_icon_" + std::to_string(n) + "_xpm[] = {\n";
    // The XPM header row: width, height, number of colours, characters per pixel. The three colour
    // rows that follow must match that count and the characters icon() uses.
    out += "\"" + std::to_string(n) + " " + std::to_string(n) + " 3 1\",\n";
    out += "\". c #1F4E79\",\n\"+ c #AACDEB\",\n\"o c #DC3C3C\",\n";
    for (const std::string &row : icon(n)) out += "\"" + row + "\",\n";
    out += "};\n";
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <output folder>\n", argc > 0 ? argv[0] : "picture_gen");
    return 2;
  }
  const std::string dir = argv[1];
  // The folder must already exist, since opening a file does not create it.
  bool ok = write_png(dir + "/logo.png", logo());
  // The call stands before "&& ok" so that one failed picture does not keep the rest from being
  // written, while the failure still reaches the exit code.
  ok = write_png(dir + "/pull.png", display(238, "PULL", "PUSH", true)) && ok;
  ok = write_png(dir + "/push.png", display(232, "PUSH", "PULL", true)) && ok;
  ok = write_png(dir + "/ok.png", display(169, "OK", "OK", false)) && ok;
  ok = write_file(dir + "/touchtool_icons.h", icons_header()) && ok;
  return ok ? 0 : 1;
}
