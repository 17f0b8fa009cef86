// A one-request HTTP server on a loopback socket: it keeps the bytes it received and answers
// with a fixed response, so a test sees the wire exactly.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace sptavrel::testing {

// Reads one request (its headers and, by its Content-Length, its body) from `fd`. `pending` holds
// bytes read before and keeps those read past the request. "" when the peer closed first.
std::string ReadHttpRequest(int fd, std::string* pending);
// A socket listening on a free loopback port with this backlog; its port in *port. Throws when
// none can be had.
int ListenOnLoopback(int backlog, int* port);

// The connection a test server is serving, so that its destructor can shut it down.
class CurrentConnection {
 public:
  // Runs handle(fd) with `fd` as the current connection, then closes it.
  template <class Handle>
  void Serve(int fd, Handle handle) {
    Set(fd);
    handle(fd);
    Set(-1);
    close(fd);
  }
  void ShutDown();  // the current connection, if there is one

 private:
  void Set(int fd);
  std::mutex mu_;
  int fd_ = -1;  // guarded by mu_
};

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
  CurrentConnection client_;
  std::string request_;     // written by the server thread before it ends; read after join
  size_t filler_sent_ = 0;  // likewise
  std::thread thread_;
};

}  // namespace sptavrel::testing
