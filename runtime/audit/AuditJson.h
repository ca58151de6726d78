#pragma once
// The history as JSON, shared by the automation interface and the screen's history view:
// {"rows":[{"id","time","kind","user","instance","machine","designation","variable","element","bit",
//           "before","after","step","status","what","why"}...],"page":n,"pages":n,"total":n}
// (absent numbers are null), and the filter from named texts (query parameters, command fields).
#include <map>
#include <string>

#include "runtime/VariantJson.h"
#include "runtime/audit/AuditStore.h"

namespace tolvaric::runtime::audit {

Json ToJson(const AuditPage& page);

// Fields: machine, variable, user, from, to (see AuditFilter), page (1..), per_page (1..1000). Throws
// std::invalid_argument naming an unknown field or a bad value.
AuditFilter FilterFrom(const std::map<std::string, std::string>& fields);

}  // namespace tolvaric::runtime::audit
