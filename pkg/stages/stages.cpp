/*
 * Keeps a running total of seconds for each named stage and its parts, behind one mutex. Time
 * hands out a Timer whose constructor calls Open and whose end calls Close, each pair raising and
 * lowering a count of open timers, so overlapping timers on one name measure their union. Totals
 * takes a snapshot under the lock, and Json and LargestLine format that snapshot without touching
 * the map. A Timer keeps a raw pointer, so its Stages must outlive it.
 */
#include "pkg/stages/stages.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace dosacor::stages {
namespace {

void Begin(Stages::Clock::time_point now, unsigned* open, Stages::Clock::time_point* since) {
  // Only the first of overlapping timers sets the start; later ones just raise the count.
  if ((*open)++ == 0) *since = now;
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string shown = text;
  // The decimal point becomes a comma, so 3.216 is shown as "3,22".
  std::replace(shown.begin(), shown.end(), '.', ',');
  return shown;
}

}  // namespace

double Stages::Span::SoFar(Clock::time_point now) const {
  if (open == 0) return seconds;
  return seconds + std::chrono::duration<double>(now - since).count();
}

Stages::Timer::Timer(Stages* stages, std::string name, std::string part)
    : stages_(stages), name_(std::move(name)), part_(std::move(part)) {
  stages_->Open(name_, part_);
}

Stages::Timer::Timer(Timer&& other) noexcept
    : stages_(std::exchange(other.stages_, nullptr)),
      name_(std::move(other.name_)),
      part_(std::move(other.part_)) {}

Stages::Timer& Stages::Timer::operator=(Timer&& other) noexcept {
  if (this == &other) return *this;
  // The stage held so far must be closed before its name and part are overwritten.
  Stop();
  stages_ = std::exchange(other.stages_, nullptr);
  name_ = std::move(other.name_);
  part_ = std::move(other.part_);
  return *this;
}

void Stages::Timer::Stop() {
  if (stages_ == nullptr) return;
  // The pointer is cleared before Close, so a second Stop, or the destructor after a Stop, does
  // nothing.
  std::exchange(stages_, nullptr)->Close(name_, part_);
}

Stages::Timer Stages::Time(std::string name, std::string part) {
  return Timer(this, std::move(name), std::move(part));
}

void Stages::Open(const std::string& name, const std::string& part) {
  // Read before taking the lock, so time spent waiting for the mutex counts as part of the stage.
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  auto [at, added] = stages_.try_emplace(name);
  if (added) at->second.whole.order = begun_++;
  Begin(now, &at->second.whole.open, &at->second.whole.since);
  if (part.empty()) return;
  auto [piece, new_part] = at->second.parts.try_emplace(part);
  // The size already includes the new part, so the first gets 1; only the relative order matters.
  if (new_part) piece->second.order = at->second.parts.size();
  Begin(now, &piece->second.open, &piece->second.since);
}

void Stages::Close(const std::string& name, const std::string& part) {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  auto end = [now](Span& span) {
    // Only the last close adds time: with timers open from 0 to 3 s and from 2 to 5 s, the count
    // goes 1, 2, 1, 0 and 5 s are added, not 6. The check for zero keeps the unsigned count from
    // wrapping.
    if (span.open > 0 && --span.open == 0) {
      span.seconds += std::chrono::duration<double>(now - span.since).count();
    }
  };
  Stage& stage = stages_[name];
  end(stage.whole);
  if (!part.empty()) end(stage.parts[part]);
}

bool Stages::Began(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return stages_.contains(name);
}

void Stages::Add(const std::string& name, double seconds) {
  std::lock_guard lock(mutex_);
  auto [at, added] = stages_.try_emplace(name);
  if (added) at->second.whole.order = begun_++;
  at->second.whole.seconds += seconds;
}

std::vector<Stages::Total> Stages::Totals() const {
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  std::vector<std::pair<size_t, Total>> ordered;
  for (const auto& [name, stage] : stages_) {
    Total total{name, stage.whole.SoFar(now), {}};
    std::vector<std::pair<size_t, std::pair<std::string, double>>> parts;
    for (const auto& [part, span] : stage.parts)
      parts.push_back({span.order, {part, span.SoFar(now)}});
    // The map iterates by name, so sorting on the stored order brings back the order in which
    // parts began.
    std::sort(parts.begin(), parts.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& part : parts) total.parts.push_back(std::move(part.second));
    ordered.push_back({stage.whole.order, std::move(total)});
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Total> totals;
  for (auto& item : ordered) totals.push_back(std::move(item.second));
  return totals;
}

nlohmann::json Stages::Json() const {
  nlohmann::json stages = nlohmann::json::object();
  for (const Total& total : Totals()) {
    stages[total.name] = total.seconds;
    if (total.parts.empty()) continue;
    nlohmann::json parts = nlohmann::json::object();
    for (const auto& [part, seconds] : total.parts) parts[part] = seconds;
    stages[total.name + "_por_arquivo"] = std::move(parts);
  }
  return stages;
}

std::string Stages::LargestLine(size_t most) const {
  std::vector<Total> totals = Totals();
  if (totals.empty()) return "";
  // Stable, so stages with equal seconds stay in the order Totals gave them.
  std::stable_sort(totals.begin(), totals.end(),
                   [](const Total& a, const Total& b) { return a.seconds > b.seconds; });
  std::string line = "etapas mais longas:";
  for (size_t i = 0; i < totals.size() && i < most; ++i) {
    line += (i == 0 ? " " : ", ") + totals[i].name + " " + Seconds(totals[i].seconds) + " s";
  }
  return line;
}

}  // namespace dosacor::stages
