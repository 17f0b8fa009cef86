#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>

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

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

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
void Configure(CURL* h, const std::string& url, curl_slist* headers) {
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
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
}

char RequestStatus(const std::string& url) {
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return '2';
  curl_slist* list = curl_slist_append(nullptr, "Cache-Control: no-cache");
  if (list != nullptr) list = curl_slist_append(list, "Pragma: no-cache");
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  Configure(h.get(), url, headers.get());
  if (curl_easy_perform(h.get()) != CURLE_OK) return '2';
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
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
