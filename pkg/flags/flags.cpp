#include "pkg/flags/flags.h"

#include <algorithm>
#include <utility>

namespace dosacor::flags {

FlagSet::FlagSet(std::string program, std::ostream& err)
    : program_(std::move(program)), err_(err) {}

void FlagSet::String(std::string name, std::string usage, std::string* target) {
  target->clear();
  options_.push_back({std::move(name), std::move(usage), target});
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args) {
  std::size_t pos = 0;
  std::optional<Outcome> outcome;
  while (!(outcome = ParseOne(args, &pos))) {
  }
  remaining_.assign(args.begin() + static_cast<std::ptrdiff_t>(pos), args.end());
  return *outcome;
}

std::optional<FlagSet::Outcome> FlagSet::ParseOne(const std::vector<std::string>& args,
                                                  std::size_t* pos) {
  if (*pos == args.size()) return Outcome::kOk;
  const std::string& arg = args[*pos];
  // A lone "-" is an ordinary word, so it ends the options like any other.
  if (arg.size() < 2 || arg[0] != '-') return Outcome::kOk;
  if (arg == "--") {
    ++*pos;
    return Outcome::kOk;
  }
  std::string_view name = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
  if (name.front() == '-' || name.front() == '=') return Fail("bad flag syntax: " + arg);
  ++*pos;

  std::optional<std::string_view> value;
  if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Option* option = Find(name);
  if (option == nullptr) {
    // Help is only a request while no option of that name was registered.
    if (name == "h" || name == "help") {
      PrintUsage();
      return Outcome::kHelp;
    }
    return Fail("flag provided but not defined: -" + std::string(name));
  }
  if (!value) {
    if (*pos == args.size()) return Fail("flag needs an argument: -" + std::string(name));
    value = args[(*pos)++];
  }
  option->target->assign(*value);
  return std::nullopt;
}

FlagSet::Option* FlagSet::Find(std::string_view name) {
  auto it = std::find_if(options_.begin(), options_.end(),
                         [name](const Option& option) { return option.name == name; });
  return it == options_.end() ? nullptr : &*it;
}

FlagSet::Outcome FlagSet::Fail(const std::string& message) {
  err_ << message << '\n';
  PrintUsage();
  return Outcome::kError;
}

void FlagSet::PrintUsage() const {
  std::vector<const Option*> sorted;
  for (const Option& option : options_) sorted.push_back(&option);
  // std::string compares as unsigned bytes, which is the order the listing promises.
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  err_ << "Usage of " << program_ << ":\n";
  for (const Option* option : sorted) {
    err_ << "  -" << option->name << " string\n    \t" << option->usage << '\n';
  }
  err_.flush();
}

}  // namespace dosacor::flags
