#pragma once
// File-name service over a project folder: Windows-style relative names ("Parameter\Program.ini"), each
// component matched case-insensitively, never a path outside the folder (absolute names, "..", and
// symbolic links that lead out are refused with failure 52).
#include <cstdint>
#include <string>

#include "host/Host.h"

namespace tolvaric::runtime {

class ProjectFileNames : public host::FileNameService {
 public:
  explicit ProjectFileNames(const std::string& root);
  std::string Resolve(const std::string& relative_name) override;
  int16_t EntryPermission() override { return permission; }
  const std::string& Root() const { return root_; }

  int16_t permission = 1;

 private:
  std::string root_;  // canonical
};

}  // namespace tolvaric::runtime
