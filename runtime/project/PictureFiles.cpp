/*
 * Checks existing picture files and draws labelled placeholder pictures. PictureProblem loads a
 * file to learn its format and size, then applies a deeper check for GIF, bitmap or metafile, and
 * returns either a description of the problem or nothing. WritePlaceholderPicture paints a frame
 * and a label on a Canvas of palette indexes and hands it to the encoder that the file extension
 * calls for. The three encoders share the Canvas and its Ink numbering, and failures to write
 * leave through Fail as exceptions.
 */
#include "runtime/project/PictureFiles.h"

#include <gif_lib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "host/real/Pictures.h"
#include "runtime/core/Services.h"
#include "support/Fehler.h"

namespace tolvaric::runtime::project {
namespace {

namespace fs = std::filesystem;

// The result includes the dot and is in lower case, so X.GIF gives ".gif"; a name without an
// extension gives an empty string.
std::string Extension(const std::string& path) {
  std::string e = fs::path(path).extension().string();
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Decodes the whole file, so damage in the image data is found as well as a bad header. Once the
// file is open, size is set to the GIF's logical screen even if a problem is reported; if opening
// fails, size keeps what the caller put there.
std::optional<std::string> GifProblem(const std::string& path, Size* size) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return std::string("not a readable GIF: ") + GifErrorString(error);
  std::optional<std::string> problem;
  if (DGifSlurp(gif) != GIF_OK)
    problem = std::string("the GIF cannot be decoded: ") + GifErrorString(gif->Error);
  else if (gif->ImageCount < 1)
    problem = "the GIF holds no image";
  *size = {gif->SWidth, gif->SHeight};
  // Frees gif, so the size and the error text have to be taken from it before this point.
  DGifCloseFile(gif, &error);
  return problem;
}

// Checks that the file holds as many pixel bytes as its header implies. The 54 bytes are the 14 of
// the file header and the 40 of the info header; the fields read are the pixel offset at 10, the
// bits per pixel at 28 and the compression at 30.
std::optional<std::string> BmpProblem(const std::string& path, const host::Picture& p) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[54] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() < 54) return std::string("the bitmap header is cut short");
  // The bytes are promoted to int before shifting. Only the top one could reach the sign bit, so
  // it is widened to uint32_t first, which also makes the whole result unsigned.
  auto le32 = [&](int at) {
    return head[at] | (head[at + 1] << 8) | (head[at + 2] << 16) | (uint32_t(head[at + 3]) << 24);
  };
  auto le16 = [&](int at) { return static_cast<uint16_t>(head[at] | (head[at + 1] << 8)); };
  uint32_t offset = le32(10), compression = le32(30);
  uint16_t bits = le16(28);
  // 0 means plain pixels and 3 plain pixels with colour masks; both have rows of fixed length,
  // which the calculation below relies on.
  if (compression != 0 && compression != 3) return std::string("a compressed bitmap cannot be drawn here");
  // Bitmap rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits are 120 bits, which
  // round up to 4 groups or 16 bytes. The 64-bit type keeps large sizes from wrapping around.
  uint64_t row = (uint64_t(p.width) * bits + 31) / 32 * 4;
  std::error_code ec;
  uint64_t length = fs::file_size(path, ec);
  // On failure file_size returns the largest possible value, which would pass the comparison, so
  // ec has to be tested too. Extra bytes after the pixels are accepted.
  if (ec || offset + row * uint64_t(p.height) > length)
    return "the bitmap holds less pixel data than " + std::to_string(p.width) + " x " +
           std::to_string(p.height);
  return std::nullopt;
}

// 5 x 7 dots per character; bit 4 is the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// Holds no small letters because GlyphOf looks up capitals. The space must stay first, as GlyphOf
// falls back on entry 0.
constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
};

// The recursion is at most one level deep: a missing character leads to '?', and if that were
// missing too, the first entry ends the search. A UTF-8 character of several bytes is looked up
// byte by byte, so it shows as several question marks.
const Glyph& GlyphOf(char c) {
  char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kFont)
    if (g.c == u) return g;
  return c == '?' ? kFont[0] : GlyphOf('?');  // '?' for a character the font lacks
}

