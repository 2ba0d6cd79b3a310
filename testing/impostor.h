#ifndef DOSACOR_TESTING_IMPOSTOR_H_
#define DOSACOR_TESTING_IMPOSTOR_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace dosacor::testing {

// A server that only pretends to be MySQL, to see what a client hands to a server that has proved
// nothing: it offers no TLS, lets the client log in with mysql_native_password, asks it to switch
// to mysql_clear_password, records whatever comes back and refuses the log-in. It listens on
// 127.0.0.1 at a port of its own from construction to destruction, one client at a time.
class ImpostorServer {
 public:
  ImpostorServer();
  ~ImpostorServer();
  ImpostorServer(const ImpostorServer&) = delete;
  ImpostorServer& operator=(const ImpostorServer&) = delete;

  std::string port() const { return std::to_string(port_); }
  // Every byte the clients sent so far, packet headers included.
  std::string Received() const;
  // The log-ins that reached the point of naming their user.
  int logins() const { return logins_.load(); }

 private:
  void Serve();
  void Converse(int fd);

  int listener_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> logins_{0};
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_IMPOSTOR_H_
