#pragma once
// The network face of the screens: HTTP and WebSocket (Boost.Beast over Asio) on one network thread,
// plain on a loopback address or TLS (OpenSSL) on any address.
//
// The network thread never calls into the control or the runtime: every WebSocket message, every open
// and close of a screen and every request that needs the runtime's data is pushed to the user-interface
// thread's inbox; that thread answers through Send, Close and the reply functions, which post back to
// the network thread. Limits: WebSocket messages of at most 4 KiB, at most 40 messages a second per
// screen (more are answered with an error and dropped), at most 256 messages or 4 MiB waiting to be
// written to one screen (a screen that falls that far behind is closed), HTTP requests of at most 8 KiB of
// headers and 4 KiB of body, 30 s for a request to arrive, 64 HTTP connections and 16 from one address (a
// new one takes the place of one that waits for a request: ConnectionTable.h), no-delay sockets. The rules
// of logins, sessions, TLS and the content security policy are in docs/screen.md.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "runtime/Texts.h"
#include "runtime/core/Inbox.h"
#include "runtime/web/Users.h"

namespace tolvaric::runtime::web {

inline constexpr unsigned short kDefaultPort = 8480;

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = kDefaultPort;    // 0: a free port (tests)
  std::string assets;                    // folder of the screen's HTML, CSS and JavaScript
  std::string chart_js;                  // the charting library served as /vendor/chart.js ("" : 404)
  std::string certificate, private_key;  // PEM files; both given: TLS
  std::string users_file;
  int max_screens = 8;
  bool login_required = false;  // every page, picture, API call and screen needs a logged-in session
  int default_level = 0;        // level of a screen without a login (loopback only)
  std::chrono::milliseconds session_lifetime = std::chrono::hours(12);  // a login's session, then it ends
  // The server's own login page speaks the language a new screen starts in (`language`), or the one a
  // `lang` parameter names when the project or the built-in texts have it; its texts are the screen
  // texts of the project (`texts`, a copy read only by the network thread) or the built-in ones.
  Texts texts;
  std::string language = "en";
};

// An HTTP answer prepared by the user-interface thread.
struct Reply {
  Reply() = default;
  Reply(int status_code, std::string type, std::string text)
      : status(status_code), content_type(std::move(type)), body(std::move(text)) {}
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Validators of a file's version ("" when there are none): a request naming its ETag in If-None-Match
  // is answered 304 without a body.
  std::string etag;
  std::string last_modified;
  std::string content_encoding;  // "gzip" for a body sent compressed
};

// What the user-interface thread is asked for over HTTP, and what it does when a login changes a screen.
struct ServerCallbacks {
  // /pictures/<segments>: the picture through the project's file-name service.
  // `gzip`: the browser takes a compressed body.
  std::function<Reply(const std::vector<std::string>& segments, bool gzip)> picture;
  // /api/trend, /api/reports, /api/audit with the request target (query included) and the screen it
  // names, which the server has checked to be the caller's own.
  std::function<Reply(const std::string& target, uint64_t screen)> api;
  // A screen whose user changed: a login from its browser, the logout or expiry of its session.
  std::function<void(uint64_t screen, const Visitor& visitor)> visitor_changed;
  // A login refused for a wrong user or password (`screen` the screen named in the form, 0 when none).
  std::function<void(uint64_t screen, const std::string& user)> login_refused;
};

class WebServer {
 public:
  // Binds the listen address; throws std::runtime_error with a clear message (address in use, bad
  // certificate, a non-loopback address without TLS).
  WebServer(ServerOptions options, Inbox& inbox, ServerCallbacks callbacks);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void Start();  // starts the network thread
  void Stop();   // closes every connection and joins the thread

  // "http://127.0.0.1:8480" with the port actually bound.
  std::string BaseUrl() const;
  // A new one-time login link (valid once, for the level-5 setup session "setup").
  std::string OneTimeLink();

  // The users file read again (SIGHUP): a session of a user no longer in it ends as a logout would, one
  // whose level changed has the new level on its screens. The one-time link's session "setup" stays.
  void UsersChanged(std::vector<User> users);

  // From the user-interface thread: a text frame to a screen, or its end.
  void Send(uint64_t screen, std::string text);
  void Close(uint64_t screen);
  size_t OpenScreens() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvaric::runtime::web
