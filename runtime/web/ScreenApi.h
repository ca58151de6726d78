#pragma once
// The screens' HTTP answers that read the runtime: pictures, the error reports, the trend and the
// audit trail. Each runs on the user-interface thread.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/Runtime.h"
#include "runtime/web/Screen.h"
#include "runtime/web/TrendStore.h"
#include "runtime/web/WebServer.h"

namespace tolvaric::runtime::web {

// The pictures as they are sent, made once per version of a file (its size and modification time): the
// body read, and compressed with gzip where that saves a tenth at least (an uncompressed bitmap shrinks
// to a fraction; a GIF does not), with an ETag and Last-Modified so that a browser's next visit is a 304.
// At most 64 MiB are kept; beyond that the cache starts afresh.
class PictureCache {
 public:
  struct Entry {
    std::string type, raw, gzip, etag, last_modified;
    uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
  };
  // nullptr when the file cannot be read.
  const Entry* Get(const std::string& file, const std::string& type);

 private:
  std::map<std::string, Entry> entries_;
  size_t bytes_ = 0;
};

// /pictures/<segments>: the picture through the project's file-name service; `gzip`: the browser takes
// a compressed body.
Reply PictureReply(Runtime& rt, PictureCache& cache, const std::vector<std::string>& segments, bool gzip);
// /api/reports: the last 500 error reports.
Reply ReportsReply(Runtime& rt);
// /api/trend?seconds=N for the screen `s`.
Reply TrendReply(Runtime& rt, TrendStore& trend, Screen& s, const std::string& target);
// /api/audit?machine=&variable=&user=&from=&to=&page=&per_page=
Reply AuditReply(Runtime& rt, const std::string& target);

}  // namespace tolvaric::runtime::web
