/*
 * Works on text alone and touches no socket. HeadEnd tells when enough bytes are there,
 * ParseRequestHead takes that head apart, and RenderResponse builds the reply. Which methods and
 * paths are served is left to the caller, and a body is only reported, not read.
 */
#include "tools/smshost/http_request.h"

#include "platform/text/text.h"

namespace sptavrel::host {
namespace {

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// The header's name and value of one line ("Name: value"), the name in lower case.
bool SplitHeader(std::string_view line, std::string& name, std::string& value) {
  // The first colon divides the line, so "Host: a:80" gives "host" and "a:80". The value is
  // lowered as well, which lets the parser compare "Close" and "close" alike.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = text::AsciiLower(text::Trim(line.substr(0, colon)));
  value = text::AsciiLower(text::Trim(line.substr(colon + 1)));
  return true;
}

}  // namespace

size_t HeadEnd(std::string_view bytes) {
  size_t end = bytes.find("\r\n\r\n");
  return end == std::string_view::npos ? end : end + 4;
}

std::optional<HttpRequest> ParseRequestHead(std::string_view head) {
  size_t line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  // The target is all that lies between the first and the last space. "GET /x" has a single space,
  // so both searches meet and the request is refused.
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  std::string_view version = first.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  HttpRequest r;
  r.Method = std::string(first.substr(0, sp1));
  std::string_view target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  r.Path = std::string(target.substr(0, target.find_first_of("?#")));
  r.KeepAlive = version == "HTTP/1.1";
  // Needs the complete head that HeadEnd measured, with its first line end there to step over. The
  // empty line, where next equals at, ends the loop.
  for (size_t at = line_end + 2; at < head.size();) {
    size_t next = head.find("\r\n", at);
    if (next == std::string_view::npos || next == at) break;
    std::string name, value;
    if (SplitHeader(head.substr(at, next - at), name, value)) {
      // Compared as a whole value: HTTP/1.0 turns to keep-alive only on exactly "keep-alive",
      // HTTP/1.1 turns away only on exactly "close".
      if (name == "connection")
        r.KeepAlive = value == "keep-alive" || (r.KeepAlive && value != "close");
      if (name == "transfer-encoding") r.HasBody = true;
      if (name == "content-length" && value != "0") r.HasBody = true;
    }
    at = next + 2;
  }
  return r;
}

std::string RenderResponse(int status, std::string_view content_type, std::string_view body,
                           bool keep_alive, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  // Counts the full body even with head_only, since the reply to HEAD carries the length that GET
  // would have.
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head_only) out.append(body);
  return out;
}

}  // namespace sptavrel::host
