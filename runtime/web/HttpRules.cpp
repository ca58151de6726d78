/*
 * Splits, decodes and compares the texts a browser sends, without any state of its own. Paths,
 * queries and forms are cut at their separators first and percent-decoded afterwards, so an
 * encoded separator stays data and cannot change the structure. Malformed input gives nullopt,
 * false or an empty string, so callers have a single refusal to handle. The header parsers work on
 * views into the caller's text and copy only what they return or change to lower case.
 */
#include "runtime/web/HttpRules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tolvaric::runtime::web {
namespace {

// Returns -1 for anything else, so a caller must test the result before calculating with it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_blank` for form bodies. nullopt for a malformed escape or an encoded NUL.
std::optional<std::string> Decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be there: in "a%4" the '%' is at 1 and 1 + 2 reaches the size 3, so it is
      // malformed, while "a%41" has size 4 and passes.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Values above 127 are kept as raw bytes, which is
      // how UTF-8 names come through.
      char decoded = static_cast<char>(hi * 16 + lo);
      // C file functions end a name at NUL, so "a%00.gif" would be checked as one name and opened
      // as "a".
      if (decoded == '\0') return std::nullopt;
      out.push_back(decoded);
      // With the loop's own step this passes the whole escape. The result is not decoded again:
      // "%252e" becomes "%2e", not a dot.
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 can be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view PathOf(std::string_view target) {
  size_t q = target.find_first_of("?#");
  return q == std::string_view::npos ? target : target.substr(0, q);
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

}  // namespace

std::optional<std::vector<std::string>> PathSegments(std::string_view target, std::string_view prefix) {
  std::string_view path = PathOf(target);
  // substr shortens to what is there, so a path shorter than the prefix just compares unequal.
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  path.remove_prefix(prefix.size());
  std::vector<std::string> segments;
  size_t start = 0;
  // The "<=" lets a trailing slash produce a last, empty segment, which is refused: "a/" leaves
  // start at 2, equal to the size. A bare prefix fails the same way.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view raw =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    auto segment = Decode(raw, false);
    // Tested after decoding, so "%2e%2e" is caught as "..".
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    // As unsigned char, UTF-8 bytes such as 0xC3 are not below 0x20. A slash found here can only
    // come from "%2f", as the plain ones were split off.
    for (unsigned char c : *segment)
      if (c < 0x20 || c == 0x7f || c == '\\' || c == '/' || c == ':') return std::nullopt;
    segments.push_back(std::move(*segment));
    if (segments.size() > 16) return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

std::optional<std::string> QueryValue(std::string_view target, std::string_view name) {
  size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  // The whole query is decoded first, so one malformed field hides the others too. Of repeated
  // names the first wins: "?a=1&a=2" gives "1" for "a".
  auto fields = FormFields(target.substr(q + 1));
  if (!fields) return std::nullopt;
  for (const auto& [key, value] : *fields)
    if (key == name) return value;
  return std::nullopt;
}

std::string ServedOrigin(std::string_view host, bool tls) {
  return (tls ? "https://" : "http://") + Lower(host);
}

bool OriginAllowed(std::string_view origin, std::string_view host, bool tls) {
  if (origin.empty() || host.empty()) return false;
  // Browsers leave a default port out of both Origin and Host, so no port has to be added before
  // comparing.
  return Lower(origin) == ServedOrigin(host, tls);
}

bool IsLoopbackAddress(std::string_view address) {
  std::string a = Lower(address);
  if (a == "localhost" || a == "::1" || a == "[::1]") return true;
  if (a.rfind("127.", 0) != 0) return false;
  // 127.x.y.z with three more numbers of at most three digits.
  int parts = 1;
  std::string_view rest = std::string_view(a).substr(4);
  size_t start = 0;
  while (true) {
    size_t dot = rest.find('.', start);
    std::string_view n =
        rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The order protects stoi: it sees one to three digits only and so can neither throw nor
    // overflow. A trailing dot leaves an empty number, which AllDigits refuses.
    if (!AllDigits(n) || n.size() > 3 || std::stoi(std::string(n)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool LoopbackHostAllowed(std::string_view host, unsigned short port) {
  std::string h = Lower(host);
  std::string name = h;
  // An IPv6 address has colons of its own, so the port is looked for only after the closing
  // bracket.
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos) return false;
    name = h.substr(0, close + 1);
    std::string rest = h.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.substr(1) != std::to_string(port))) return false;
  } else if (size_t colon = h.find(':'); colon != std::string::npos) {
    // The first colon splits, so a bare "::1" gives an empty name and the port text ":1", which is
    // refused below. Ports are compared as text: "08480" or an empty port does not equal "8480".
    name = h.substr(0, colon);
    if (h.substr(colon + 1) != std::to_string(port)) return false;
  }
  return name == "[::1]" || (name != "::1" && IsLoopbackAddress(name));
}

std::string CookieValue(std::string_view header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    std::string_view pair =
        header.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // The whole name must match and the first match wins. The value is returned as sent, without
    // decoding, and may contain further '=' signs.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return "";
}

std::optional<std::vector<std::pair<std::string, std::string>>> FormFields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> fields;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('&', pos);
    std::string_view pair =
        body.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // Empty pieces, as in "a=1&&b=2", are skipped and are not an error; an empty body gives an
    // empty list. Order and repeated names are kept.
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      auto key = Decode(pair.substr(0, eq), true);
      // A field without '=' has an empty value. The test is needed because npos + 1 wraps to 0,
      // which would make the whole piece its own value.
      auto value = Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      if (!key || !value) return std::nullopt;
      fields.emplace_back(std::move(*key), std::move(*value));
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return fields;
}

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The comma-separated items of a header, trimmed.
std::vector<std::string_view> Items(std::string_view header) {
  // The items point into `header`, so its text must outlive them.
  std::vector<std::string_view> out;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view item = TrimBlanks(header.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

bool AcceptsGzip(std::string_view accept_encoding) {
  // An explicit "gzip" decides; otherwise "*" does.
  std::optional<bool> gzip, any;
  for (std::string_view item : Items(accept_encoding)) {
    size_t semi = item.find(';');
    std::string coding = Lower(TrimBlanks(item.substr(0, semi)));
    // Compared whole, so "x-gzip" does not count as gzip.
    if (coding != "gzip" && coding != "*") continue;
    bool taken = true;
    if (semi != std::string_view::npos) {
      std::string params = Lower(item.substr(semi + 1));
      size_t q = params.find("q=");
      // strtod returns 0 when no number follows, so "q=" refuses the coding just as "q=0" does.
      if (q != std::string::npos) taken = std::strtod(params.c_str() + q + 2, nullptr) > 0;
    }
    (coding == "gzip" ? gzip : any) = taken;
  }
  // For "gzip;q=0, *" the explicit refusal wins over the accepted "*". With neither named the
  // answer is false.
  return gzip ? *gzip : any.value_or(false);
}

bool EtagMatches(std::string_view if_none_match, std::string_view etag) {
  // Only the weak mark is removed. The quotes belong to the tag, so an unquoted one does not
  // match.
  auto opaque = [](std::string_view tag) { return tag.rfind("W/", 0) == 0 ? tag.substr(2) : tag; };
  for (std::string_view item : Items(if_none_match))
    if (item == "*" || opaque(item) == opaque(etag)) return true;
  return false;
}

std::string ContentType(std::string_view file_name) {
  // The last dot counts: "a.tar.gz" is looked up as "gz" and, not being listed, gets the general
  // type.
  size_t dot = file_name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : Lower(file_name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {{"html", "text/html; charset=utf-8"},
                                                               {"js", "text/javascript; charset=utf-8"},
                                                               {"mjs", "text/javascript; charset=utf-8"},
                                                               {"css", "text/css; charset=utf-8"},
                                                               {"json", "application/json"},
                                                               {"svg", "image/svg+xml"},
                                                               {"png", "image/png"},
                                                               {"gif", "image/gif"},
                                                               {"jpg", "image/jpeg"},
                                                               {"jpeg", "image/jpeg"},
                                                               {"bmp", "image/bmp"},
                                                               {"ico", "image/x-icon"},
                                                               {"woff2", "font/woff2"},
                                                               {"txt", "text/plain; charset=utf-8"}};
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::string EncodeSegment(std::string_view segment) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    // Works byte by byte: 0xC3 gives the digits 12 and 3, so "%C3". PathSegments decodes it back,
    // but refuses a segment with an encoded slash.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace tolvaric::runtime::web
