#pragma once
// Raw loopback sockets for the time-out phases the HTTP server cannot produce: a listener
// whose accept queue is full (connects hang) and one that never accepts or reads (sends block).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ombrix::test {

class SilentListener {
public:
  explicit SilentListener(int backlog) {
    _fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(_fd, backlog) != 0 ||
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot open a loopback listener");
    }
    _port = ntohs(addr.sin_port);
  }
  ~SilentListener() {
    for (int fd : _fillers) ::close(fd);
    if (_fd >= 0) ::close(_fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return _port; }

  // Queues connections until the accept queue is full; later SYNs are then dropped by the
  // kernel, so a new connect neither succeeds nor fails.
  void fillBacklog(int connections = 8) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(_port));
    for (int i = 0; i < connections; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
      _fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

private:
  int _fd = -1;
  int _port = 0;
  std::vector<int> _fillers;
};

// A loopback port with nothing listening: connects are refused at once.
inline int closedLoopbackPort() {
  SilentListener probe(1);
  return probe.port();  // closed again when probe goes away
}

}  // namespace ombrix::test
