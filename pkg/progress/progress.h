#ifndef DOSACOR_PKG_PROGRESS_PROGRESS_H_
#define DOSACOR_PKG_PROGRESS_PROGRESS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace dosacor::progress {

// "0 B", "512 B", "1.5 KiB", "12.0 MiB", "3.2 GiB".
std::string FormatBytes(double bytes);

// "1:05", "12:00", "1:02:03".
std::string FormatDuration(std::chrono::seconds duration);

// The line shown while a file streams: `[2/5] "name"  sent / total  pct%  rate/s  restam m:ss`,
// the name quoted as log lines quote it (unicode::Quote), so that no byte of it reaches the
// terminal as a control; the "[i/n]" part only when `file` is set, the time left only once a rate
// is known.
std::string StreamLine(const std::string& name, uint64_t sent, uint64_t total,
                       std::chrono::duration<double> elapsed,
                       std::optional<std::pair<size_t, size_t>> file);

// A one-line status display on a terminal, redrawn in place. Every method may be called from any
// thread. Writing stops being the display's business as soon as Clear has run: whoever writes a
// log line calls Clear first.
class Display {
 public:
  explicit Display(int fd);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Erases the status line.
  void Clear();
  // Notes that file `index` (counting from 1) of `count` is the next to be streamed.
  void SetFile(size_t index, size_t count);
  // Shows how far the file at `path` has streamed; redraws at most ten times a second.
  void Streamed(const std::string& path, uint64_t sent, uint64_t total);
  // Shows `label` with the time elapsed, refreshed every second until EndWork.
  void BeginWork(std::string label);
  void EndWork();

 private:
  void DrawLocked(const std::string& text);
  void Tick();

  int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool shown_ = false;
  std::optional<std::pair<size_t, size_t>> file_;
  std::string streaming_;
  std::chrono::steady_clock::time_point stream_start_, last_draw_;
  std::string work_label_;
  std::chrono::steady_clock::time_point work_start_;
  bool working_ = false;
  std::thread ticker_;
};

// For loaders: tell `display`, if any, which file of how many comes next.
void NoteFile(Display* display, size_t index, size_t count);

// For loaders: while this lives, `display`, if any, shows `label` and the time elapsed.
class Work {
 public:
  Work(Display* display, std::string label);
  ~Work();
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

 private:
  Display* display_;
};

}  // namespace dosacor::progress

#endif  // DOSACOR_PKG_PROGRESS_PROGRESS_H_
