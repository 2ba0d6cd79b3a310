#include "pkg/logging/logging.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "pkg/unicode/unicode.h"

namespace dosacor::logging {
namespace {

// The hook and the writes it precedes share one lock: a hook reset returns only once no thread is
// inside it, so that what it points to can go right after, and no line is written between a
// display's clearing and its own.
struct Output {
  std::mutex mutex;
  std::function<void()> before_write;
};

Output& TheOutput() {
  static Output output;
  return output;
}

// write may take fewer bytes than offered, so the rest goes out in further rounds; an error or a
// zero result drops what is left without telling the caller.
void WriteAll(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// "object(mangled+0x1f) [0x…]" -> "demangled+0x1f (object)".
std::string DescribeFrame(const char* symbol) {
  std::string line = symbol;
  size_t open = line.find('(');
  size_t plus = line.find('+', open == std::string::npos ? 0 : open);
  size_t close = line.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return line;
  std::string object = line.substr(0, open);
  // With no plus inside the parentheses the offset is empty: "app(_Z3foov) [0x1]" gives "foo()
  // (app)".
  if (plus == std::string::npos || plus > close) plus = close;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  std::string offset = line.substr(plus, close - plus);
  if (mangled.empty()) return "?? (" + object + ")" + line.substr(close + 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  return name + offset + " (" + object + ")";
}

std::string CaptureStack() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  std::string stack = "abort raised at:\n";
  // Frame 0 is CaptureStack and frame 1 is Abort: the report starts at Abort's caller.
  for (int i = 2; i < count; ++i) {
    stack += "  #" + std::to_string(i - 2) + " ";
    stack += symbols ? DescribeFrame(symbols.get()[i]) : "??";
    stack += '\n';
  }
  return stack;
}

void WriteAfterHook(std::string_view text) {
  Output& output = TheOutput();
  std::lock_guard lock(output.mutex);
  if (output.before_write) output.before_write();
  WriteAll(text);
}

}  // namespace

void Log(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string line = stamp;
  line += unicode::EscapeControls(message);
  line += '\n';
  WriteAfterHook(line);
}

// Each overload captures the stack itself: the report starts at the caller of either.
void Abort(Status error) { throw AbortError(std::move(error), CaptureStack()); }

void Abort(std::string message) {
  throw AbortError(Status::Error(std::move(message)), CaptureStack());
}

void ReportAbort(const AbortError& error) {
  WriteAfterHook("panic: " + unicode::EscapeControls(error.message()) + "\n\n" + error.stack());
}

void SetBeforeWrite(std::function<void()> hook) {
  Output& output = TheOutput();
  std::lock_guard lock(output.mutex);
  output.before_write = std::move(hook);
}

}  // namespace dosacor::logging
