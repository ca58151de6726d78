#pragma once
// The file-name service of the HMI runtime over one project folder.
//
// Names are Windows-style and relative to the project ("Parameter\Program.ini", "standard\OK.wmf"):
// "\" and "/" separate components; empty and "." components are skipped. Each component matches an
// entry of its folder without regard to letter case, the entry of exactly that spelling first (among
// several other spellings the first in byte order). From the first component that does not exist on,
// the rest is kept as given, so a name that does not exist yet resolves to the path it would have and
// the caller decides what "missing" means.
//
// A name that could leave the project folder is a failure 52 "Bad file name or number" naming the name:
// empty, absolute ("\x", "/x"), with a drive ("C:x"), with a ".." component, with a NUL, or one that
// leads outside through a symbolic link (also a dangling one or a loop). Resolution never yields a path
// outside the folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/Host.h"

namespace tolvaric::host::real {

class ProjectFileNames : public FileNameService {
 public:
  // REQUIRES: the folder exists; otherwise failure 76 "Path not found". Symbolic links in the folder's own
  // path are resolved once here.
  explicit ProjectFileNames(const std::string& project_folder);

  // Full path inside the project folder (the folder's canonical path joined with the matched components).
  std::string Resolve(const std::string& relative_name) override;
  int16_t EntryPermission() override { return permission_; }
  void SetEntryPermission(int16_t permission) { permission_ = permission; }
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  int16_t permission_ = 1;
};

}  // namespace tolvaric::host::real
