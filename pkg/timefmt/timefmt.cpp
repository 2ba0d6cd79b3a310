/*
 * Turns clock times into text and reads one of the forms back. The formatters take the calendar
 * fields from whole seconds, in local time or UTC, and the two with a fraction add it from Micros.
 * ParseUtcDatetime reads the form UtcDatetime writes, and also shorter fractions or none.
 */
#include "pkg/timefmt/timefmt.h"

#include <cstdio>
#include <ctime>

namespace dosacor::timefmt {
namespace {

std::tm LocalTm(Clock::time_point at) {
  const std::time_t seconds = Clock::to_time_t(at);
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  return tm;
}

// Microseconds past the whole second, also before 1970.
long Micros(Clock::time_point at) {
  auto since = std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch());
  long micros = static_cast<long>(since.count() % 1000000);
  // The remainder takes the sign of the count: -250000 becomes 750000.
  return micros < 0 ? micros + 1000000 : micros;
}

}  // namespace

std::string IsoLocal(Clock::time_point at) {
  const std::tm tm = LocalTm(at);
  char text[128];
  const long offset = tm.tm_gmtoff / 60;
  // The sign is printed apart from the hours, or an offset of -30 minutes would lose it: -210
  // minutes gives -03:30. Dividing the microseconds cuts, so 999999 gives .999.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld%c%02ld:%02ld",
                tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                Micros(at) / 1000, offset < 0 ? '-' : '+', (offset < 0 ? -offset : offset) / 60,
                (offset < 0 ? -offset : offset) % 60);
  return text;
}

std::string UtcDatetime(Clock::time_point at) {
  const std::time_t seconds = Clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, Micros(at));
  return text;
}

std::optional<Clock::time_point> ParseUtcDatetime(std::string_view text) {
  std::tm tm{};
  int used = 0;
  const std::string whole(text);
  // %n stores how far the match went and is not counted in the 6.
  if (std::sscanf(whole.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &used) != 6) {
    return std::nullopt;
  }
  long micros = 0;
  if (static_cast<size_t>(used) < whole.size()) {
    if (whole[used] != '.') return std::nullopt;
    int digits = 0;
    for (size_t i = used + 1; i < whole.size(); ++i, ++digits) {
      if (whole[i] < '0' || whole[i] > '9' || digits == 6) return std::nullopt;
      micros = micros * 10 + (whole[i] - '0');
    }
    // Scales a short fraction to microseconds: ".25" reads as 25 and becomes 250000.
    for (; digits < 6; ++digits) micros *= 10;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return Clock::from_time_t(::timegm(&tm)) + std::chrono::microseconds(micros);
}

std::string Local(Clock::time_point at, const char* format) {
  const std::tm tm = LocalTm(at);
  char text[128];
  const size_t n = std::strftime(text, sizeof text, format, &tm);
  // strftime gives 0 when the text does not fit, leaving the buffer unspecified; using n then
  // makes an empty string.
  return std::string(text, n);
}

}  // namespace dosacor::timefmt
