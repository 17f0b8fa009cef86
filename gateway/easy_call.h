// One libcurl easy handle and the POSTs made on it. The options that never change are set once,
// when the handle is made; a call sets its URL and body, and a setting only when it differs from
// the call before. The handle keeps its connection alive for the next call.
//
// Thread safety: one thread at a time (the pool lends each handle to one caller).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one call may change on a handle.
struct CallSettings {
  long connect_timeout_ms = 10000;
  long timeout_ms = 30000;
  size_t max_reply_bytes = 64 * 1024;
  std::string ca_file;      // "": libcurl's own bundle
  bool may_resend = false;  // see Resend in http_client.h
};

// What libcurl made of one call.
struct TransferReport {
  CURLcode code = CURLE_OK;
  long http_status = 0;
  int32_t retry_after_seconds = -1;
  bool request_sent = false;  // bytes of the request were written to a connection
  bool reply_too_large = false;
  bool resend_stopped = false;  // libcurl wanted to send the request again and was not let
  int socket_errno = 0;         // why a socket could not be had (EMFILE, ...); 0: it could
  std::string detail;           // libcurl's own account of a failure
};

class EasyCall {
 public:
  EasyCall();  // throws RequestError(kInternal) when libcurl cannot make a handle
  EasyCall(const EasyCall&) = delete;
  EasyCall& operator=(const EasyCall&) = delete;

  // POSTs `body` (a form) to `url`; the body of the answer, at most the limit, goes to *reply.
  TransferReport Post(const std::string& url, const std::string& body, const CallSettings& settings,
                      std::string* reply);

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static int OnPrereq(void* self, char* remote, char* local, int remote_port, int local_port);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  void SetFixedOptions();
  void Apply(const CallSettings& settings);
  void BeginCall(const CallSettings& settings, std::string* reply);

  std::unique_ptr<CURL, EasyDeleter> handle_;
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  std::string default_ca_;               // libcurl's bundle, put back when TAVREL_CA_FILE goes
  std::optional<CallSettings> applied_;  // what the handle is set to now
  char errors_[CURL_ERROR_SIZE] = {0};

  // State of the call under way, written by the callbacks.
  std::string* reply_ = nullptr;
  size_t reply_limit_ = 0;
  bool may_resend_ = false;
  int requests_begun_ = 0;
  TransferReport report_;
};

}  // namespace tavrel
