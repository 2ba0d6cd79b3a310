#include "pkg/progress/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "pkg/unicode/unicode.h"

namespace dosacor::progress {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kDefaultWidth = 80;

size_t TerminalWidth(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string FormatBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0) {
    std::snprintf(buf, sizeof buf, "%.0f B", bytes);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
  }
  return buf;
}

std::string FormatDuration(std::chrono::seconds duration) {
  long long total = duration.count();
  char buf[32];
  if (total >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", total / 60, total % 60);
  }
  return buf;
}

std::string StreamLine(const std::string& name, uint64_t sent, uint64_t total,
                       std::chrono::duration<double> elapsed,
                       std::optional<std::pair<size_t, size_t>> file) {
  std::string line;
  if (file) line += "[" + std::to_string(file->first) + "/" + std::to_string(file->second) + "] ";
  line += unicode::Quote(name) + "  " + FormatBytes(static_cast<double>(sent)) + " / " +
          FormatBytes(static_cast<double>(total));
  if (total > 0) line += "  " + std::to_string(sent * 100 / total) + "%";
  double seconds = elapsed.count();
  if (seconds > 0 && sent > 0) {
    double rate = static_cast<double>(sent) / seconds;
    line += "  " + FormatBytes(rate) + "/s";
    if (total >= sent) {
      auto left = std::chrono::seconds(
          static_cast<long long>(static_cast<double>(total - sent) / rate + 0.5));
      line += "  restam " + FormatDuration(left);
    }
  }
  return line;
}

Display::Display(int fd) : fd_(fd) {}

Display::~Display() {
  EndWork();
  Clear();
}

void Display::DrawLocked(const std::string& text) {
  size_t width = TerminalWidth(fd_);
  // One column stays free so the cursor never wraps to a new line.
  std::string shown = text.size() >= width ? text.substr(0, width - 1) : text;
  WriteAll(fd_, "\r" + shown + "\x1b[K");
  shown_ = true;
}

void Display::Clear() {
  std::lock_guard lock(mutex_);
  if (!shown_) return;
  WriteAll(fd_, "\r\x1b[K");
  shown_ = false;
}

void Display::SetFile(size_t index, size_t count) {
  std::lock_guard lock(mutex_);
  file_ = {index, count};
}

void Display::Streamed(const std::string& path, uint64_t sent, uint64_t total) {
  std::lock_guard lock(mutex_);
  Clock::time_point now = Clock::now();
  if (path != streaming_) {
    streaming_ = path;
    stream_start_ = now;
    last_draw_ = {};
  }
  if (now - last_draw_ < kRedrawInterval && sent < total) return;
  last_draw_ = now;
  DrawLocked(StreamLine(BaseName(path), sent, total, now - stream_start_, file_));
}

void Display::BeginWork(std::string label) {
  EndWork();
  std::lock_guard lock(mutex_);
  work_label_ = std::move(label);
  work_start_ = Clock::now();
  working_ = true;
  DrawLocked(work_label_ + "  0:00");
  ticker_ = std::thread([this] { Tick(); });
}

void Display::Tick() {
  std::unique_lock lock(mutex_);
  while (working_) {
    if (cv_.wait_for(lock, std::chrono::seconds(1), [this] { return !working_; })) break;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - work_start_);
    DrawLocked(work_label_ + "  " + FormatDuration(elapsed));
  }
}

void Display::EndWork() {
  {
    std::lock_guard lock(mutex_);
    working_ = false;
  }
  cv_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void NoteFile(Display* display, size_t index, size_t count) {
  if (display != nullptr) display->SetFile(index, count);
}

Work::Work(Display* display, std::string label) : display_(display) {
  if (display_ != nullptr) display_->BeginWork(std::move(label));
}

Work::~Work() {
  if (display_ != nullptr) display_->EndWork();
}

}  // namespace dosacor::progress
