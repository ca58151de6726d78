/*
 * Builds the replies to requests for pictures, reports, trends and audit records, turning the
 * failures it catches into 400, 404 or 503 answers. Pictures pass through a cache that holds each
 * file's bytes with its gzip form, tag and date, and reads the file again when its size, time or
 * type differs. The pointer the cache hands out holds only until a later Get, which may replace or
 * clear entries, so the body is copied into the reply at once.
 */
#include "runtime/web/ScreenApi.h"

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "runtime/audit/AuditJson.h"
#include "runtime/web/HttpRules.h"

namespace tolvaric::runtime::web {

namespace {

constexpr size_t kPictureCacheBytes = 64u << 20;

// RFC 1952 gzip of `data`; "" when zlib fails.
std::string Gzip(const std::string& data) {
  z_stream z{};
  // Window bits of 15 give the 32 KiB window; adding 16 makes zlib write a gzip header and trailer
  // instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return "";
  // Sized for the worst case, so that one deflate call with Z_FINISH can end the stream; any
  // result but Z_STREAM_END counts as a failure.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return "";
  out.resize(written);
  return out;
}

// "Mon, 04 Jan 2027 11:56:58 GMT"
std::string HttpDate(std::filesystem::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(sys));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

}  // namespace

const PictureCache::Entry* PictureCache::Get(const std::string& file, const std::string& type) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return nullptr;
  auto mtime = std::filesystem::last_write_time(file, ec);
  if (ec) return nullptr;
  auto it = entries_.find(file);
  if (it != entries_.end() && it->second.size == size && it->second.mtime == mtime && it->second.type == type)
    return &it->second;
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream body;
  body << in.rdbuf();
  Entry e;
  e.type = type;
  e.raw = body.str();
  e.size = size;
  e.mtime = mtime;
  std::string packed = Gzip(e.raw);
  // The gzip form is kept only when it saves at least a tenth: 1000 raw bytes must pack to 900 or
  // fewer.
  if (!packed.empty() && packed.size() * 10 <= e.raw.size() * 9) e.gzip = std::move(packed);
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%jx-%llx\"", size,
                static_cast<unsigned long long>(mtime.time_since_epoch().count()));
  e.etag = tag;
  e.last_modified = HttpDate(mtime);
  // The stale entry's bytes leave the total before the new cost is added, or the total would drift
  // upwards.
  if (it != entries_.end()) {
    bytes_ -= it->second.raw.size() + it->second.gzip.size();
    entries_.erase(it);
  }
  size_t cost = e.raw.size() + e.gzip.size();
  // No entry is singled out: on overflow the whole cache is emptied. A picture that alone exceeds
  // 64 MiB is still stored, and the next one added clears it.
  if (bytes_ + cost > kPictureCacheBytes) {
    entries_.clear();
    bytes_ = 0;
  }
  bytes_ += cost;
  return &(entries_[file] = std::move(e));
}

Reply PictureReply(Runtime& rt, PictureCache& cache, const std::vector<std::string>& segments, bool gzip) {
  std::string name;
  for (const std::string& s : segments) name += (name.empty() ? "" : "\\") + s;
  Runtime::PictureFile picture;
  try {
    picture = rt.LoadPicture(name);
  } catch (const std::runtime_error&) {
    return Reply{404, "text/plain; charset=utf-8", "no such picture\n"};
  }
  std::string type = picture.format == "wmf" ? "image/svg+xml" : ContentType("x." + picture.format);
  const PictureCache::Entry* e = cache.Get(picture.display, type);
  if (!e) return Reply{404, "text/plain; charset=utf-8", "no such picture\n"};
  Reply r{200, type, ""};
  r.last_modified = e->last_modified;
  if (gzip && !e->gzip.empty()) {
    r.body = e->gzip;
    r.content_encoding = "gzip";
    r.etag = e->etag.substr(0, e->etag.size() - 1) + "-gz\"";  // its own tag: another body than the plain one
  } else {
    r.body = e->raw;
    r.etag = e->etag;
  }
  return r;
}

Reply ReportsReply(Runtime& rt) {
  Json reports = Json::array();
  const auto& all = rt.Reports().Reports();
  // Only the last 500 reports go out: of 620, those from index 120 on.
  size_t first = all.size() > 500 ? all.size() - 500 : 0;
  for (size_t i = first; i < all.size(); ++i) {
    const ReportRecord& r = all[i];
    // The procedure is what follows the last ### of the text, so a###b###Main gives Main; without
    // the mark it is empty.
    size_t mark = r.text.rfind("###");
    std::string procedure = mark == std::string::npos ? "" : r.text.substr(mark + 3);
    reports.push_back(Json{{"time", r.time},
                           {"procedure", procedure},
                           {"number", NumberJson(r.number)},
                           {"description", r.description},
                           {"text", r.text}});
  }
  return Reply{200, "application/json", Dump(Json{{"reports", std::move(reports)}})};
}

Reply TrendReply(Runtime& rt, TrendStore& trend, Screen& s, const std::string& target) {
  int seconds = 300;
  if (auto v = QueryValue(target, "seconds")) {
    try {
      // A number out of range is clamped, so 0 becomes 1, while text that is no number, or one too
      // big for int, throws and gives 400.
      seconds = std::clamp(std::stoi(*v), 1, static_cast<int>(TrendStore::kSamples));
    } catch (const std::exception&) {
      return Reply{400, "text/plain; charset=utf-8", "seconds must be a number\n"};
    }
  }
  return Reply{200, "application/json", Dump(trend.Chart(rt, s, seconds))};
}

Reply AuditReply(Runtime& rt, const std::string& target) {
  std::map<std::string, std::string> fields;
  // Parameters not found stay out of the map instead of entering it as empty strings.
  for (const char* name : {"machine", "variable", "user", "from", "to", "page", "per_page"})
    if (auto v = QueryValue(target, name)) fields[name] = *v;
  try {
    return Reply{200, "application/json", Dump(audit::ToJson(rt.Audit().Query(audit::FilterFrom(fields))))};
  } catch (const std::invalid_argument& e) {
    return Reply{400, "application/json", Dump(Json{{"error", e.what()}})};
  } catch (const audit::AuditError& e) {
    return Reply{503, "application/json", Dump(Json{{"error", e.what()}})};
  }
}

}  // namespace tolvaric::runtime::web
