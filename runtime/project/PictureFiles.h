#pragma once
// Picture files of a project: the check that a picture the control names can be drawn, and the
// placeholder pictures the project skeleton writes (GIF through giflib, 24-bit BMP, placeable Windows
// metafile), each a flat face with a frame and a label in a 5 x 7 dot font.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/project/ProjectModel.h"

namespace tolvaric::runtime::project {

// Why the picture at `path` cannot be drawn, or nullopt when it can; *size gets its size in pixels.
// GIFs are decoded whole (giflib), bitmaps checked against their length, metafiles converted with
// wmf2svg as the runtime does for display (`scratch` is a folder for the converted file).
std::optional<std::string> PictureProblem(const std::string& path, const std::string& scratch, Size* size);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// A placeholder picture of the given size with `label` (capital letters, digits, blanks, + - / . : ?)
// drawn in the middle at the largest whole scale that fits. The format follows the extension of `path`
// (.gif, .bmp or .wmf). Throws std::runtime_error when the file cannot be written.
void WritePlaceholderPicture(const std::string& path, Size size, Rgb face, const std::string& label);

}  // namespace tolvaric::runtime::project
