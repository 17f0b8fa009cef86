// A one-request HTTP server on a loopback socket: it keeps the bytes it received and answers
// with a fixed response, so a test sees the wire exactly.
#pragma once

#include <string>
#include <thread>

namespace sptavrel::testing {

class RawHttpServer {
 public:
  // `response` is written as it stands (status line, headers and body) after the request.
  explicit RawHttpServer(std::string response);
  ~RawHttpServer();
  std::string Url() const;  // "http://127.0.0.1:PORT/base"
  std::string Request();    // waits for the request; headers and body as received
  static std::string BodyOf(const std::string& request);
  // A loopback port that nothing listens on (bound once, then closed).
  static int ClosedPort();

 private:
  void Serve();
  int listen_fd_ = -1;
  int port_ = 0;
  std::string response_;
  std::string request_;  // written by the server thread before it ends; read after join
  std::thread thread_;
};

}  // namespace sptavrel::testing
