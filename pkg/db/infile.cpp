#include "pkg/db/infile.h"

#include <errmsg.h>
#include <mysql.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::db {
namespace {

// One request of the server for a file, from its init callback to its end callback.
struct Request {
  Handle::InfileState* state = nullptr;
  std::string path;
  const openfile::File* file = nullptr;  // set once the request is granted
  uint64_t offset = 0;                   // of the next byte to send
  uint64_t sent = 0;
  uint64_t total = 0;
  uint64_t left = UINT64_MAX;  // bytes of the part still to send
  std::string error;
  // Through a filter: what it gave that is not sent yet, and whether it will give more.
  std::string pending;
  size_t pending_at = 0;
  std::vector<char> block;
  bool filter_over = false;
};

std::string WithoutQuotes(std::string name) {
  size_t first = name.find_first_not_of('"');
  if (first == std::string::npos) return "";
  size_t last = name.find_last_not_of('"');
  return name.substr(first, last - first + 1);
}

int Fail(Request* request, std::string error) {
  request->error = std::move(error);
  if (request->state->error.empty()) request->state->error = request->error;
  return 1;
}

int InfileInit(void** ptr, const char* filename, void* userdata) {
  auto* request = new Request;
  request->state = static_cast<Handle::InfileState*>(userdata);
  request->path = filename;
  *ptr = request;
  const openfile::File* allowed = request->state->registered;
  if (allowed == nullptr || request->path != allowed->path()) {
    return Fail(request, "local file " + unicode::Quote(WithoutQuotes(request->path)) +
                             " is not registered");
  }
  if (!allowed->ok()) return Fail(request, allowed->error().message());
  request->file = allowed;
  request->state->requested = true;
  struct stat info {};
  if (::fstat(allowed->fd(), &info) == 0) request->total = static_cast<uint64_t>(info.st_size);
  const FilePart& part = request->state->part;
  // Parts of one file go out on several connections at once, from one descriptor: each request
  // reads at an offset of its own.
  request->offset = part.begin;
  if (part.end != UINT64_MAX) {
    request->left = part.end - part.begin;
    request->total = request->left;
  }
  return 0;
}

// The next bytes of the part as they are: how many were read into `buf`, 0 at the part's end,
// -1 on an error.
ssize_t ReadRaw(Request* request, char* buf, unsigned int len) {
  if (request->left < len) len = static_cast<unsigned>(request->left);
  if (len == 0) return 0;
  ssize_t n = request->file->ReadAt(buf, len, request->offset);
  if (n < 0) {
    Fail(request, OsErrorText("read", request->path, errno));
    return -1;
  }
  request->offset += static_cast<uint64_t>(n);
  request->sent += static_cast<uint64_t>(n);
  if (request->left != UINT64_MAX) request->left -= static_cast<uint64_t>(n);
  const ProgressFn* progress = request->state->progress;
  if (progress != nullptr && *progress) (*progress)(request->path, request->sent, request->total);
  return n;
}

// The next bytes the filter gives for the part: read ahead in blocks of the library's size until
// it gives enough, or no more.
ssize_t ReadFiltered(Request* request, SendFilter& filter, char* buf, unsigned int len) {
  std::vector<char>& block = request->block;
  block.resize(len);
  while (request->pending.size() - request->pending_at < len && !request->filter_over) {
    if (request->pending_at > 0) {
      request->pending.erase(0, request->pending_at);
      request->pending_at = 0;
    }
    const ssize_t n = ReadRaw(request, block.data(), len);
    if (n < 0) return -1;
    if (n == 0) {
      filter.End(&request->pending);
      request->filter_over = true;
    } else if (!filter.Feed(std::string_view(block.data(), static_cast<size_t>(n)),
                            &request->pending)) {
      request->filter_over = true;
    }
  }
  const size_t n = std::min<size_t>(len, request->pending.size() - request->pending_at);
  std::memcpy(buf, request->pending.data() + request->pending_at, n);
  request->pending_at += n;
  return static_cast<ssize_t>(n);
}

int InfileRead(void* ptr, char* buf, unsigned int len) {
  auto* request = static_cast<Request*>(ptr);
  if (request->state->stop != nullptr && request->state->stop->load()) {
    Fail(request, kInterrupted);
    return -1;
  }
  if (SendFilter* filter = request->state->part.filter) {
    return static_cast<int>(ReadFiltered(request, *filter, buf, len));
  }
  const ssize_t n = ReadRaw(request, buf, len);
  if (n > 0) request->state->sent.Update(std::string_view(buf, static_cast<size_t>(n)));
  return static_cast<int>(n);
}

void InfileEnd(void* ptr) { delete static_cast<Request*>(ptr); }

int InfileError(void* ptr, char* buf, unsigned int len) {
  auto* request = static_cast<Request*>(ptr);
  std::string text = request->error.empty() ? "local file request failed" : request->error;
  std::snprintf(buf, len, "%s", text.c_str());
  return CR_UNKNOWN_ERROR;
}

}  // namespace

void Handle::InfileState::Arm(const openfile::File* file, FilePart range) {
  registered = file;
  part = range;
  error.clear();
  (void)sent.FinishHex();
  requested = false;
}

std::string Handle::InfileState::Disarm() {
  registered = nullptr;
  return std::exchange(error, "");
}

void InstallInfileHandler(st_mysql* mysql, Handle::InfileState* state) {
  mysql_set_local_infile_handler(mysql, InfileInit, InfileRead, InfileEnd, InfileError, state);
}

}  // namespace dosacor::db
