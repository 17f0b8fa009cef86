// A one-request HTTP server on a loopback socket: it keeps the bytes it received and answers
// with a fixed response, so a test sees the wire exactly.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace sptavrel::testing {

// What follows the fixed response: `filler_bytes` more bytes of body ('x'), written as long as
// the client reads them; then, with `hold_open`, the connection stays open (nothing more is
// sent) until the client closes it or the server is destroyed.
struct RawServerTail {
  size_t filler_bytes = 0;
  bool hold_open = false;
};

class RawHttpServer {
 public:
  using Tail = RawServerTail;

  // `response` is written as it stands (status line, headers and body) after the request.
  explicit RawHttpServer(std::string response, Tail tail = {});
  ~RawHttpServer();
  std::string Url() const;  // "http://127.0.0.1:PORT/base"
  std::string Request();    // waits for the request; headers and body as received
  // Body bytes the client was sent beyond the fixed response before it stopped reading (some may
  // still be in the socket's buffers). Waits for the server thread to end.
  size_t FillerSent();
  static std::string BodyOf(const std::string& request);
  // A loopback port that nothing listens on (bound once, then closed).
  static int ClosedPort();

 private:
  void Serve();
  void Answer(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  std::string response_;
  Tail tail_;
  std::mutex client_mu_;
  int client_fd_ = -1;      // guarded by client_mu_; the connection the destructor shuts down
  std::string request_;     // written by the server thread before it ends; read after join
  size_t filler_sent_ = 0;  // likewise
  std::thread thread_;
};

}  // namespace sptavrel::testing
