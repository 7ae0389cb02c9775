/*
 * Writes requests byte for byte as the caller composed them and cuts the answers back out of the
 * receive stream. A request goes through anfrage() or straight through senden(); lesen() then
 * calls nachladen() until puffer_ holds the header block and the body length the answer declares.
 * Bytes beyond that answer stay in puffer_ for the next lesen(), so answers have to be read in the
 * order of their requests. Connecting, sending and receiving report failure as std::runtime_error.
 */
#pragma once
// Raw HTTP/1.1 over one loopback socket, for tests that must control exactly
// what goes over the wire (keep-alive, Expect, chunked bodies, HEAD).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace netzhilfe {

struct Antwort {
  int status = 0;
  std::map<std::string, std::string> kopf;  // names in lower case
  std::string inhalt;
};

class Verbindung {
 public:
  explicit Verbindung(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adr{};
    adr.sin_family = AF_INET;
    adr.sin_port = htons(port);
    adr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A recv() that waits 10 s returns an error, which nachladen() turns into the same exception
    // as a closed connection.
    timeval t{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&adr), sizeof adr) != 0)
      throw std::runtime_error("keine Verbindung");
  }
  ~Verbindung() { ::close(fd_); }
  Verbindung(const Verbindung&) = delete;

  void senden(const std::string& daten) {
    std::size_t gesendet = 0;
    while (gesendet < daten.size()) {
      // send() may take less than offered, hence the loop; MSG_NOSIGNAL makes a closed peer an
      // error here instead of a SIGPIPE that ends the test program.
      ssize_t n = ::send(fd_, daten.data() + gesendet, daten.size() - gesendet, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("senden fehlgeschlagen nach " + std::to_string(gesendet) + " Bytes: " + std::strerror(errno));
      gesendet += static_cast<std::size_t>(n);
    }
  }

  int fd() const { return fd_; }

  // Reads one answer; `ohne_inhalt` for answers to HEAD.
  Antwort lesen(bool ohne_inhalt = false) {
    while (puffer_.find("\r\n\r\n") == std::string::npos) nachladen();
    auto ende = puffer_.find("\r\n\r\n");
    std::string kopf = puffer_.substr(0, ende);
    puffer_.erase(0, ende + 4);
    Antwort a;
    // In "HTTP/1.1 413 ..." the status is the three characters from index 9.
    a.status = std::stoi(kopf.substr(9, 3));
    std::size_t pos = kopf.find("\r\n");
    while (pos != std::string::npos) {
      auto naechste = kopf.find("\r\n", pos + 2);
      std::string zeile = kopf.substr(pos + 2, naechste == std::string::npos ? std::string::npos : naechste - pos - 2);
      auto dp = zeile.find(':');
      std::string name = zeile.substr(0, dp);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string wert = zeile.substr(dp + 1);
      while (!wert.empty() && wert[0] == ' ') wert.erase(0, 1);
      a.kopf[name] = wert;
      pos = naechste;
    }
    // An interim 100 has no body; the final answer is left for the next lesen().
    if (a.status == 100) return a;
    std::size_t laenge = a.kopf.count("content-length") ? std::stoul(a.kopf["content-length"]) : 0;
    // An answer to HEAD may declare a length, but no body follows; waiting for it would run into
    // the timeout.
    if (ohne_inhalt) laenge = 0;
    while (puffer_.size() < laenge) nachladen();
    a.inhalt = puffer_.substr(0, laenge);
    puffer_.erase(0, laenge);
    return a;
  }

  Antwort anfrage(const std::string& methode, const std::string& ziel, const std::string& koerper = "",
                  const std::string& extra = "") {
    std::string r = methode + " " + ziel + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
    // These methods declare a length even for an empty body, as "Content-Length: 0".
    if (!koerper.empty() || methode == "POST" || methode == "PUT" || methode == "PATCH")
      r += "Content-Length: " + std::to_string(koerper.size()) + "\r\n";
    r += "\r\n" + koerper;
    senden(r);
    return lesen(methode == "HEAD");
  }

 private:
  void nachladen() {
    char b[65536];
    ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) throw std::runtime_error("Verbindung geschlossen");
    puffer_.append(b, static_cast<std::size_t>(n));
  }
  int fd_;
  std::string puffer_;
};

}  // namespace netzhilfe
