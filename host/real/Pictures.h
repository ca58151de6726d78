#pragma once
// Real file-system services of the host: picture files and file tests.
#include <string>

#include "host/Host.h"

namespace tolvaric::host::real {

// Reads a bitmap, GIF or Windows metafile (placeable or standard) and checks its format; a missing file
// is failure 53, a file of another format failure 481 "Invalid picture".
Picture LoadPictureFile(const std::string& path);
// True for an existing regular file whose name does not start with "." (hidden).
bool IsNormalFile(const std::string& path);

}  // namespace tolvaric::host::real
