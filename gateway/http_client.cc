#include "gateway/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/text/text.h"
#include "platform/text/url_mask.h"

namespace tavrel {
namespace {

// Error texts reach the log, `check` and message boxes: an address's password never does.
std::string Shown(const std::string& url) { return sptavrel::text::MaskUrlCredentials(url); }

constexpr long kDefaultConnectTimeoutMs = 10000;
constexpr long kDefaultTimeoutMs = 30000;
// Every reply of the protocol is a few dozen bytes; a gateway that sends more is broken or
// hostile, and its reply would otherwise grow the host without bound.
constexpr long kDefaultMaxReplyBytes = 64 * 1024;
// Idle handles kept beyond this are closed; enough for every worker of a busy host.
constexpr size_t kMaxIdleHandles = 64;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Owns libcurl's global state and the idle handles. A plain static (never thread_local), so its
// destructor runs when the library unloads and leaves nothing behind.
class HandlePool {
 public:
  HandlePool() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~HandlePool() {
    idle_.clear();
    curl_global_cleanup();
  }

  EasyHandle Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        EasyHandle h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    EasyHandle h(curl_easy_init());
    if (!h) throw RequestError(kInternal, "cannot create a libcurl handle");
    return h;
  }

  void Give(EasyHandle h) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(h));
  }

 private:
  std::mutex mu_;
  std::vector<EasyHandle> idle_;  // guarded by mu_
};

HandlePool& Pool() {
  static HandlePool pool;
  return pool;
}

// Borrows a handle for one request and gives it back, with its live connection, afterwards.
class Lease {
 public:
  Lease() : handle_(Pool().Take()) {}
  ~Lease() { Pool().Give(std::move(handle_)); }
  CURL* get() const { return handle_.get(); }

 private:
  EasyHandle handle_;
};

long PositiveFromEnv(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  auto parsed = sptavrel::text::ParseInt32(sptavrel::text::Trim(value));
  return parsed && *parsed > 0 ? *parsed : fallback;
}

// The body of one reply, never more than `limit` bytes of it.
struct ReplySink {
  std::string body;
  size_t limit = 0;
  bool too_large = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<ReplySink*>(target);
  size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->too_large = true;
    return 0;  // libcurl ends the transfer at once
  }
  sink->body.append(data, n);
  return n;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

void Configure(CURL* h, const std::string& url, const std::string& body, curl_slist* headers,
               ReplySink* reply, char* errors, Timeouts timeouts) {
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "TavrelWebservice/1.0");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Worker threads: no SIGALRM-based resolver time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   timeouts.ConnectMs > 0
                       ? timeouts.ConnectMs
                       : PositiveFromEnv("TAVREL_CONNECT_TIMEOUT_MS", kDefaultConnectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   timeouts.TotalMs > 0 ? timeouts.TotalMs
                                        : PositiveFromEnv("TAVREL_TIMEOUT_MS", kDefaultTimeoutMs));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = std::getenv("TAVREL_CA_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
  // A reply that announces its length is refused before its body is read; one sent in chunks
  // is cut off by AppendBody once it passes the limit.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(reply->limit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, reply);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
}

Slist FormHeaders() {
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // Large message bodies go at once instead of waiting for "100 Continue".
  if (list != nullptr) list = curl_slist_append(list, "Expect:");
  if (list == nullptr) throw RequestError(kInternal, "out of memory building the request");
  return Slist(list);
}

}  // namespace

std::string OperationUrl(std::string_view base, std::string_view operation) {
  std::string url = sptavrel::text::Trim(base);
  if (url.empty()) throw RequestError(kBadAddress, "the service address is empty");
  std::string lower = sptavrel::text::AsciiLower(url);
  if (!StartsWith(lower, "http://") && !StartsWith(lower, "https://")) {
    if (lower.find("://") != std::string::npos) {
      throw RequestError(kBadAddress,
                         "the service address " + Shown(url) + " is neither http nor https");
    }
    url = "http://" + url;
  }
  if (url.find_first_of("?#") != std::string::npos) {
    throw RequestError(kBadAddress,
                       "the service address " + Shown(url) + " must not carry a query");
  }
  if (url.back() != '/') url.push_back('/');
  url.append(operation);
  return url;
}

std::string PostForm(const std::string& url, const std::string& body, Timeouts timeouts) {
  Lease lease;
  Slist headers = FormHeaders();
  ReplySink reply;
  reply.limit =
      static_cast<size_t>(PositiveFromEnv("TAVREL_MAX_REPLY_BYTES", kDefaultMaxReplyBytes));
  char errors[CURL_ERROR_SIZE] = {0};
  Configure(lease.get(), url, body, headers.get(), &reply, errors, timeouts);
  CURLcode rc = curl_easy_perform(lease.get());
  if (reply.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw RequestError(kReplyTooLarge, "POST " + Shown(url) + " failed: reply larger than " +
                                           std::to_string(reply.limit) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string cause = curl_easy_strerror(rc);
    if (errors[0] != '\0') cause += std::string(" (") + errors + ")";
    throw RequestError(kTransport, "POST " + Shown(url) + " failed: " + cause);
  }
  long status = 0;
  curl_easy_getinfo(lease.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    throw RequestError(kHttpStatus,
                       "POST " + Shown(url) + " answered HTTP " + std::to_string(status));
  }
  return std::move(reply.body);
}

}  // namespace tavrel
