#pragma once
// Raw loopback sockets for the time-out phases the HTTP server cannot produce: a listener
// whose accept queue is full (connects hang), one that never accepts or reads (sends block)
// and a server that drips its reply a byte at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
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
  int fd() const { return _fd; }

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

// Answers every connection by reading the request head and then sending `reply` one byte per
// `delayMs`, so the client never waits long for a byte yet the reply takes long to arrive.
class DripServer {
public:
  DripServer(std::string reply, int delayMs) : _reply(std::move(reply)), _delayMs(delayMs), _listener(16) {
    _thread = std::thread([this] { serve(); });
  }
  ~DripServer() {
    _stop = true;
    _thread.join();
  }
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;

  int port() const { return _listener.port(); }

private:
  // True once `fd` has data within the wait, false on time-out or when stopping.
  bool waitReadable(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    return !_stop && ::poll(&p, 1, waitMs) > 0;
  }

  void serve() {
    while (!_stop) {
      if (!waitReadable(_listener.fd(), 20)) continue;
      const int fd = ::accept(_listener.fd(), nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos && waitReadable(fd, 2000)) {
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      for (char c : _reply) {
        if (_stop || ::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(_delayMs));
      }
      ::close(fd);
    }
  }

  std::string _reply;
  int _delayMs;
  SilentListener _listener;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

// A loopback port with nothing listening: connects are refused at once.
inline int closedLoopbackPort() {
  SilentListener probe(1);
  return probe.port();  // closed again when probe goes away
}

}  // namespace ombrix::test
