#pragma once
// Real file-system services of the host: picture files and file tests.
#include <cstddef>
#include <string>

#include "host/Host.h"

namespace tolvaric::host::real {

// Bounds of a picture file: its size and each side in pixels.
inline constexpr size_t kPictureFileMax = 16 << 20;
inline constexpr int kPictureSideMax = 16384;

// Reads a bitmap, GIF or Windows metafile (placeable or standard) and checks it by its content. The file
// is opened without blocking and must be a regular file of at most kPictureFileMax bytes.
//  - bitmap: a known header (core or info header of 40 bytes and more), 1 plane, 1/4/8/16/24/32 bits
//    per pixel, no compression, bit fields or run lengths; for uncompressed pixels the file holds every
//    row the header announces;
//  - GIF: the whole block structure through giflib (screen and image descriptors, colour tables,
//    extensions and image data blocks complete), at least one image and the trailer;
//  - metafile: the header only (the runtime converts it, and one that cannot be converted is invalid).
// Bitmaps and GIFs larger than kPictureSideMax pixels on a side are invalid as well.
// A missing file is failure 53; anything else that is no such picture failure 481 "Invalid picture".
Picture LoadPictureFile(const std::string& path);

// Checks picture bytes as LoadPictureFile does; `path` only goes into the result. Throws 481.
Picture CheckPicture(const std::string& bytes, const std::string& path);

// True for an existing regular file whose name does not start with "." (hidden).
bool IsNormalFile(const std::string& path);

}  // namespace tolvaric::host::real
