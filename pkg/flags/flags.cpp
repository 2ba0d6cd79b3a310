#include "pkg/flags/flags.h"

#include <algorithm>
#include <array>
#include <utility>

#include "pkg/unicode/unicode.h"

namespace dosacor::flags {
namespace {

// The spellings Go's strconv.ParseBool accepts, which the tool's users already know.
std::optional<bool> ParseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "false", "FALSE", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) return true;
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) return false;
  return std::nullopt;
}

}  // namespace

FlagSet::FlagSet(std::string program, std::ostream& err)
    : program_(std::move(program)), err_(err) {}

void FlagSet::String(std::string name, std::string usage, std::string* target) {
  target->clear();
  options_.push_back({std::move(name), std::move(usage), target, nullptr});
}

void FlagSet::Bool(std::string name, std::string usage, bool* target) {
  *target = false;
  options_.push_back({std::move(name), std::move(usage), nullptr, target});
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
  return Set(*option, value, args, pos);
}

std::optional<FlagSet::Outcome> FlagSet::Set(Option& option, std::optional<std::string_view> value,
                                             const std::vector<std::string>& args,
                                             std::size_t* pos) {
  if (option.flag != nullptr) {
    std::optional<bool> parsed = value ? ParseBool(*value) : std::optional<bool>(true);
    if (!parsed) {
      return Fail("invalid boolean value " + unicode::Quote(*value) + " for -" + option.name +
                  ": parse error");
    }
    *option.flag = *parsed;
    return std::nullopt;
  }
  if (!value) {
    if (*pos == args.size()) return Fail("flag needs an argument: -" + option.name);
    value = args[(*pos)++];
  }
  option.text->assign(*value);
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
    err_ << "  -" << option->name << (option->flag != nullptr ? "" : " string") << "\n    \t"
         << option->usage << '\n';
  }
  err_.flush();
}

}  // namespace dosacor::flags
