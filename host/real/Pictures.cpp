/*
 * Decides from a file's bytes whether it is a bitmap, GIF or metafile, and reports its format and
 * size as a Picture without decoding pixels. LoadPictureFile reads the file and hands the bytes to
 * CheckPicture, which picks the branch by the leading bytes. The bitmap and GIF checkers fill in
 * format and size only once their checks have passed. Content that is refused ends in failure 481,
 * thrown through Invalid, so callers get either a Picture or an exception.
 */
#include "host/real/Pictures.h"

#include <gif_lib.h>

#include <cstring>
#include <filesystem>

#include "support/Dateizugriff.h"

namespace tolvaric::host::real {
namespace {

// The top byte is widened to unsigned first, because shifting it by 24 as an int could reach the
// sign bit.
uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

[[noreturn]] void Invalid() {
  throw Fehler(481, "Invalid picture", "Platform");
}

void CheckBitmap(const std::string& bytes, Picture& p) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // 26 is the 14-byte file header plus the smallest info header accepted below, 12 bytes, so the
  // fixed reads up to b + 24 stay inside the data.
  if (n < 26) Invalid();
  const uint32_t offset = Le32(b + 10);
  const uint32_t info = Le32(b + 14);
  int64_t width = 0, height = 0;
  uint16_t planes = 0, bits = 0;
  uint32_t compression = 0;
  if (info == 12) {
    width = Le16(b + 18);
    height = Le16(b + 20);
    planes = Le16(b + 22);
    bits = Le16(b + 24);
  } else if (info >= 40 && info <= 1024 && n >= 14 + size_t{40}) {
    // Sizes are signed here, and a negative height means the rows run top-down. Holding them in 64
    // bits lets the height be negated below even at the smallest 32-bit value.
    width = static_cast<int32_t>(Le32(b + 18));
    height = static_cast<int32_t>(Le32(b + 22));
    planes = Le16(b + 26);
    bits = Le16(b + 28);
    compression = Le32(b + 30);
  } else {
    Invalid();
  }
  if (n < 14 + size_t{info} || offset < 14 + info || offset > n) Invalid();
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    Invalid();
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0 || width > kPictureSideMax || height > kPictureSideMax) Invalid();
  switch (compression) {
    case 0:    // plain pixels
    case 3:    // bit fields
    case 6: {  // bit fields with alpha
      if (compression != 0 && bits != 16 && bits != 32) Invalid();
      // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
      // 4 units, so 16 bytes.
      const uint64_t row = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
      if (offset + row * static_cast<uint64_t>(height) > n) Invalid();
      break;
    }
    case 1:  // run lengths of 8-bit pixels
    case 2:  // run lengths of 4-bit pixels
      // The length of run-length data is unknown without decoding it, so only the presence of at
      // least one byte is required.
      if (top_down || bits != (compression == 1 ? 8 : 4) || offset >= n) Invalid();
      break;
    default:
      Invalid();  // JPEG, PNG or unknown
  }
  p.format = "bmp";
  p.width = static_cast<int>(width);
  p.height = static_cast<int>(height);
}

struct GifSource {
  const std::string& bytes;
  size_t at = 0;
};

// Read callback for giflib. It never goes past the end; a short count there makes the library call
// fail, which CheckGif turns into Invalid.
int ReadGif(GifFileType* gif, GifByteType* into, int wanted) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  size_t left = source->bytes.size() - source->at;
  size_t n = wanted < 0 ? 0 : std::min(left, static_cast<size_t>(wanted));
  std::memcpy(into, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

// The block structure only: the pixels are never decoded, so a picture costs no more than its bytes.
void CheckGif(const std::string& bytes, Picture& p) {
  constexpr int kImagesMax = 4096;
  GifSource source{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGif, &error);
  if (gif == nullptr) Invalid();
  // Invalid throws from many places below, so the handle is closed by a destructor. It is declared
  // after source and therefore closed while source still exists.
  struct Closer {
    GifFileType* gif;
    ~Closer() {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  } closer{gif};
  if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kPictureSideMax ||
      gif->SHeight > kPictureSideMax)
    Invalid();
  int images = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) Invalid();
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (++images > kImagesMax || DGifGetImageDesc(gif) != GIF_OK) Invalid();
      if (gif->Image.Width <= 0 || gif->Image.Height <= 0) Invalid();
      int code_size = 0;
      GifByteType* block = nullptr;
      if (DGifGetCode(gif, &code_size, &block) != GIF_OK) Invalid();
      // The data blocks must be walked to their end, signalled by a null block, before the next
      // record type can be read.
      while (block != nullptr)
        if (DGifGetCodeNext(gif, &block) != GIF_OK) Invalid();
    } else if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) Invalid();
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) Invalid();
    } else {
      Invalid();
    }
  }
  if (images == 0) Invalid();
  p.format = "gif";
  // The size is that of the logical screen, not of a single image in it.
  p.width = gif->SWidth;
  p.height = gif->SHeight;
}

}  // namespace

Picture CheckPicture(const std::string& bytes, const std::string& path) {
  const auto* kopf = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  Picture p;
  p.path = path;
  if (n >= 2 && kopf[0] == 'B' && kopf[1] == 'M') {
    CheckBitmap(bytes, p);
  } else if (n >= 6 && (bytes.compare(0, 6, "GIF89a") == 0 || bytes.compare(0, 6, "GIF87a") == 0)) {
    CheckGif(bytes, p);
  } else if (n >= 22 && Le32(&kopf[0]) == 0x9AC6CDD7u) {  // placeable metafile
    p.format = "wmf";
    int16_t l = static_cast<int16_t>(Le16(&kopf[6])), t = static_cast<int16_t>(Le16(&kopf[8]));
    int16_t r = static_cast<int16_t>(Le16(&kopf[10])), b = static_cast<int16_t>(Le16(&kopf[12]));
    uint16_t inch = Le16(&kopf[14]);
    // Converts metafile units to pixels at 96 per inch: with 1440 units per inch, a box 1500 units
    // wide becomes 100 pixels. Zero units per inch would divide by zero, so the box is then taken
    // as pixels.
    double scale = inch ? 96.0 / inch : 1.0;
    p.width = static_cast<int>((r - l) * scale);
    p.height = static_cast<int>((b - t) * scale);
  } else if (n >= 18 && (Le16(&kopf[0]) == 1 || Le16(&kopf[0]) == 2) && Le16(&kopf[2]) == 9) {
    p.format = "wmf";  // standard metafile header without size
  } else {
    Invalid();
  }
  return p;
}

Picture LoadPictureFile(const std::string& path) {
  Dateiinhalt datei = DateiLesen(path, kPictureFileMax);
  // A missing file keeps its own error number; any other unsuccessful read counts as an invalid
  // picture.
  if (datei.ergebnis == Leseergebnis::Fehlt)
    throw Fehler::Standard(fehlernummer::DateiNichtGefunden, "Platform");
  if (datei.ergebnis != Leseergebnis::Gelesen) Invalid();
  return CheckPicture(datei.bytes, path);
}

// Symbolic links are followed, errors give false instead of throwing, and names starting with a
// dot are not counted as normal files.
bool IsNormalFile(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return false;
  std::string base = std::filesystem::path(path).filename().string();
  return !base.empty() && base[0] != '.';
}

}  // namespace tolvaric::host::real
