// The HTTP routes: the screen's page and assets, the charting library, pictures and the APIs (answered
// by the user-interface thread), the one-time login link.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

namespace {

// Leaves `out` untouched on failure. An empty file is a success with an empty body.
bool ReadFile(const std::string& path, std::string* out) {
  std::error_code ec;
  // With an error code the check returns false instead of throwing, and a directory is refused
  // before a stream is opened on it.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

}  // namespace

// Answers through `respond`, either before returning or later from work queued in `inbox`. The
// order of the checks matters: the host comes first, then the method, then the routes that need no
// login, and the login check stands before pictures and APIs.
void WebServer::Impl::Handle(Request req, const std::string& peer, Respond respond) {
  if (!HostAllowed(req)) return respond(Text(req, http::status::forbidden, "host not served"));
  std::string target(Sv(req.target()));
  std::string path = target.substr(0, target.find_first_of("?#"));
  const Session* session = SessionOf(req);
  bool allowed = session || !options.login_required;
  // HEAD takes the same routes as GET; HttpSession::Send drops the body afterwards.
  bool get = req.method() == http::verb::get || req.method() == http::verb::head;

  if (req.method() == http::verb::post) {
    // A form of another site must not log in or out: the Origin, when sent, is ours.
    std::string_view origin = Sv(req[http::field::origin]);
    // OriginAllowed refuses an empty Origin, so the emptiness test is what lets a form post
    // without that header through.
    if (!origin.empty() && !OriginAllowed(origin, Sv(req[http::field::host]), tls_on))
      return respond(Text(req, http::status::forbidden, "origin refused"));
    if (path == "/login") return Login(std::move(req), peer, std::move(respond));
    if (path == "/logout") return Logout(std::move(req), std::move(respond));
    return respond(Text(req, http::status::method_not_allowed, "method not allowed"));
  }
  if (!get) return respond(Text(req, http::status::method_not_allowed, "method not allowed"));

  if (path == "/login") {
    if (auto token = QueryValue(target, "token")) {
      bool valid = false;
      {
        // Lookup and erase share one lock, so of two requests with the same token only one can
        // find it. An expired token is erased as well, and the answer is built after the lock is
        // released.
        std::lock_guard<std::mutex> lock(one_time_mutex);
        auto it = one_time.find(*token);
        if (it != one_time.end()) {
          valid = Clock::now() <= it->second;
          one_time.erase(it);  // valid once
        }
      }
      if (!valid)
        return respond(LoginAnswer(req, http::status::unauthorized,
                                   LoginLanguage(QueryValue(target, "lang").value_or("")),
                                   "login_link_invalid"));
      Response res = Redirect(req, "/");
      res.set(http::field::set_cookie, CookieHeader(NewSession("setup", 5), false));
      return respond(std::move(res));
    }
    return respond(
        LoginAnswer(req, http::status::ok, LoginLanguage(QueryValue(target, "lang").value_or(""))));
  }
  if (path == "/" || path == "/index.html") {
    // A page load is sent to the login form, whereas pictures and APIs further down answer 401.
    if (!allowed) return respond(Redirect(req, "/login"));
    std::string body;
    if (!ReadFile(options.assets + "/index.html", &body))
      return respond(Text(req, http::status::not_found, "the screen's assets are missing"));
    Response res = Make(req, http::status::ok, "text/html; charset=utf-8", std::move(body));
    // Set only when the browser has no such cookie yet, so a reload keeps the value that Upgrade
    // stored with its open screens.
    if (BrowserOf(req).empty()) res.set(http::field::set_cookie, BrowserCookieHeader(RandomToken()));
    return respond(std::move(res));
  }
  if (path.rfind("/assets/", 0) == 0) {
    // Gets the whole target, since PathSegments cuts the query itself: "/assets/css/app.css?v=2"
    // gives {"css", "app.css"}.
    auto segments = PathSegments(target, "/assets/");
    if (!segments) return respond(Text(req, http::status::not_found, "not found"));
    std::string file = options.assets;
    for (const std::string& s : *segments) {
      // Reading s[0] is valid because PathSegments never returns an empty segment. Hidden files
      // and folders are refused at any depth.
      if (s[0] == '.') return respond(Text(req, http::status::not_found, "not found"));
      file += "/" + s;
    }
    // Only regular files inside the assets folder: a symbolic link out of it is not followed.
    std::error_code ec;
    // Both paths are resolved before they are compared. If this call fails, `real` is empty and
    // the prefix test refuses it, even when the next call clears `ec`.
    auto real = std::filesystem::weakly_canonical(file, ec);
    auto root = std::filesystem::weakly_canonical(options.assets, ec);
    std::string body;
    // The added "/" ends the folder name: without it "/srv/assets-old/x" would count as inside
    // "/srv/assets".
    if (ec || real.string().rfind(root.string() + "/", 0) != 0 || !ReadFile(real.string(), &body))
      return respond(Text(req, http::status::not_found, "not found"));
    Response res = Make(req, http::status::ok, ContentType(segments->back()), std::move(body));
    res.set(http::field::cache_control, "no-cache");
    return respond(std::move(res));
  }
  if (path == "/vendor/chart.js") {
    std::string body;
    // This path comes from the options and not from the request, so it needs no segment checks.
    if (options.chart_js.empty() || !ReadFile(options.chart_js, &body))
      return respond(Text(req, http::status::not_found, "the charting library is not installed"));
    Response res = Make(req, http::status::ok, "text/javascript; charset=utf-8", std::move(body));
    res.set(http::field::cache_control, "max-age=86400");
    return respond(std::move(res));
  }
  // Answered before the login check, so a browser that asks for the icon by itself gets 404 and
  // not 401.
  if (path == "/favicon.ico") return respond(Text(req, http::status::not_found, "not found"));
  if (!allowed) return respond(Text(req, http::status::unauthorized, "login required"));

  if (path.rfind("/pictures/", 0) == 0) {
    auto segments = PathSegments(target, "/pictures/");
    if (!segments) return respond(Text(req, http::status::not_found, "not found"));
    std::string type_hint = segments->back();
    // Read here, because the capture below moves `req` away.
    bool gzip = AcceptsGzip(std::string(req[http::field::accept_encoding]));
    // The work owns the request, the segments and a copy of `respond`, since this function has
    // returned by the time it may run.
    inbox.Push(InboxItem::Work([this, req = std::move(req), segments = *segments, respond, gzip]() {
      Reply r = callbacks.picture(segments, gzip);
      // A browser that holds this version already gets 304 (its copy stays good), without the body.
      bool fresh = r.status == 200 && !r.etag.empty() &&
                   EtagMatches(std::string(req[http::field::if_none_match]), r.etag);
      Response res = fresh
                         ? Make(req, http::status::not_modified, r.content_type, "")
                         : Make(req, static_cast<http::status>(r.status), r.content_type, std::move(r.body));
      res.set(http::field::cache_control, "max-age=300");
      if (!r.etag.empty()) res.set(http::field::etag, r.etag);
      if (!r.last_modified.empty()) res.set(http::field::last_modified, r.last_modified);
      // A 304 has no body whose encoding could be named.
      if (!r.content_encoding.empty() && !fresh) res.set(http::field::content_encoding, r.content_encoding);
      // The picture was asked for with or without gzip, so a cache must keep the two apart.
      if (!r.etag.empty()) res.set(http::field::vary, "Accept-Encoding");
      respond(std::move(res));
    }));
    return;
  }
  if (path.rfind("/api/", 0) == 0) {
    // Every API call names its screen, one of the caller's own; a screen of another browser stays hidden.
    auto named = QueryValue(target, "screen");
    if (!named) return respond(Text(req, http::status::bad_request, "screen is needed"));
    uint64_t screen = 0;
    // stoull throws invalid_argument when no number starts the text and out_of_range when it
    // exceeds 64 bits; both end in the 400 below.
    try {
      screen = std::stoull(*named);
    } catch (const std::exception&) {
      return respond(Text(req, http::status::bad_request, "screen must be a number"));
    }
    // Looked up before the work is queued, and only the number goes along, so the work holds no
    // reference into `screens`. An unknown id and a foreign one get the same 404.
    auto it = screens.find(screen);
    if (it == screens.end() || !Owns(req, it->second))
      return respond(Text(req, http::status::not_found, "no such screen"));
    inbox.Push(InboxItem::Work([this, req = std::move(req), target, screen, respond]() {
      Reply r = callbacks.api(target, screen);
      respond(Make(req, static_cast<http::status>(r.status), r.content_type, std::move(r.body)));
    }));
    return;
  }
  respond(Text(req, http::status::not_found, "not found"));
}

}  // namespace tolvaric::runtime::web