// Palette indexes of the canvas.
enum Ink : uint8_t { kFace = 0, kFrame = 1, kText = 2 };

struct Canvas {
  Size size;
  std::vector<uint8_t> dots;  // row by row, top first
  Rgb colours[3];

  Canvas(Size s, Rgb face) : size(s), dots(static_cast<size_t>(s.width) * s.height, kFace) {
    colours[kFace] = face;
    colours[kFrame] = {static_cast<uint8_t>(face.r / 2), static_cast<uint8_t>(face.g / 2),
                       static_cast<uint8_t>(face.b / 2)};
    // Weighted brightness times 1000, so the threshold is 160 of 255. Grey 184, 184, 184 gives
    // 184000 and gets dark text; 194, 122, 18 gives 131672 and gets white.
    bool light = face.r * 299 + face.g * 587 + face.b * 114 > 160000;
    colours[kText] = light ? Rgb{20, 20, 20} : Rgb{255, 255, 255};
  }
  // Ignores positions outside the canvas. Label depends on this: text too large even at scale 1 is
  // cut off at the edge instead of being written past the vector.
  void Dot(int x, int y, Ink ink) {
    if (x >= 0 && y >= 0 && x < size.width && y < size.height)
      dots[static_cast<size_t>(y) * size.width + x] = ink;
  }
  void Frame() {
    // The frame is a 24th of the shorter side, but at least one dot: 2 dots for a 50 x 80 picture.
    int t = std::max(1, std::min(size.width, size.height) / 24);
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x)
        if (x < t || y < t || x >= size.width - t || y >= size.height - t) Dot(x, y, kFrame);
  }
  // Lines of the label (split at '\n') centred, each at the largest whole scale that fits.
  void Label(const std::string& label) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = label.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(label.substr(start, nl - start));
    // The rest after the last '\n', or the whole label if there is none. An empty label gives one
    // empty line, which draws nothing.
    lines.push_back(label.substr(start));
    // Starting at 1 keeps columns at 5 or more, so the division below has a positive divisor even
    // for an empty label.
    size_t longest = 1;
    for (const auto& l : lines) longest = std::max(longest, l.size());
    int columns = static_cast<int>(6 * longest) - 1, rows = 9 * static_cast<int>(lines.size()) - 2;
    // One scale serves all lines, set by the longest, with 2 dots kept free on each side. For 23 x
    // 16 dots in a 50 x 40 picture, 46 / 23 and 36 / 16 both give 2.
    int scale = std::max(1, std::min((size.width - 4) / columns, (size.height - 4) / rows));
    int top = (size.height - rows * scale) / 2;
    for (size_t n = 0; n < lines.size(); ++n) {
      int width = (6 * static_cast<int>(lines[n].size()) - 1) * scale;
      int left = (size.width - width) / 2;
      int y0 = top + static_cast<int>(n) * 9 * scale;
      for (size_t i = 0; i < lines[n].size(); ++i) {
        const Glyph& g = GlyphOf(lines[n][i]);
        for (int row = 0; row < 7; ++row)
          for (int col = 0; col < 5; ++col)
            if (g.rows[row] & (0x10 >> col))
              for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                  Dot(left + (static_cast<int>(i) * 6 + col) * scale + dx, y0 + row * scale + dy, kText);
      }
    }
  }
};

// Does not return. Callers rely on that: WriteGif goes on to use gif right after the null check.
void Fail(const std::string& path, const std::string& what) {
  throw std::runtime_error("cannot write '" + path + "': " + what);
}

