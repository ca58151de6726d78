/*
 * Converts between the audit store's types and their outside forms: a page of entries becomes
 * JSON, and named texts become the filter that a query takes. Unknown names and malformed values
 * end in std::invalid_argument here, before a query is run.
 */
#include "runtime/audit/AuditJson.h"

#include <charconv>
#include <stdexcept>

namespace tolvaric::runtime::audit {
namespace {

// Keeps the key in the row with a null value when the number is absent, so that rows have the same
// keys whatever their kind.
template <class T>
Json Optional(const std::optional<T>& n) {
  return n ? Json(*n) : Json(nullptr);
}

// from_chars takes no leading space or plus sign and may stop early, so the end pointer is
// compared too: "12x" parses as 12 but is refused. A number too large for int is refused through
// ec.
int WholeNumber(const std::string& name, const std::string& text, int lo, int hi) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
    throw std::invalid_argument("'" + name + "' must be a whole number from " + std::to_string(lo) + " to " +
                                std::to_string(hi) + ", not '" + text + "'");
  return v;
}

}  // namespace

Json ToJson(const AuditPage& page) {
  // Starting as an array makes a page without rows give [].
  Json rows = Json::array();
  for (const AuditEntry& e : page.rows)
    rows.push_back(Json{{"id", e.id},
                        {"time", e.time},
                        {"kind", e.kind},
                        {"user", e.user},
                        {"instance", e.instance},
                        {"machine", Optional(e.machine)},
                        {"designation", e.designation},
                        {"variable", e.variable},
                        {"element", Optional(e.element)},
                        {"bit", Optional(e.bit)},
                        {"before", e.before},
                        {"after", e.after},
                        {"step", Optional(e.step)},
                        {"status", e.status},
                        {"what", e.what},
                        {"why", e.why}});
  return Json{{"rows", std::move(rows)}, {"page", page.page}, {"pages", page.pages}, {"total", page.total}};
}

AuditFilter FilterFrom(const std::map<std::string, std::string>& fields) {
  AuditFilter f;
  // An empty page or per_page falls back to the defaults of AuditFilter, 1 and 50. The upper limit
  // of 1000 for per_page is the same one that AuditStore::Query enforces.
  for (const auto& [name, value] : fields) {
    if (name == "machine")
      f.machine = value;
    else if (name == "variable")
      f.variable = value;
    else if (name == "user")
      f.user = value;
    else if (name == "from")
      f.from = NormalisedTime(value);
    else if (name == "to")
      f.to = NormalisedTime(value);
    else if (name == "page")
      f.page = value.empty() ? 1 : WholeNumber(name, value, 1, 1000000);
    else if (name == "per_page")
      f.per_page = value.empty() ? 50 : WholeNumber(name, value, 1, 1000);
    else
      throw std::invalid_argument("unknown filter '" + name +
                                  "' (machine, variable, user, from, to, page, per_page)");
  }
  return f;
}

}  // namespace tolvaric::runtime::audit
