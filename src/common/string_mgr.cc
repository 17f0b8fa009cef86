/*
 * Finds the IPv4 address this computer goes by. An override from the environment wins; otherwise
 * the host name is resolved, and a loopback result is replaced by the address of a network
 * interface where one qualifies. The lists allocated by the system calls are held by unique_ptr,
 * so each return path frees them.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/text/text.h"
#include "src/common/untpub.h"

namespace sptavrel {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
struct IfAddrsDeleter {
  void operator()(ifaddrs* a) const { freeifaddrs(a); }
};

std::string Dotted(in_addr address) {
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

bool IsLoopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

// The first IPv4 address the host name resolves to.
bool ResolveOwnName(in_addr* out) {
  char name[256] = {0};
  // The last byte is kept back and stays zero, so a name cut to the buffer's size is still
  // terminated.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::unique_ptr<addrinfo, AddrInfoDeleter> owner(found);
  *out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  return true;
}

// Debian maps the host name to 127.0.1.1, which says nothing to the database about which
// computer holds a row; an interface's own address does.
bool FirstInterfaceAddress(in_addr* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  std::unique_ptr<ifaddrs, IfAddrsDeleter> owner(list);
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test must come before the
    // family is read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (IsLoopback(a)) continue;
    *out = a;
    return true;
  }
  return false;
}

}  // namespace

std::string TStringMgr::GetLocalIP() {
  if (const char* forced = std::getenv("SPTAVREL_CLIENT_IP"); forced != nullptr) {
    std::string ip = text::Trim(forced);
    if (!ip.empty()) return ip;
  }
  in_addr address{};
  if (!ResolveOwnName(&address)) return "";
  // The result is ignored on purpose: when no interface qualifies, address is unchanged and the
  // loopback address is returned.
  if (IsLoopback(address)) FirstInterfaceAddress(&address);
  return Dotted(address);
}

}  // namespace sptavrel
