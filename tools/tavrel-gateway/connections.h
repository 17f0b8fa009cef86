// The simulator's own sockets, found through /proc/self/fd: cpp-httplib hides a request's socket,
// so a connection is found by its two ports.
#pragma once

namespace tavrel_sim {

// Shuts down the connection between these ports: the client sees it close with no answer.
void DropConnection(int peer_port, int local_port);
// Shuts down every connection on `local_port` (-1: on any port) but the one from `kept_peer_port`.
void CloseConnections(int local_port, int kept_peer_port = -1);
// cpp-httplib listens with a backlog of 5, so a burst of new clients (a send group starting its
// workers, a benchmark's threads) overflows the accept queue and waits a second for SYN
// retransmission. Listening again on the same socket raises the backlog.
void RaiseListenBacklog(int port);

}  // namespace tavrel_sim
