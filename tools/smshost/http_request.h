// The little of HTTP/1.1 that the metrics and health endpoints need: the head of a GET (or HEAD)
// request, and a whole response with its length. No bodies are taken in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sptavrel::host {

struct HttpRequest {
  std::string Method;      // as sent ("GET", "HEAD", ...)
  std::string Path;        // the target without its query
  bool KeepAlive = false;  // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only when asked
  bool HasBody = false;    // a Content-Length above 0 or a Transfer-Encoding
};

// Where the head that `bytes` begins with ends (past its blank line), or npos while incomplete.
size_t HeadEnd(std::string_view bytes);
// The request of a complete head (up to and with its blank line); nullopt when it is not HTTP/1.x.
std::optional<HttpRequest> ParseRequestHead(std::string_view head);

// "HTTP/1.1 200 OK" and the headers Content-Type, Content-Length and Connection, then `body`
// unless `head_only` (a HEAD request).
std::string RenderResponse(int status, std::string_view content_type, std::string_view body,
                           bool keep_alive, bool head_only = false);

}  // namespace sptavrel::host
