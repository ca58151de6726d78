/*
 * Starts and stops the network thread and hands it work from other threads. The constructor sets
 * up TLS and binds, Start runs the io_context, and Stop ends it. Send and Close never touch the
 * screens map themselves: they post to the io_context, whose single thread owns it.
 */
#include "runtime/web/WebServer.h"

#include "runtime/web/ServerCore.h"

namespace tolvaric::runtime::web {

WebServer::WebServer(ServerOptions options, Inbox& inbox, ServerCallbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(options), inbox, std::move(callbacks))) {
  // A positive result means already initialised, so only a negative one is a failure.
  if (sodium_init() < 0) throw std::runtime_error("the random number source cannot be initialised");
  Impl& s = *impl_;
  // One path alone turns TLS on, so an incomplete pair does not lead to a plain server.
  s.tls_on = !s.options.certificate.empty() || !s.options.private_key.empty();
  if (s.tls_on) ConfigureTls(s.tls, s.options);
  s.Listen();
}

WebServer::~WebServer() {
  Stop();
}

void WebServer::Start() {
  Impl& s = *impl_;
  // Gives the io_context work before run, which would otherwise return at once.
  s.Accept();
  s.thread = std::thread([&s] { s.ioc.run(); });
}

void WebServer::Stop() {
  Impl& s = *impl_;
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (!s.thread.joinable()) return;
  net::post(s.ioc, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    for (auto& [id, entry] : s.screens)
      if (auto socket = entry.socket.lock()) socket->Shut();
  });
  // Give the closing handshakes a moment, then stop whatever is left.
  auto until = Clock::now() + std::chrono::milliseconds(500);
  while (s.open_screens.load() > 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  s.ioc.stop();
  s.thread.join();
  s.login_pool.join();
}

std::string WebServer::BaseUrl() const {
  const Impl& s = *impl_;
  std::string host = s.options.address;
  // An IPv6 address needs brackets before the port: "::1" becomes "[::1]".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(s.tls_on ? "https://" : "http://") + host + ":" + std::to_string(s.port);
}

std::string WebServer::OneTimeLink() {
  Impl& s = *impl_;
  std::string token = RandomToken();
  std::lock_guard<std::mutex> lock(s.one_time_mutex);
  s.one_time[token] = Clock::now() + kOneTimeLifetime;
  return BaseUrl() + "/login?token=" + token;
}

void WebServer::Send(uint64_t screen, std::string text) {
  Impl& s = *impl_;
  auto shared = std::make_shared<const std::string>(std::move(text));
  net::post(s.ioc, [&s, screen, shared] {
    auto it = s.screens.find(screen);
    // The screen may have gone between the post and its run; the text is then dropped.
    if (it == s.screens.end()) return;
    if (auto socket = it->second.socket.lock()) socket->Queue(shared);
  });
}

void WebServer::Close(uint64_t screen) {
  Impl& s = *impl_;
  // Takes the same way as Send, so texts sent earlier from the same thread are queued before the
  // socket is shut.
  net::post(s.ioc, [&s, screen] {
    auto it = s.screens.find(screen);
    if (it == s.screens.end()) return;
    if (auto socket = it->second.socket.lock()) socket->Shut();
  });
}

size_t WebServer::OpenScreens() const {
  return impl_->open_screens.load();
}

}  // namespace tolvaric::runtime::web
