/*
 * Renders the run as one HTML page and writes it to a path. What needs the report's state happens
 * in one locked block: warnings and faulty lines are tallied by code, the extras are filled in,
 * and the page is made from the same layout the JSON report uses, with its lists cut short. The
 * output is opened and written only once the lock is released, so a slow disk does not hold up a
 * thread that adds to the report.
 */
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "internals/report/html_page.h"
#include "internals/report/report.h"
#include "pkg/outputfile/output_file.h"

namespace dosacor::report {

Status Report::WriteHtml(const std::string& path, const std::string& failure) const {
  PageExtras extras;
  std::string page;
  {
    std::lock_guard lock(mutex_);
    // Points into this report, so the page has to be built before the lock goes.
    extras.changes = changes_ ? &*changes_ : nullptr;
    std::map<std::string, size_t> codes;  // code → index in warnings_by_code
    auto count = [&](const std::string& code_text, size_t source, std::optional<uint64_t> line,
                     const std::string& message) {
      // A new code takes the next free index: with two codes listed, the third gets index 2 and a
      // fresh entry there. A repeat finds its old index and adds no entry.
      auto [at, added] = codes.try_emplace(code_text, extras.warnings_by_code.size());
      if (added) {
        extras.warnings_by_code.push_back(
            {{"codigo", code_text}, {"quantidade", 0}, {"primeiras", nlohmann::json::array()}});
      }
      nlohmann::json& code = extras.warnings_by_code[at->second];
      code["quantidade"] = code["quantidade"].get<uint64_t>() + 1;
      // The count goes on past five; only the examples stop.
      if (code["primeiras"].size() < 5) {
        code["primeiras"].push_back(
            {{"origem", sources_[source]},
             {"linha", line ? nlohmann::json(*line) : nlohmann::json(nullptr)},
             {"mensagem", message}});
      }
    };
    // The page holds counts and a few lines per code: the warnings are read from the spool once.
    (void)warnings_.ForEach([&](const SpooledWarning& r) {
      count(std::to_string(r.warning.code), r.source, r.line, r.warning.message);
      return Status();
    });
    for (const Faulted& f : faults_) count(f.fault.code, f.source, f.fault.line, f.fault.message);
    const passwd* user = ::getpwuid(::getuid());
    // A uid without a passwd entry is shown as its number.
    extras.who = user ? user->pw_name : std::to_string(::getuid());
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S %Z", std::localtime(&now));
    extras.when = when;
    if (!recent_runs_.empty()) {
      extras.history = nlohmann::json::parse(recent_runs_, nullptr, /*allow_exceptions=*/false);
    }
    // The page shows a few hundred of each list: the rest is never made JSON for it.
    page = HtmlPage(Layout(failure, kMostListedOnPage), extras);
  }
  Result<std::unique_ptr<outputfile::Output>> file = outputfile::Output::Open(path);
  if (!file.ok()) return file.status();
  Status written = file.value()->Write(page);
  return written.ok() ? file.value()->Commit() : written;
}

}  // namespace dosacor::report
