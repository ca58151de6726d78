#pragma once
// The rules the screen server applies to what a browser sends before anything else looks at it: request
// paths, the origin of a WebSocket handshake, the Host of a loopback server, cookies. Pure functions, so
// that each rule is tested on its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvaric::runtime::web {

// The segments of a request path below a prefix ("/pictures/Standard/OK.wmf" with prefix "/pictures/"
// gives {"Standard","OK.wmf"}), each percent-decoded. The query ("?...") is cut off first. nullopt when the
// path does not start with the prefix, has an empty, "." or ".." segment (also when encoded), a malformed
// or NUL escape, a backslash, a colon or a control character in a segment, or more than 16 segments.
std::optional<std::vector<std::string>> PathSegments(std::string_view target, std::string_view prefix);

// The value of one query parameter ("seconds" of "/api/trend?seconds=60"), percent-decoded; nullopt when
// absent or malformed.
std::optional<std::string> QueryValue(std::string_view target, std::string_view name);

// The origin the server serves to a request: "http://" or "https://" followed by the Host header.
std::string ServedOrigin(std::string_view host, bool tls);

// True when the Origin header of a handshake equals the served origin exactly (scheme, host and port as
// the browser sent them in Host; letter case of scheme and host ignored). A missing Origin is refused.
bool OriginAllowed(std::string_view origin, std::string_view host, bool tls);

// On a loopback listener only these Host headers are served: "localhost", "127.0.0.1" (any 127.x.y.z) and
// "[::1]", each with the listener's port or none. A page from another site that resolves its own name to
// the loopback address (DNS rebinding) therefore never reaches the screen.
bool LoopbackHostAllowed(std::string_view host, unsigned short port);

// True when the address text is a loopback address (127.0.0.0/8, ::1) or "localhost".
bool IsLoopbackAddress(std::string_view address);

// The value of the cookie `name` in a Cookie header; "" when absent.
std::string CookieValue(std::string_view cookie_header, std::string_view name);

// The fields of an application/x-www-form-urlencoded body ('+' is a blank); nullopt when malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> FormFields(std::string_view body);

// Content type of a served file by its extension (lower case compared); "application/octet-stream" for
// unknown ones.
std::string ContentType(std::string_view file_name);

// True when an Accept-Encoding header takes gzip (a "gzip" coding whose q is not 0).
bool AcceptsGzip(std::string_view accept_encoding);

// True when an If-None-Match header names `etag` (one of its comma-separated tags, a weak "W/" one
// compared weakly) or is "*".
bool EtagMatches(std::string_view if_none_match, std::string_view etag);

// Percent-encodes one path segment (everything but unreserved characters).
std::string EncodeSegment(std::string_view segment);

}  // namespace tolvaric::runtime::web
