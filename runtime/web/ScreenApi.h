#pragma once
// The screens' HTTP answers that read the runtime: pictures, the error reports, the trend and the
// audit trail. Each runs on the user-interface thread.
#include <string>
#include <vector>

#include "runtime/core/Runtime.h"
#include "runtime/web/Screen.h"
#include "runtime/web/TrendStore.h"
#include "runtime/web/WebServer.h"

namespace tolvaric::runtime::web {

// /pictures/<segments>: the picture through the project's file-name service.
Reply PictureReply(Runtime& rt, const std::vector<std::string>& segments);
// /api/reports: the last 500 error reports.
Reply ReportsReply(Runtime& rt);
// /api/trend?seconds=N for the screen `s` (nullptr: an empty chart).
Reply TrendReply(Runtime& rt, TrendStore& trend, Screen* s, const std::string& target);
// /api/audit?machine=&variable=&user=&from=&to=&page=&per_page=
Reply AuditReply(Runtime& rt, const std::string& target);

}  // namespace tolvaric::runtime::web
