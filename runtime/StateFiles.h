#pragma once
// Files of the runtime's state folder: atomic replacement, appending lines, setting a damaged file aside.
#include <string>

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

// Whole content of a file; throws std::system_error when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Creates the folder and its parents. Throws std::system_error.
void MakeFolders(const std::string& path);

// Current UTC time as "2026-01-31T12:34:56.789Z".
std::string UtcTimestamp();

}  // namespace tolvaric::runtime
