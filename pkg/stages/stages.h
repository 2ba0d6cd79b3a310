#ifndef DOSACOR_PKG_STAGES_STAGES_H_
#define DOSACOR_PKG_STAGES_STAGES_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

namespace dosacor::stages {

// Where a run's time went: the wall-clock seconds of each named stage. A stage timed on several
// threads at once counts the time any of them was in it, once, so that stages side by side never
// add up to more than the run lasted. Safe to use from several threads.
class Stages {
 public:
  using Clock = std::chrono::steady_clock;

  // Ends its stage when it goes out of scope (an abort unwinding through it included), or at
  // Stop. A moved-from timer ends nothing.
  class Timer {
   public:
    Timer(Timer&& other) noexcept;
    // Ends this timer's stage and takes over `other`'s.
    Timer& operator=(Timer&& other) noexcept;
    ~Timer() { Stop(); }
    void Stop();

   private:
    friend class Stages;
    Timer(Stages* stages, std::string name, std::string part);
    Stages* stages_;
    std::string name_, part_;
  };

  // Starts timing `name` until the timer ends; with `part` (a file's name), that part of the stage
  // is timed apart too.
  [[nodiscard]] Timer Time(std::string name, std::string part = "");

  // Whether `name` began.
  bool Began(const std::string& name) const;

  // Adds `seconds` to `name`, as if it had been timed.
  void Add(const std::string& name, double seconds);

  // Each stage that began, in the order it first began, with its seconds; a stage still running
  // counts up to now. `parts` gives the parts' seconds the same way.
  struct Total {
    std::string name;
    double seconds = 0;
    std::vector<std::pair<std::string, double>> parts;
  };
  std::vector<Total> Totals() const;

  // {"<name>": seconds, …}, and for a stage timed by parts "<name>_por_arquivo": {"<part>":
  // seconds, …} beside it.
  nlohmann::json Json() const;

  // "etapas mais longas: carga 3,21 s, chaves 1,10 s, comparacao 0,80 s": the `most` largest,
  // largest first; empty when no stage began.
  std::string LargestLine(size_t most = 3) const;

 private:
  struct Span {
    double seconds = 0;
    unsigned open = 0;
    Clock::time_point since;
    size_t order = 0;
    double SoFar(Clock::time_point now) const;
  };
  struct Stage {
    Span whole;
    std::map<std::string, Span> parts;
  };
  void Open(const std::string& name, const std::string& part);
  void Close(const std::string& name, const std::string& part);

  mutable std::mutex mutex_;
  std::map<std::string, Stage> stages_;
  size_t begun_ = 0;
};

}  // namespace dosacor::stages

#endif  // DOSACOR_PKG_STAGES_STAGES_H_
