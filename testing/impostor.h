#ifndef DOSACOR_TESTING_IMPOSTOR_H_
#define DOSACOR_TESTING_IMPOSTOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dosacor::testing {

// What the impostor says to one statement: an error when `error` is set, else a result when
// `columns` is set, else OK. The result holds `repeat` copies of `rows` in turn, made as they are
// sent, so that a flood costs the impostor nothing.
struct ImpostorAnswer {
  struct Error {
    unsigned code = 1105;
    std::string message;
  };
  std::optional<Error> error;
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  uint64_t repeat = 1;
  uint64_t affected = 0;
};

// Answers each statement the client sends, by its text.
using ImpostorScript = std::function<ImpostorAnswer(const std::string& statement)>;

// A server that only pretends to be MySQL, to see what a client hands to a server that has proved
// nothing: it offers no TLS, lets the client log in with mysql_native_password, asks it to switch
// to mysql_clear_password, records whatever comes back and refuses the log-in. It listens on
// 127.0.0.1 at a port of its own from construction to destruction, one client at a time.
//
// Given a script, it is a hostile server instead: it takes any log-in and answers every statement
// as the script says, whatever that is, each client on a thread of its own (so the script may be
// called from several threads at once).
class ImpostorServer {
 public:
  ImpostorServer();
  explicit ImpostorServer(ImpostorScript script);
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
  void Answer(int fd);

  int listener_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> logins_{0};
  mutable std::mutex mutex_;
  std::string received_;
  ImpostorScript script_;
  std::thread thread_;
  std::vector<std::thread> clients_;  // under mutex_; joined on destruction
};

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_IMPOSTOR_H_
