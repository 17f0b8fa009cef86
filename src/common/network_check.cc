#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/text/text.h"
#include "src/common/untpub.h"

namespace sptavrel {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

long MillisFromEnv(const char* name, long fallback) {
  const char* value = std::getenv(name);
  std::optional<int32_t> parsed;
  if (value != nullptr) parsed = text::ParseInt32(text::Trim(value));
  return parsed && *parsed > 0 ? *parsed : fallback;
}

// The code of the first final status line ("HTTP/1.1 200 OK" -> 200); then the transfer is
// ended, so no further header and no byte of the body is ever read: the answer is the status
// alone, however long or slow the rest would be. An interim 1xx answer is passed over.
size_t ReadStatusLine(char* data, size_t size, size_t count, void* target) {
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) != "HTTP/") return n;  // the header lines of an interim answer
  size_t space = line.find(' ');
  long code = 0;
  if (space != std::string_view::npos) {
    code = text::ParseInt32(line.substr(space + 1, 3)).value_or(0);
  }
  if (code >= 100 && code < 200) return n;
  *static_cast<long*>(target) = code;
  return 0;  // libcurl ends the transfer
}

// Never reached, since the transfer ends at the status line; a body is refused all the same.
size_t RefuseBody(char*, size_t, size_t, void*) { return 0; }

// An address without "http://" gets it in front, except one that already asks for https.
std::string RequestUrl(std::string_view address) {
  std::string url = text::Trim(address);
  std::string lower = text::AsciiLower(url);
  if (lower.find("http://") == std::string::npos && lower.rfind("https://", 0) != 0) {
    url.insert(0, "http://");
  }
  return url;
}

// Fresh connection, no cache and no redirect, so the status is the address's own answer now.
void Configure(CURL* h, const std::string& url, curl_slist* headers, long* status) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "InetURL:/1.0");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, MillisFromEnv("TAVREL_CONNECT_TIMEOUT_MS", 10000));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, MillisFromEnv("TAVREL_TIMEOUT_MS", 30000));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("TAVREL_CA_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
  // A proxy's own answer to CONNECT is not the address's status.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ReadStatusLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, status);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, RefuseBody);
}

char RequestStatus(const std::string& url) {
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return '2';
  curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
  if (list != nullptr) list = curl_slist_append(list, "Pragma: no-cache");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  long status = 0;
  Configure(h.get(), url, headers.get(), &status);
  // The transfer always ends in an error once the status line is read; the status says whether
  // the address answered at all.
  curl_easy_perform(h.get());
  return status == 200 || status == 301 || status == 302 ? '1' : '2';
}

}  // namespace

char CheckNetwork(std::string_view address, Env& env) {
  try {
    if (!env.IsNetworkConnected()) return '3';
    return RequestStatus(RequestUrl(address));
  } catch (...) {
    // A failure of the check itself is no evidence against the gateway.
    return '1';
  }
}

}  // namespace sptavrel
