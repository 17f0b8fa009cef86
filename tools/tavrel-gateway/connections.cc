/*
 * Walks the process's open descriptors and acts on the sockets whose ports match, shutting them
 * down or listening on them again. Each public function hands the walk a visitor, whose return
 * value says whether to go on. Nothing is cached between calls.
 */
#include "tools/tavrel-gateway/connections.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

namespace tavrel_sim {
namespace {

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Calls visit(fd) for each open descriptor of the process until it returns false.
template <class Visit>
void ForEachDescriptor(Visit visit) {
  // With an error code given, a folder that cannot be opened yields an empty walk instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (!visit(std::atoi(entry.path().filename().c_str()))) return;
  }
}

int LocalPort(int fd) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 ? PortOf(local) : -1;
}

// Calls visit(fd, peer port, local port) for each connected socket of the process.
template <class Visit>
void ForEachConnection(Visit visit) {
  ForEachDescriptor([&](int fd) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    // Fails for files, pipes and listening sockets, which are passed over.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return true;
    return visit(fd, PortOf(peer), LocalPort(fd));
  });
}

}  // namespace

void DropConnection(int peer_port, int local_port) {
  ForEachConnection([&](int fd, int peer, int local) {
    if (peer != peer_port || local != local_port) return true;
    // Shut down but not closed: the descriptor stays with its owner, so its number cannot be
    // reused while the owner still holds it.
    shutdown(fd, SHUT_RDWR);
    return false;
  });
}

void CloseConnections(int local_port, int kept_peer_port) {
  ForEachConnection([&](int fd, int peer, int local) {
    if ((local_port < 0 || local == local_port) && peer != kept_peer_port) shutdown(fd, SHUT_RDWR);
    return true;
  });
}

void RaiseListenBacklog(int port) {
  ForEachDescriptor([port](int fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    // Accepted connections share the listener's local port, so the port alone would not single it
    // out.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
        LocalPort(fd) == port) {
      listen(fd, SOMAXCONN);
    }
    return true;
  });
}

}  // namespace tavrel_sim
