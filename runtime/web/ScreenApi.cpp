#include "runtime/web/ScreenApi.h"

#include <fstream>
#include <map>
#include <sstream>

#include "runtime/audit/AuditJson.h"
#include "runtime/web/HttpRules.h"

namespace tolvaric::runtime::web {

Reply PictureReply(Runtime& rt, const std::vector<std::string>& segments) {
  std::string name;
  for (const std::string& s : segments) name += (name.empty() ? "" : "\\") + s;
  Runtime::PictureFile picture;
  try {
    picture = rt.LoadPicture(name);
  } catch (const std::runtime_error&) {
    return Reply{404, "text/plain; charset=utf-8", "no such picture\n"};
  }
  std::ifstream in(picture.display, std::ios::binary);
  if (!in) return Reply{404, "text/plain; charset=utf-8", "no such picture\n"};
  std::ostringstream body;
  body << in.rdbuf();
  std::string type = picture.format == "wmf" ? "image/svg+xml" : ContentType("x." + picture.format);
  return Reply{200, type, body.str()};
}

Reply ReportsReply(Runtime& rt) {
  Json reports = Json::array();
  const auto& all = rt.Reports().Reports();
  size_t first = all.size() > 500 ? all.size() - 500 : 0;
  for (size_t i = first; i < all.size(); ++i) {
    const ReportRecord& r = all[i];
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
      seconds = std::clamp(std::stoi(*v), 1, static_cast<int>(TrendStore::kSamples));
    } catch (const std::exception&) {
      return Reply{400, "text/plain; charset=utf-8", "seconds must be a number\n"};
    }
  }
  return Reply{200, "application/json", Dump(trend.Chart(rt, s, seconds))};
}

Reply AuditReply(Runtime& rt, const std::string& target) {
  std::map<std::string, std::string> fields;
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
