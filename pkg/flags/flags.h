#ifndef DOSACOR_PKG_FLAGS_FLAGS_H_
#define DOSACOR_PKG_FLAGS_FLAGS_H_

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dosacor::flags {

// A set of text and boolean options, parsed the way the tool's users write them:
//  - "-name" or "--name"; the value after the first "=", or else the next argument, whatever it
//    begins with; the last occurrence wins;
//  - a boolean option is true when given without "=", and never takes the next argument; after
//    "=" it takes 1, 0, t, f, T, F, true, false, TRUE, FALSE, True or False, anything else being
//    an error "invalid boolean value %q for -name: parse error";
//  - parsing stops at the first argument that does not begin with "-", at a lone "-", and after
//    a lone "--" (which is consumed); later arguments are left alone;
//  - "-h"/"-help" (one or two dashes, with or without a value) is a help request.
// Messages and the usage listing go to the stream given at construction, never elsewhere.
class FlagSet {
 public:
  enum class Outcome { kOk, kHelp, kError };

  // `program` fills "Usage of %s:".
  FlagSet(std::string program, std::ostream& err);

  // Registers a text option with an empty default (the target is emptied now). Names are
  // distinct. `target` must outlive Parse.
  void String(std::string name, std::string usage, std::string* target);

  // Registers a boolean switch defaulting to false (the target is set to false now). Names are
  // distinct across both kinds. `target` must outlive Parse.
  void Bool(std::string name, std::string usage, bool* target);

  // Parses `args` (without the program name). On kHelp the usage listing has been written; on
  // kError the error line and then the usage listing have been written.
  Outcome Parse(const std::vector<std::string>& args);

  // Arguments left after parsing stopped.
  const std::vector<std::string>& Remaining() const { return remaining_; }

  // "Usage of <program>:" then, per option in byte order of name, "  -<name> string" (a boolean
  // option: "  -<name>") and "    \t<usage>", each line ending in a line feed.
  void PrintUsage() const;

 private:
  struct Option {
    std::string name;
    std::string usage;
    // Exactly one of the two is set.
    std::string* text;
    bool* flag;
  };

  // Handles the argument at `*pos`, moving `*pos` past what it consumed. Returns nothing while
  // parsing goes on, else how it ended.
  std::optional<Outcome> ParseOne(const std::vector<std::string>& args, std::size_t* pos);
  // Stores `value` (absent when the argument had no "=") into `option`, taking the next argument
  // for a text option without one.
  std::optional<Outcome> Set(Option& option, std::optional<std::string_view> value,
                             const std::vector<std::string>& args, std::size_t* pos);
  Option* Find(std::string_view name);
  // Writes `message`, a line feed and the usage listing.
  Outcome Fail(const std::string& message);

  std::string program_;
  std::ostream& err_;
  std::vector<Option> options_;
  std::vector<std::string> remaining_;
};

}  // namespace dosacor::flags

#endif  // DOSACOR_PKG_FLAGS_FLAGS_H_