// After a failed step, ok skips the remaining ones, but the map is still freed and the file still
// closed before the error is thrown.
void WriteGif(const std::string& path, const Canvas& cv) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) Fail(path, GifErrorString(error));
  // A GIF palette must have a power of two entries, so the three inks need four; the last stays
  // zero and unused.
  GifColorType colours[4] = {};
  for (int i = 0; i < 3; ++i) colours[i] = {cv.colours[i].r, cv.colours[i].g, cv.colours[i].b};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  bool ok = map && EGifPutScreenDesc(gif, cv.size.width, cv.size.height, 2, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, cv.size.width, cv.size.height, false, nullptr) == GIF_OK;
  // EGifPutLine takes a pointer to modifiable data, so each row is copied out of the const canvas
  // first.
  std::vector<GifPixelType> line(static_cast<size_t>(cv.size.width));
  for (int y = 0; ok && y < cv.size.height; ++y) {
    std::copy_n(cv.dots.begin() + static_cast<std::ptrdiff_t>(y) * cv.size.width, cv.size.width,
                line.begin());
    ok = EGifPutLine(gif, line.data(), cv.size.width) == GIF_OK;
  }
  // Must be read before EGifCloseFile, which frees gif. A failure while closing is reported only
  // if nothing failed earlier.
  std::string why = ok ? "" : GifErrorString(gif->Error);
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK && ok) why = GifErrorString(error), ok = false;
  if (!ok) Fail(path, why);
}

// Writes the low byte first whatever the byte order of the machine, as the bitmap and metafile
// formats require.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) Fail(path, std::strerror(errno));
}

// Produces an uncompressed 24-bit bitmap: 54 header bytes, then the pixels. The positive height in
// the header announces rows from bottom to top, which the loop below must match.
std::string BmpBytes(const Canvas& cv) {
  // Rounds up to a multiple of 4: 5 pixels take 15 bytes and the row becomes 16. Each line is
  // filled with zeros to this length further down.
  uint32_t row = (static_cast<uint32_t>(cv.size.width) * 3 + 3) & ~3u;
  uint32_t image = row * static_cast<uint32_t>(cv.size.height);
  std::string out = "BM";
  Put32(out, 54 + image);
  Put32(out, 0);
  Put32(out, 54);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(cv.size.width));
  Put32(out, static_cast<uint32_t>(cv.size.height));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);
  Put32(out, image);
  Put32(out, 3780);
  Put32(out, 3780);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = cv.size.height - 1; y >= 0; --y) {  // bottom row first
    std::string line;
    for (int x = 0; x < cv.size.width; ++x) {
      const Rgb& c = cv.colours[cv.dots[static_cast<size_t>(y) * cv.size.width + x]];
      line += static_cast<char>(c.b);
      line += static_cast<char>(c.g);
      line += static_cast<char>(c.r);
    }
    line.resize(row, '\0');
    out += line;
  }
  return out;
}

