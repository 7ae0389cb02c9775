#include "fern/fern.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fern {

namespace {

// The source address the system would use towards `ziel`: connecting a UDP
// socket only consults the routing table.
std::optional<std::string> quelle_nach(const char* ziel) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  sockaddr_in an{};
  an.sin_family = AF_INET;
  an.sin_port = htons(9);
  ::inet_pton(AF_INET, ziel, &an.sin_addr);
  std::optional<std::string> aus;
  sockaddr_in ich{};
  socklen_t n = sizeof ich;
  if (::connect(s, reinterpret_cast<sockaddr*>(&an), sizeof an) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&ich), &n) == 0) {
    std::uint32_t a = ntohl(ich.sin_addr.s_addr);
    if (a != 0 && (a >> 24) != 127) {
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &ich.sin_addr, text, sizeof text)) aus = text;
    }
  }
  ::close(s);
  return aus;
}

}  // namespace

http::Antwort ping(const Zustand&, const http::Anfrage&) {
  return http::json_antwort({{"merkwerk", true}});
}

std::vector<std::string> adressen() {
  std::vector<std::string> aus;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) {
    std::string n(name);
    n = n.substr(0, n.find('.'));
    if (!n.empty()) aus.push_back(n + ".local");
  }
  auto ip = quelle_nach("192.168.0.1");
  if (!ip) ip = quelle_nach("10.0.0.1");
  if (ip) aus.push_back(*ip);
  return aus;
}

}  // namespace fern
