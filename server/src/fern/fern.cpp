/*
 * Works out under which name and address this machine can be reached on the home network, and
 * supplies the token hash and the cookie lookup for paired devices. The address list puts the
 * cleaned host name first, then the IPv4 source address the system picks for a private target.
 * Nothing here keeps state between calls.
 */
#include "fern/fern.hpp"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include "basis/pruefsumme.hpp"
#include "basis/text.hpp"
#include "store/hilfen.hpp"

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

std::string netzname(std::string_view hostname) {
  std::string n;
  // Without a dot the whole name is taken; "mein_mac.lan" becomes "meinmac".
  for (char c : hostname.substr(0, hostname.find('.')))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') n += c;
  if (n == "localhost") return "";
  return n.substr(0, 63);
}

std::vector<std::string> adressen() {
  std::vector<std::string> aus;
  // The zero fill and the byte held back below keep the name terminated even when it is cut.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) {
    std::string n = netzname(name);
    if (!n.empty()) aus.push_back(n + ".local");
  }
  auto ip = quelle_nach("192.168.0.1");
  if (!ip) ip = quelle_nach("10.0.0.1");
  if (ip) aus.push_back(*ip);
  return aus;
}

std::string hash(std::string_view token) {
  return pruefsumme::sha256_hex(token);
}

std::optional<std::string> cookie(const http::Kopfzeilen& kopf, std::string_view name) {
  auto [von, bis] = kopf.equal_range("Cookie");
  for (auto it = von; it != bis; ++it) {
    const std::string& zeile = it->second;
    bool sichtbar = std::all_of(zeile.begin(), zeile.end(), [](unsigned char c) {
      return c == '\t' || (c >= 32 && c <= 126);
    });
    if (!sichtbar) continue;
    std::size_t pos = 0;
    // A trailing ";" only yields one more empty piece; after the last piece `pos` lies beyond the
    // size.
    while (pos <= zeile.size()) {
      auto ende = zeile.find(';', pos);
      if (ende == std::string::npos) ende = zeile.size();
      std::string stueck = text::trim(std::string_view(zeile).substr(pos, ende - pos));
      auto gleich = stueck.find('=');
      // Only the first "=" splits, so "a=b=c" has the value "b=c".
      if (gleich != std::string::npos && std::string_view(stueck).substr(0, gleich) == name)
        return stueck.substr(gleich + 1);
      pos = ende + 1;
    }
  }
  return std::nullopt;
}

}  // namespace fern
