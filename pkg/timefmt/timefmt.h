#ifndef DOSACOR_PKG_TIMEFMT_TIMEFMT_H_
#define DOSACOR_PKG_TIMEFMT_TIMEFMT_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Instants as the run's report and history write them and as people read them back.
namespace dosacor::timefmt {

using Clock = std::chrono::system_clock;

// ISO 8601 in local time with milliseconds and the offset: "2026-12-16T10:32:05.123-03:00".
std::string IsoLocal(Clock::time_point at);

// UTC as a DATETIME(6) literal's text: "2026-12-16 13:32:05.123456".
std::string UtcDatetime(Clock::time_point at);

// The instant of a UtcDatetime text (fractions optional); nullopt for any other text.
std::optional<Clock::time_point> ParseUtcDatetime(std::string_view text);

// Local time in `format`, a strftime pattern ("%d/%m/%Y %H:%M").
std::string Local(Clock::time_point at, const char* format);

}  // namespace dosacor::timefmt

#endif  // DOSACOR_PKG_TIMEFMT_TIMEFMT_H_