// A placeable metafile in twips (15 per pixel): the canvas as filled rectangles, one per run of dots
// of the same ink on a row.
std::string WmfBytes(const Canvas& cv) {
  std::vector<std::string> records;
  // A record begins with its own length in 16-bit words: two for the length, one for the function,
  // then the parameters. Parameters stand in the reverse order of the drawing call, which is why
  // height comes before width.
  auto record = [&](uint16_t function, std::initializer_list<int> params) {
    std::string r;
    Put32(r, static_cast<uint32_t>(3 + params.size()));
    Put16(r, function);
    for (int p : params) Put16(r, static_cast<uint16_t>(static_cast<int16_t>(p)));
    records.push_back(r);
  };
  // Coordinates are stored as signed 16-bit values, so a side may have at most 2184 dots: 2184 x
  // 15 is 32760, just below the limit of 32767.
  const int t = 15, w = cv.size.width * t, h = cv.size.height * t;
  record(0x020B, {0, 0});              // SETWINDOWORG
  record(0x020C, {h, w});              // SETWINDOWEXT
  record(0x02FA, {5, 0, 0, 0, 0});     // CREATEPENINDIRECT, null pen: object 0
  record(0x012D, {0});                 // SELECTOBJECT
  for (int ink = 0; ink < 3; ++ink) {  // brushes: objects 1..3
    const Rgb& c = cv.colours[ink];
    // The colour is 32 bits with red lowest, so it is split over two parameters: red and green in
    // the first, blue in the second.
    uint32_t ref = c.r | (c.g << 8) | (uint32_t(c.b) << 16);
    record(0x02FC, {0, static_cast<int>(ref & 0xFFFF), static_cast<int>(ref >> 16), 0});
  }
  record(0x012D, {1});  // the face under everything else
  record(0x041B, {h, w, 0, 0});
  // Remembers the selected brush, so that a new one is selected only when the ink changes. It
  // starts as the face because object 1 was selected above.
  int current = kFace;
  for (int y = 0; y < cv.size.height; ++y)
    for (int x = 0; x < cv.size.width;) {
      uint8_t ink = cv.dots[static_cast<size_t>(y) * cv.size.width + x];
      int end = x;
      while (end < cv.size.width && cv.dots[static_cast<size_t>(y) * cv.size.width + end] == ink) ++end;
      // Face runs need no rectangle, as the large one already covers them.
      if (ink != kFace) {
        if (current != ink) {
          record(0x012D, {1 + ink});
          current = ink;
        }
        // Dots 2 to 4 of row 1 have x = 2 and end = 5, which gives bottom 30, right 75, top 15 and
        // left 30.
        record(0x041B, {(y + 1) * t, end * t, y * t, x * t});  // RECTANGLE bottom, right, top, left
      }
      x = end;
    }
  // Has to be added before the sizes are summed, because the header counts it too.
  record(0x0000, {});  // EOF
  const std::vector<std::string>& body = records;
  std::string data;
  uint32_t largest = 0;
  for (const auto& r : body) {
    data += r;
    largest = std::max<uint32_t>(largest, static_cast<uint32_t>(r.size() / 2));
  }
  std::string out;
  Put32(out, 0x9AC6CDD7u);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(w));
  Put16(out, static_cast<uint16_t>(h));
  Put16(out, 1440);
  Put32(out, 0);
  // XOR of the ten 16-bit words written so far, so it must be computed after the last of them and
  // before anything else is appended.
  uint16_t checksum = 0;
  for (size_t i = 0; i < out.size(); i += 2)
    checksum ^= static_cast<uint16_t>(static_cast<unsigned char>(out[i]) |
                                      (static_cast<unsigned char>(out[i + 1]) << 8));
  Put16(out, checksum);
  Put16(out, 1);  // in memory
  Put16(out, 9);
  Put16(out, 0x0300);
  // The length in words of the 9-word header and all records; the 22 bytes of the placeable header
  // before it do not count.
  Put32(out, static_cast<uint32_t>(9 + data.size() / 2));
  // One pen and three brushes. A further object created above must be counted here.
  Put16(out, 4);  // objects
  Put32(out, largest);
  Put16(out, 0);
  return out + data;
}

}  // namespace

// size must not be null. It is left untouched when loading fails and is set in the other cases,
// even if a problem is returned.
std::optional<std::string> PictureProblem(const std::string& path, const std::string& scratch, Size* size) {
  host::Picture p;
  try {
    p = host::real::LoadPictureFile(path);
  } catch (const Fehler& e) {
    return e.Beschreibung + " (" + std::to_string(e.Nummer) + ")";
  }
  *size = {p.width, p.height};
  if (p.format == "gif") return GifProblem(path, size);
  if (p.format == "bmp") return BmpProblem(path, p);
  try {
    std::error_code ec;
    fs::create_directories(scratch, ec);
    // The name is fixed, so calls that share a scratch folder use the same file; it is only a test
    // product and is deleted after a successful conversion.
    std::string svg = scratch + "/check.svg";
    ConvertMetafile(path, svg);
    fs::remove(svg, ec);
  } catch (const std::exception& e) {
    return std::string("the metafile cannot be converted for display: ") + e.what();
  }
  return std::nullopt;
}

// The folder of path must exist already. The label is drawn after the frame, so it stays on top
// where the two meet. An unknown extension throws before any file is opened.
void WritePlaceholderPicture(const std::string& path, Size size, Rgb face, const std::string& label) {
  Canvas cv(size, face);
  cv.Frame();
  cv.Label(label);
  std::string ext = Extension(path);
  if (ext == ".gif")
    WriteGif(path, cv);
  else if (ext == ".bmp")
    WriteFile(path, BmpBytes(cv));
  else if (ext == ".wmf")
    WriteFile(path, WmfBytes(cv));
  else
    Fail(path, "no picture format for '" + ext + "'");
}

}  // namespace tolvaric::runtime::project
