// Login and logout over HTTP: the users file checked off the network thread, failed logins from one
// address delayed, browser sessions by cookie.
#include <algorithm>
#include <iostream>

#include "runtime/web/ServerCore.h"
#include "runtime/web/Users.h"

namespace tolvaric::runtime::web {

std::string RandomToken() {
  unsigned char bytes[24];
  randombytes_buf(bytes, sizeof bytes);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

namespace {

std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

constexpr const char* kLoginStyle =
    "body{font:18px sans-serif;background:#2b3340;color:#eee;display:flex;justify-content:center;"
    "align-items:center;height:100vh;margin:0}form{background:#3a4556;padding:2em;border-radius:6px}"
    "input{display:block;font-size:20px;margin:.4em 0 1em;padding:.4em;width:16em}"
    "button{font-size:20px;padding:.5em 2em}.p{color:#ffb0a0}";

// The form carries its language, so that its answer (a refusal) speaks it too.
std::string LoginPage(const Texts& texts, const std::string& language, std::string_view problem) {
  auto text = [&](std::string_view name) { return HtmlEscape(ScreenText(texts, language, name)); };
  return std::string("<!doctype html><html lang=\"") + HtmlEscape(language) +
         "\"><head><meta charset=\"utf-8\"><title>" + text("login_title") +
         "</title><meta name=\"viewport\" content=\"width=device-width\"><style>" + kLoginStyle +
         "</style></head><body>"
         "<form method=\"post\" action=\"/login\"><h2>" +
         text("login_title") + "</h2>" + (problem.empty() ? "" : "<p class=\"p\">" + text(problem) + "</p>") +
         "<input type=\"hidden\" name=\"lang\" value=\"" + HtmlEscape(language) + "\"><label>" +
         text("user") + "<input name=\"user\" autocomplete=\"username\" autofocus></label><label>" +
         text("password") +
         "<input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label><button>" +
         text("login") + "</button></form></body></html>";
}

const std::string& ContentSecurityPolicy() {
  static const std::string policy = [] {
    unsigned char digest[crypto_hash_sha256_BYTES];
    std::string_view style(kLoginStyle);
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(style.data()), style.size());
    char base64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("default-src 'none'; script-src 'self'; style-src 'self' 'sha256-") + base64 +
           "'; img-src 'self' data:; connect-src 'self'; font-src 'self'; base-uri 'none'; form-action "
           "'self'; "
           "frame-ancestors 'none'";
  }();
  return policy;
}

std::string WebServer::Impl::NewSession(const std::string& user, int level) {
  // Expired sessions go when a new one comes (their screens were revisited when they expired).
  for (auto it = sessions.begin(); it != sessions.end();)
    it = Clock::now() > it->second.expires ? sessions.erase(it) : std::next(it);
  if (sessions.size() >= kMaxSessions) {
    auto first = std::min_element(sessions.begin(), sessions.end(), [](const auto& a, const auto& b) {
      return a.second.expires < b.second.expires;
    });
    EndSession(std::string(first->first));
  }
  std::string token = RandomToken();
  sessions[token] = Session{user, level, Clock::now() + options.session_lifetime};
  auto expiry = std::make_shared<net::steady_timer>(ioc, options.session_lifetime);
  expiry->async_wait([this, token, expiry](beast::error_code ec) {
    if (!ec) EndSession(token);
  });
  return token;
}

void WebServer::Impl::EndSession(const std::string& token) {
  if (token.empty()) return;
  sessions.erase(token);
  for (auto& [id, entry] : screens) {
    if (entry.token != token) continue;
    entry.token.clear();
    if (options.login_required) {
      if (auto s = entry.socket.lock()) s->Shut();
    } else {
      callbacks.visitor_changed(id, Visitor{"", options.default_level});
    }
  }
}

void WebServer::Impl::Login(Request req, const std::string& peer, Respond respond) {
  auto fields = FormFields(req.body());
  std::string user, password, asked_language;
  uint64_t screen = 0;
  if (fields)
    for (auto& [key, value] : *fields) {
      if (key == "user") user = value;
      if (key == "lang") asked_language = value;
      if (key == "password") password = std::move(value);
      if (key == "screen") {
        try {
          screen = std::stoull(value);
        } catch (const std::exception&) {
        }
      }
    }
  bool json = WantsJson(req);
  std::string language = LoginLanguage(asked_language);
  if (!fields || user.empty() || password.empty()) {
    return respond(json ? Make(req, http::status::bad_request, "application/json",
                               R"({"ok":false,"error":"user and password are needed"})")
                        : LoginAnswer(req, http::status::bad_request, language, "login_needed"));
  }
  // One login at a time from one address: while its check runs or its failure's answer waits, another
  // attempt from that address is refused at once and costs nothing. Passwords are checked one by one (the
  // hash is slow on purpose), at most four waiting; the waits of failed logins hold none of these places.
  // An address beyond the table (every remembered one has a login under way) is checked untracked: it
  // gets the first delay and is never refused for the others' failures.
  LoginFailures::Entry* f = failures.Of(peer, Clock::now());
  if (f && f->busy)
    return respond(json ? Text(req, http::status::too_many_requests,
                               "a login from this address is under way; try again when it is answered")
                        : LoginAnswer(req, http::status::too_many_requests, language, "login_too_many"));
  if (logins_running >= kMaxLoginsChecked)
    return respond(json ? Text(req, http::status::service_unavailable, "too many logins at once; try again")
                        : LoginAnswer(req, http::status::service_unavailable, language, "login_too_many"));
  bool tracked = f != nullptr;
  if (f) f->busy = true;
  std::string old_token = TokenOf(req);
  std::string browser = BrowserOf(req);
  // A refused login is recorded on the screen named only when that screen is the caller's.
  if (auto it = screens.find(screen); it == screens.end() || !Owns(req, it->second)) screen = 0;
  ++logins_running;
  std::string users_file = options.users_file;
  net::post(login_pool, [this, req = std::move(req), peer, user, password = std::move(password), json, screen,
                         old_token, browser, users_file, tracked, language, respond]() mutable {
    std::optional<User> found;
    std::string problem;
    bool known = false;
    try {
      UsersFile users(users_file);
      for (const User& u : users.Load()) known = known || u.name == user;
      found = users.Verify(user, password);
    } catch (const UsersError& e) {
      problem = e.what();
    }
    sodium_memzero(password.data(), password.size());
    net::post(ioc, [this, req = std::move(req), peer, user, found, problem, known, json, screen, old_token,
                    browser, tracked, language, respond]() mutable {
      --logins_running;
      if (!found) {
        // A failed login is answered after 1 s, the next one in a row from that address after 2 s, then
        // 4 s ... at most 30 s. The answer waits on a timer of the network thread, so that a stop never
        // waits for it.
        int count = 1;
        if (auto* entry = failures.Find(peer); tracked && entry) {
          count = ++entry->count;
          entry->last = Clock::now();
        }
        auto delay = std::chrono::milliseconds(std::min(30000, 1000 << std::min(count - 1, 5)));
        if (!problem.empty()) std::cerr << "tolvaric-runtime: users file: " << problem << "\n";
        // A name that is no user may be a password typed into the wrong field: it is not logged.
        if (known)
          std::cerr << "tolvaric-runtime: failed login for user '" << user << "' from " << peer << "\n";
        else
          std::cerr << "tolvaric-runtime: failed login for an unknown user name from " << peer << "\n";
        if (callbacks.login_refused)
          callbacks.login_refused(screen, known ? user : std::string("(unknown user)"));
        auto timer = std::make_shared<net::steady_timer>(ioc, delay);
        timer->async_wait(
            [this, timer, req = std::move(req), peer, json, tracked, language, respond](beast::error_code) {
              if (auto* entry = failures.Find(peer); tracked && entry) entry->busy = false;
              respond(json ? Make(req, http::status::unauthorized, "application/json",
                                  R"({"ok":false,"error":"user or password wrong"})")
                           : LoginAnswer(req, http::status::unauthorized, language, "login_failed"));
            });
        return;
      }
      failures.Forget(peer);
      if (!old_token.empty()) sessions.erase(old_token);  // a new token at each login
      std::string token = NewSession(found->name, found->level);
      // Every screen of the browser's session moves to the new one, and so does every screen this
      // browser opened without a session; each is created anew with the user's level.
      for (auto& [id, entry] : screens) {
        bool of_session = !old_token.empty() && entry.token == old_token;
        bool of_browser = entry.token.empty() && !browser.empty() && entry.browser == browser;
        if (!of_session && !of_browser) continue;
        entry.token = token;
        callbacks.visitor_changed(id, Visitor{found->name, found->level});
      }
      std::cerr << "tolvaric-runtime: user '" << found->name << "' logged in from " << peer << "\n";
      Response res = json ? Make(req, http::status::ok, "application/json",
                                 "{\"ok\":true,\"user\":\"" + found->name +
                                     "\",\"level\":" + std::to_string(found->level) + "}")
                          : Redirect(req, "/");
      res.set(http::field::set_cookie, CookieHeader(token, false));
      respond(std::move(res));
    });
  });
}

void WebServer::Impl::Logout(Request req, Respond respond) {
  EndSession(TokenOf(req));  // every screen of the session, whichever one the form names
  Response res =
      WantsJson(req) ? Make(req, http::status::ok, "application/json", R"({"ok":true})") : Redirect(req, "/");
  res.set(http::field::set_cookie, CookieHeader("", true));
  respond(std::move(res));
}

void WebServer::UsersChanged(std::vector<User> users) {
  Impl& s = *impl_;
  net::post(s.ioc, [&s, users = std::move(users)] {
    for (auto it = s.sessions.begin(); it != s.sessions.end();) {
      Session& session = it->second;
      auto user =
          std::find_if(users.begin(), users.end(), [&](const User& u) { return u.name == session.user; });
      bool gone = user == users.end();
      if (session.user == "setup" || (!gone && user->level == session.level)) {
        ++it;
        continue;
      }
      if (!gone) session.level = user->level;
      for (auto& [id, entry] : s.screens) {
        if (entry.token != it->first) continue;
        if (!gone) {
          s.callbacks.visitor_changed(id, Visitor{session.user, session.level});
        } else if (s.options.login_required) {
          entry.token.clear();
          if (auto socket = entry.socket.lock()) socket->Shut();
        } else {
          entry.token.clear();
          s.callbacks.visitor_changed(id, Visitor{"", s.options.default_level});
        }
      }
      if (gone)
        std::cerr << "tolvaric-runtime: user '" << session.user << "' is no longer a user: logged out\n";
      it = gone ? s.sessions.erase(it) : std::next(it);
    }
  });
}

}  // namespace tolvaric::runtime::web
