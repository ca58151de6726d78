#pragma once
// Files of the runtime's state folder: atomic replacement, appending lines, setting a damaged file aside.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvaric::runtime {

// Replaces `path` by `content` so that a crash leaves either the old or the new file: the content goes to
// a temporary file in the same folder, is flushed to disk, and is renamed over `path`; then the folder
// entry is flushed. Throws std::system_error naming the path; `path` is unchanged then.
void WriteFileAtomically(const std::string& path, const std::string& content);

// Appends one line (a '\n' is added) in a single write. Throws std::system_error.
void AppendLine(const std::string& path, const std::string& line);

// Renames a damaged file to "<path>.damaged-<UTC time>[-n]" and returns the new name.
// Throws std::system_error when the rename fails.
std::string SetAside(const std::string& path);

// Bytes a state file may hold.
inline constexpr size_t kStateFileMax = 4 << 20;

// Whole content of a regular file of at most `limit` bytes, opened without blocking. Throws
// std::runtime_error naming the path and the reason when it is missing, no regular file, larger or
// unreadable.
std::string ReadWholeFile(const std::string& path, size_t limit = kStateFileMax);

// Creates the folder and its parents. Throws std::system_error.
void MakeFolders(const std::string& path);

// CRC-32 (that of zlib and PNG) of `bytes` as 8 lower-case hex digits.
std::string Crc32Hex(std::string_view bytes);

// Current UTC time as "2026-01-31T12:34:56.789Z".
std::string UtcTimestamp();

}  // namespace tolvaric::runtime
