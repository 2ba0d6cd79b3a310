#include "testing/impostor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace dosacor::testing {
namespace {

// Protocol 4.1 with pluggable authentication, and no CLIENT_SSL: there is nothing to verify. In
// order: long password, long flag, connect with database, local files, 4.1, transactions, secure
// connection, multiple statements and results, plug-in log-in, length-encoded log-in data.
constexpr uint32_t kCapabilities =
    0x1 | 0x4 | 0x8 | 0x80 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x200000;

// Lowest byte first: 1045 is 0x0415 and gives 15 04 in two bytes.
void AppendLittleEndian(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string Handshake() {
  std::string p = "\x0a";
  p += std::string("5.5.5-10.11.0-MariaDB-impostor") + '\0';
  AppendLittleEndian(&p, 7, 4);  // connection id
  p += std::string("abcdefgh") + '\0';
  AppendLittleEndian(&p, kCapabilities & 0xFFFF, 2);
  p += static_cast<char>(45);    // utf8mb4_general_ci
  AppendLittleEndian(&p, 2, 2);  // autocommit
  AppendLittleEndian(&p, kCapabilities >> 16, 2);
  p += static_cast<char>(21);
  p += std::string(10, '\0');
  p += std::string("ijklmnopqrst") + '\0';
  p += std::string("mysql_native_password") + '\0';
  return p;
}

// 0xfe asks the client to log in again with the named plug-in, which sends the password unhashed.
// The 20 bytes after the name are the plug-in's challenge.
std::string ClearPasswordSwitch() {
  return std::string("\xfe") + "mysql_clear_password" + '\0' + "uvwxyzABCDEFGHIJKLMN" + '\0';
}

// An error packet: 0xff, the code, then # with a five-character SQL state and the message.
std::string Refusal() {
  std::string p = "\xff";
  AppendLittleEndian(&p, 1045, 2);
  return p + "#28000Access denied";
}

// Puts the 4-byte header before the payload: three bytes of length and the sequence number. An
// Ok(0) payload of 7 bytes starts with 07 00 00. The length field limits a payload to less than 16
// MiB.
bool SendPacket(int fd, uint8_t sequence, const std::string& payload) {
  std::string packet;
  AppendLittleEndian(&packet, payload.size(), 3);
  packet += static_cast<char>(sequence);
  packet += payload;
  // MSG_NOSIGNAL turns a write to a client that has gone into a failed send; a SIGPIPE would end
  // the test program. A partial send counts as failure as well.
  return ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(packet.size());
}

// Reads exactly `size` bytes into `out`; false at the end of the stream or on a timeout.
bool ReadExactly(int fd, size_t size, std::string* out) {
  std::string buffer(size, '\0');
  size_t got = 0;
  while (got < size) {
    // recv may return fewer bytes than asked for, so the loop collects them; `out` is left
    // untouched on failure.
    ssize_t n = ::recv(fd, buffer.data() + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  *out = std::move(buffer);
  return true;
}

// Reads one packet; false at the end of the stream or on a timeout.
bool ReadPacket(int fd, std::string* header, std::string* payload) {
  if (!ReadExactly(fd, 4, header)) return false;
  // The casts keep bytes from 0x80 up from being extended as negative numbers. A header of 05 01
  // 00 means 261 bytes.
  const size_t size = static_cast<uint8_t>((*header)[0]) | static_cast<uint8_t>((*header)[1]) << 8 |
                      static_cast<uint8_t>((*header)[2]) << 16;
  return ReadExactly(fd, size, payload);
}

std::string LengthEncoded(uint64_t value) {
  std::string out;
  // Values below 251 are their own single byte; larger ones need a marker that tells the width.
  // 300 becomes fc 2c 01, while 0xfb is left free to mean NULL in a row.
  if (value < 251) {
    out += static_cast<char>(value);
  } else if (value < (1u << 16)) {
    out += '\xfc';
    AppendLittleEndian(&out, value, 2);
  } else if (value < (1u << 24)) {
    out += '\xfd';
    AppendLittleEndian(&out, value, 3);
  } else {
    out += '\xfe';
    AppendLittleEndian(&out, value, 8);
  }
  return out;
}

std::string LengthEncodedText(const std::string& text) { return LengthEncoded(text.size()) + text; }

std::string Ok(uint64_t affected) {
  // A zero byte marks success; the affected rows and an insert id of 0 follow.
  std::string p = std::string(1, '\0') + LengthEncoded(affected) + LengthEncoded(0);
  AppendLittleEndian(&p, 2, 2);  // autocommit
  AppendLittleEndian(&p, 0, 2);  // warnings
  return p;
}

std::string Eof() {
  std::string p = "\xfe";
  // Warnings come before the status here, the reverse of the order in Ok.
  AppendLittleEndian(&p, 0, 2);
  AppendLittleEndian(&p, 2, 2);
  return p;
}

std::string ErrorPacket(const ImpostorAnswer::Error& error) {
  std::string p = "\xff";
  AppendLittleEndian(&p, error.code, 2);
  return p + "#HY000" + error.message;
}

// A VARCHAR column of utf8mb4 text.
std::string ColumnDefinition(const std::string& name) {
  std::string p;
  // Catalog, schema, table and original table; the column's name then goes in twice, as alias and
  // as original name.
  for (const char* part : {"def", "", "", ""}) p += LengthEncodedText(part);
  p += LengthEncodedText(name) + LengthEncodedText(name);
  // The fixed fields that follow take 12 bytes: 2 for the character set, 4 for the length, 1 for
  // the type, 2 for flags, 1 for decimals and 2 of filler.
  p += '\x0c';
  AppendLittleEndian(&p, 45, 2);
  AppendLittleEndian(&p, 1024, 4);
  p += '\xfd';
  AppendLittleEndian(&p, 0, 2);
  p += '\0';
  AppendLittleEndian(&p, 0, 2);
  return p;
}

std::string RowPacket(const std::vector<std::optional<std::string>>& row) {
  std::string p;
  // NULL is the single byte fb, whereas an empty string is a length of 00.
  for (const std::optional<std::string>& value : row) p += value ? LengthEncodedText(*value) : "\xfb";
  return p;
}

}  // namespace

ImpostorServer::ImpostorServer(ImpostorScript script) : ImpostorServer() {
  // The thread started by the other constructor reads the script only once a client comes.
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

ImpostorServer::ImpostorServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the impostor server could not listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, once the listener and the port are ready for use.
  thread_ = std::thread([this] { Serve(); });
}

ImpostorServer::~ImpostorServer() {
  // The order matters: Serve sees the flag and ends, after which no client thread can be added and
  // the list can be joined without the lock. The listener is closed when nobody polls it any more.
  stop_ = true;
  thread_.join();
  for (std::thread& client : clients_) client.join();
  ::close(listener_);
}

std::string ImpostorServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ImpostorServer::Serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    // Wakes at least every 50 ms to look at stop_, so the destructor need not wait for a client.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Limits each read to 10 seconds, so a silent client cannot hold up the joins in the
    // destructor for good.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool scripted;
    {
      std::lock_guard lock(mutex_);
      scripted = static_cast<bool>(script_);
    }
    if (scripted) {
      // A run holds several connections at once (its lock's, its loads'): each is answered apart.
      std::lock_guard lock(mutex_);
      // The thread owns `fd` and closes it when the conversation ends.
      clients_.emplace_back([this, fd] {
        Answer(fd);
        ::close(fd);
      });
    } else {
      // Runs on the accepting thread, so further clients wait in the listen queue.
      Converse(fd);
      ::close(fd);
    }
  }
}

// Handshake, the client's log-in, the switch to the clear password, the client's answer, a
// refusal; then whatever the client still sends until it hangs up.
void ImpostorServer::Converse(int fd) {
  if (!SendPacket(fd, 0, Handshake())) return;
  std::string header, payload;
  for (uint8_t step = 1;; ++step) {
    if (!ReadExactly(fd, 4, &header)) return;
    const size_t size = static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8 |
                        static_cast<uint8_t>(header[2]) << 16;
    if (!ReadExactly(fd, size, &payload)) return;
    {
      std::lock_guard lock(mutex_);
      // Headers are recorded with the payloads, so the text holds the raw bytes the client sent.
      received_ += header + payload;
    }
    if (step == 1) {
      ++logins_;
      // Sequence numbers run on through the log-in: greeting 0, the client's answer 1, this switch
      // 2, the password 3, the refusal 4.
      if (!SendPacket(fd, 2, ClearPasswordSwitch())) return;
    } else if (step == 2) {
      if (!SendPacket(fd, 4, Refusal())) return;
    }
  }
}

// Takes the log-in, then answers each statement as the script says until the client hangs up.
void ImpostorServer::Answer(int fd) {
  if (!SendPacket(fd, 0, Handshake())) return;
  std::string header, payload;
  if (!ReadPacket(fd, &header, &payload)) return;
  ++logins_;
  // The log-in is accepted whatever account or password it names.
  if (!SendPacket(fd, 2, Ok(0))) return;
  while (ReadPacket(fd, &header, &payload) && !payload.empty()) {
    constexpr char kQuit = 0x01, kQuery = 0x03;
    if (payload[0] == kQuit) return;
    if (payload[0] != kQuery) {
      // Other commands are simply acknowledged. Each command starts its numbering again at 0, so
      // replies start at 1.
      if (!SendPacket(fd, 1, Ok(0))) return;
      continue;
    }
    const std::string statement = payload.substr(1);
    {
      std::lock_guard lock(mutex_);
      // Just the statement and a line feed are kept, with no packet header, unlike in Converse.
      received_ += statement + '\n';
    }
    // Called without the lock, so with several clients the script may run on several threads at
    // once and must allow for that.
    const ImpostorAnswer answer = script_(statement);
    uint8_t sequence = 1;
    bool sent;
    // An error takes precedence over columns, and an answer without columns becomes an OK packet
    // with the affected count.
    if (answer.error) {
      sent = SendPacket(fd, sequence, ErrorPacket(*answer.error));
    } else if (answer.columns.empty()) {
      sent = SendPacket(fd, sequence, Ok(answer.affected));
    } else {
      // A result set goes out as the column count, the definitions, an end marker, the rows and a
      // second end marker. The sequence number wraps from 255 to 0, as the protocol expects.
      sent = SendPacket(fd, sequence++, LengthEncoded(answer.columns.size()));
      for (size_t i = 0; sent && i < answer.columns.size(); ++i) {
        sent = SendPacket(fd, sequence++, ColumnDefinition(answer.columns[i]));
      }
      if (sent) sent = SendPacket(fd, sequence++, Eof());
      // The whole list of rows is sent `repeat` times: 2 rows with a repeat of 3 give 6, and a
      // repeat of 0 gives an empty result.
      for (uint64_t n = 0; sent && n < answer.repeat; ++n) {
        for (size_t i = 0; sent && i < answer.rows.size(); ++i) {
          sent = SendPacket(fd, sequence++, RowPacket(answer.rows[i]));
        }
      }
      if (sent) sent = SendPacket(fd, sequence, Eof());
    }
    if (!sent) return;
  }
}

}  // namespace dosacor::testing
