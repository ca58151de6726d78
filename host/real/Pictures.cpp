#include "host/real/Pictures.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace tolvaric::host::real {
namespace {

uint32_t Le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

Picture LoadPictureFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Fehler::Standard(fehlernummer::DateiNichtGefunden, "Platform");
  std::vector<unsigned char> kopf(64, 0);
  in.read(reinterpret_cast<char*>(kopf.data()), static_cast<std::streamsize>(kopf.size()));
  size_t n = static_cast<size_t>(in.gcount());
  Picture p;
  p.path = path;
  if (n >= 26 && kopf[0] == 'B' && kopf[1] == 'M') {
    p.format = "bmp";
    p.width = static_cast<int>(Le32(&kopf[18]));
    p.height = static_cast<int>(Le32(&kopf[22]));
    if (p.height < 0) p.height = -p.height;
  } else if (n >= 10 && (std::string(kopf.begin(), kopf.begin() + 6) == "GIF89a" ||
                         std::string(kopf.begin(), kopf.begin() + 6) == "GIF87a")) {
    p.format = "gif";
    p.width = Le16(&kopf[6]);
    p.height = Le16(&kopf[8]);
  } else if (n >= 22 && Le32(&kopf[0]) == 0x9AC6CDD7u) {  // placeable metafile
    p.format = "wmf";
    int16_t l = static_cast<int16_t>(Le16(&kopf[6])), t = static_cast<int16_t>(Le16(&kopf[8]));
    int16_t r = static_cast<int16_t>(Le16(&kopf[10])), b = static_cast<int16_t>(Le16(&kopf[12]));
    uint16_t inch = Le16(&kopf[14]);
    double scale = inch ? 96.0 / inch : 1.0;
    p.width = static_cast<int>((r - l) * scale);
    p.height = static_cast<int>((b - t) * scale);
  } else if (n >= 18 && (Le16(&kopf[0]) == 1 || Le16(&kopf[0]) == 2) && Le16(&kopf[2]) == 9) {
    p.format = "wmf";  // standard metafile header without size
  } else {
    throw Fehler(481, "Invalid picture", "Platform");
  }
  if (p.width <= 0 && p.format != "wmf") throw Fehler(481, "Invalid picture", "Platform");
  return p;
}

bool IsNormalFile(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return false;
  std::string base = std::filesystem::path(path).filename().string();
  return !base.empty() && base[0] != '.';
}

}  // namespace tolvaric::host::real
