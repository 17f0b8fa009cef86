#include "gateway/easy_call.h"

#include <sys/socket.h>

#include <cerrno>
#include <ctime>

#include "gateway/http_client.h"
#include "gateway/retry_after.h"

namespace tavrel {
namespace {

curl_slist* FormHeaders() {
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  // Large message bodies go at once instead of waiting for "100 Continue".
  curl_slist* more = list == nullptr ? nullptr : curl_slist_append(list, "Expect:");
  if (more == nullptr) {
    curl_slist_free_all(list);
    throw RequestError(kInternal, "out of memory building the request");
  }
  return more;
}

std::string DefaultCaFile(CURL* h) {
  char* path = nullptr;
  curl_easy_getinfo(h, CURLINFO_CAINFO, &path);
  return path == nullptr ? std::string() : path;
}

}  // namespace

EasyCall::EasyCall() : handle_(curl_easy_init()) {
  if (!handle_) throw RequestError(kInternal, "cannot create a libcurl handle");
  headers_.reset(FormHeaders());
  default_ca_ = DefaultCaFile(handle_.get());
  SetFixedOptions();
}

void EasyCall::SetFixedOptions() {
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "TavrelWebservice/1.0");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Worker threads: no SIGALRM-based resolver time-outs.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors_);
}

void EasyCall::Apply(const CallSettings& s) {
  CURL* h = handle_.get();
  const bool all = !applied_.has_value();
  if (all || s.connect_timeout_ms != applied_->connect_timeout_ms) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, s.connect_timeout_ms);
  }
  if (all || s.timeout_ms != applied_->timeout_ms) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, s.timeout_ms);
  }
  // A reply that announces its length is refused before its body is read; one sent in chunks
  // is cut off by OnBody once it passes the limit.
  if (all || s.max_reply_bytes != applied_->max_reply_bytes) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.max_reply_bytes));
  }
  if (all || s.ca_file != applied_->ca_file) {
    const std::string& ca = s.ca_file.empty() ? default_ca_ : s.ca_file;
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.empty() ? nullptr : ca.c_str());
  }
  applied_ = s;
}

void EasyCall::BeginCall(const CallSettings& settings, std::string* reply) {
  reply_ = reply;
  reply_->clear();
  reply_limit_ = settings.max_reply_bytes;
  may_resend_ = settings.may_resend;
  requests_begun_ = 0;
  report_ = TransferReport();
  errors_[0] = '\0';
}

TransferReport EasyCall::Post(const std::string& url, const std::string& body,
                              const CallSettings& settings, std::string* reply) {
  Apply(settings);
  BeginCall(settings, reply);
  CURL* h = handle_.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  report_.code = curl_easy_perform(h);
  long written = 0;
  curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &written);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &report_.http_status);
  report_.request_sent = written > 0;
  report_.detail = errors_;
  reply_ = nullptr;
  return report_;
}

size_t EasyCall::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* call = static_cast<EasyCall*>(self);
  size_t n = size * count;
  if (n > call->reply_limit_ - call->reply_->size()) {
    call->report_.reply_too_large = true;
    return 0;  // libcurl ends the transfer at once
  }
  call->reply_->append(data, n);
  return n;
}

size_t EasyCall::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* call = static_cast<EasyCall*>(self);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    call->report_.retry_after_seconds = -1;  // a new answer begins
  } else if (auto value = HeaderValue(line, "Retry-After")) {
    call->report_.retry_after_seconds = RetryAfterSeconds(*value, std::time(nullptr));
  }
  return line.size();
}

// libcurl sends a request again by itself when a kept connection dies before any byte of the
// answer came: it cannot tell a service that closed the idle connection first from one that read
// the request and then went away. The second begin of a request is refused here, for requests
// that must not reach the service twice.
int EasyCall::OnPrereq(void* self, char*, char*, int, int) {
  auto* call = static_cast<EasyCall*>(self);
  if (++call->requests_begun_ > 1 && !call->may_resend_) {
    call->report_.resend_stopped = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// A socket asked for after the request began is the fresh connection of such a repeat: refused
// before it connects. Otherwise the socket is made here so that the reason of a failure (no
// descriptor left) is known.
curl_socket_t EasyCall::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  auto* call = static_cast<EasyCall*>(self);
  if (call->requests_begun_ > 0 && !call->may_resend_) {
    call->report_.resend_stopped = true;
    return CURL_SOCKET_BAD;
  }
  int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) {
    call->report_.socket_errno = errno;
    return CURL_SOCKET_BAD;
  }
  return fd;
}

}  // namespace tavrel
