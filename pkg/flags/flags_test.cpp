/*
 * Runs a table of command lines through a FlagSet built afresh for each row and compares four
 * results: the outcome, the values stored in the registered targets, the arguments left over and
 * the text written to the error stream. The targets are registered before Parse, and the results
 * are read after it. A second test feeds the boolean option its accepted and refused spellings.
 * The expected usage text is spelled out in full, so a change to an option's name, help text or
 * layout has to be made here as well.
 */
#include "pkg/flags/flags.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace dosacor::flags {
namespace {

// Sorted by name, although the test registers maquina first and arquivo third: the listing does
// not follow the order of registration. An option that takes a value shows the word string after
// its name, the boolean one shows nothing there.
constexpr char kUsage[] =
    "Usage of dosacor:\n"
    "  -arquivo string\n"
    "    \tarquivo da iquine\n"
    "  -inputs string\n"
    "    \textra inputs k=v,...\n"
    "  -maquina string\n"
    "    \tiquine|coral\n"
    "  -pasta string\n"
    "    \tpasta dos arquivos da coral\n"
    "  -versao\n"
    "    \tmostra a versão\n";

struct Values {
  std::string maquina = {};
  std::string inputs = {};
  std::string arquivo = {};
  std::string pasta = {};
  bool versao = false;
  // Compares all five members, so a row also fails when parsing changes an option that the row
  // does not mention.
  bool operator==(const Values&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to show both sides of a
// failed comparison; it must stay in the namespace of Values.
void PrintTo(const Values& v, std::ostream* os) {
  *os << "{maquina=\"" << v.maquina << "\" inputs=\"" << v.inputs << "\" arquivo=\"" << v.arquivo
      << "\" pasta=\"" << v.pasta << "\" versao=" << v.versao << "}";
}

// A row states what differs from an uneventful parse: members left out mean kOk, empty values,
// nothing remaining and no output.
struct Case {
  std::string name = {};
  std::vector<std::string> args = {};
  FlagSet::Outcome outcome = FlagSet::Outcome::kOk;
  Values values = {};
  std::vector<std::string> remaining = {};
  std::string output = {};
};

// A failed parse prints its reason on one line and then the usage; the help rows expect the usage
// alone and use kUsage directly.
std::string Error(const std::string& line) { return line + "\n" + kUsage; }

TEST(FlagSetTest, ParsesTheWayUsersWriteOptions) {
  using enum FlagSet::Outcome;
  // A well-formed option is consumed even when it fails, so --versao=x leaves just -pasta=p
  // behind, while a malformed one stays at the front of the remaining arguments, as ---x does.
  // Values stored before the stop are kept: in that boolean row maquina is coral and pasta is
  // still empty. A string option takes the next argument whatever it looks like, so -maquina
  // -pasta stores "-pasta". A boolean takes a value through an equals sign alone, which makes the
  // true after -versao a word that ends the parse.
  const std::vector<Case> cases = {
      {.name = "nothing", .args = {}},
      {.name = "one dash, next argument",
       .args = {"-maquina", "coral"},
       .values = {.maquina = "coral"}},
      {.name = "two dashes, next argument",
       .args = {"--maquina", "coral"},
       .values = {.maquina = "coral"}},
      {.name = "one dash, joined", .args = {"-maquina=coral"}, .values = {.maquina = "coral"}},
      {.name = "two dashes, joined", .args = {"--maquina=coral"}, .values = {.maquina = "coral"}},
      {.name = "value keeps later equals signs",
       .args = {"-inputs=pasta=A,x=1=2"},
       .values = {.inputs = "pasta=A,x=1=2"}},
      {.name = "empty joined value", .args = {"-maquina=coral", "-maquina="}},
      {.name = "value starting with a dash",
       .args = {"-maquina", "-pasta"},
       .values = {.maquina = "-pasta"}},
      {.name = "last occurrence wins",
       .args = {"-maquina", "iquine", "-arquivo=a.csv", "--maquina=coral"},
       .values = {.maquina = "coral", .arquivo = "a.csv"}},
      {.name = "word before the options",
       .args = {"coral", "-maquina", "coral"},
       .remaining = {"coral", "-maquina", "coral"}},
      {.name = "options after a word are left alone",
       .args = {"-maquina", "coral", "extra", "-pasta", "p", "-h"},
       .values = {.maquina = "coral"},
       .remaining = {"extra", "-pasta", "p", "-h"}},
      {.name = "empty argument is a word",
       .args = {"", "-maquina=coral"},
       .remaining = {"", "-maquina=coral"}},
      {.name = "lone dash stops and stays",
       .args = {"-maquina=coral", "-", "-pasta=p"},
       .values = {.maquina = "coral"},
       .remaining = {"-", "-pasta=p"}},
      {.name = "lone double dash stops and is consumed",
       .args = {"-maquina=coral", "--", "-pasta=p"},
       .values = {.maquina = "coral"},
       .remaining = {"-pasta=p"}},
      {.name = "names are case sensitive",
       .args = {"-MAQUINA", "coral"},
       .outcome = kError,
       .remaining = {"coral"},
       .output = Error("flag provided but not defined: -MAQUINA")},
      {.name = "unknown name shown without its value and with one dash",
       .args = {"--nome=x=y"},
       .outcome = kError,
       .output = Error("flag provided but not defined: -nome")},
      {.name = "-h", .args = {"-h"}, .outcome = kHelp, .output = kUsage},
      {.name = "--h", .args = {"--h"}, .outcome = kHelp, .output = kUsage},
      {.name = "-help after valid options",
       .args = {"-maquina", "coral", "-pasta=p", "-help"},
       .outcome = kHelp,
       .values = {.maquina = "coral", .pasta = "p"},
       .output = kUsage},
      {.name = "--help with a value",
       .args = {"--help=yes", "-maquina=coral"},
       .outcome = kHelp,
       .remaining = {"-maquina=coral"},
       .output = kUsage},
      {.name = "missing argument",
       .args = {"-pasta=p", "--maquina"},
       .outcome = kError,
       .values = {.pasta = "p"},
       .output = Error("flag needs an argument: -maquina")},
      {.name = "three dashes",
       .args = {"---x", "-maquina=coral"},
       .outcome = kError,
       .remaining = {"---x", "-maquina=coral"},
       .output = Error("bad flag syntax: ---x")},
      {.name = "one dash then equals",
       .args = {"-=x"},
       .outcome = kError,
       .remaining = {"-=x"},
       .output = Error("bad flag syntax: -=x")},
      {.name = "two dashes then equals",
       .args = {"--=x"},
       .outcome = kError,
       .remaining = {"--=x"},
       .output = Error("bad flag syntax: --=x")},
      {.name = "boolean alone", .args = {"-versao"}, .values = {.versao = true}},
      {.name = "boolean with two dashes", .args = {"--versao"}, .values = {.versao = true}},
      {.name = "boolean last occurrence wins",
       .args = {"-versao", "--versao=false"},
       .values = {.versao = false}},
      {.name = "boolean leaves the next word alone",
       .args = {"-versao", "true", "-maquina=coral"},
       .values = {.versao = true},
       .remaining = {"true", "-maquina=coral"}},
      {.name = "boolean leaves the next option alone",
       .args = {"-versao", "-maquina", "coral"},
       .values = {.maquina = "coral", .versao = true}},
      {.name = "bad boolean value",
       .args = {"-maquina=coral", "--versao=x", "-pasta=p"},
       .outcome = kError,
       .values = {.maquina = "coral"},
       .remaining = {"-pasta=p"},
       .output = Error("invalid boolean value \"x\" for -versao: parse error")},
      {.name = "empty boolean value",
       .args = {"-versao="},
       .outcome = kError,
       .output = Error("invalid boolean value \"\" for -versao: parse error")},
      {.name = "bad boolean value quoted with escapes",
       .args = {"-versao=sim \"já\"\n"},
       .outcome = kError,
       .output = Error("invalid boolean value \"sim \\\"já\\\"\\n\" for -versao: parse error")},
  };

  for (const Case& c : cases) {
    // The checks below are the same lines for each row, so the trace is what tells which row
    // failed.
    SCOPED_TRACE(c.name);
    // Declared before the FlagSet that is given it, so that the stream is destroyed after its
    // user.
    std::ostringstream err;
    FlagSet flags("dosacor", err);
    // Registration resets the targets to their defaults.
    Values got = {.maquina = "old", .versao = true};
    flags.String("maquina", "iquine|coral", &got.maquina);
    flags.String("inputs", "extra inputs k=v,...", &got.inputs);
    flags.String("arquivo", "arquivo da iquine", &got.arquivo);
    flags.String("pasta", "pasta dos arquivos da coral", &got.pasta);
    flags.Bool("versao", "mostra a versão", &got.versao);

    // Parse runs first because the three checks after it look at what it left behind; EXPECT goes
    // on after a mismatch, so one failing row shows all its differences.
    EXPECT_EQ(c.outcome, flags.Parse(c.args));
    EXPECT_EQ(c.values, got);
    EXPECT_EQ(c.remaining, flags.Remaining());
    EXPECT_EQ(c.output, err.str());
  }
}

TEST(FlagSetTest, ReadsTheBooleanSpellings) {
  // The digit, the single letter in either case, and the word in lower, upper or capitalised form.
  // Another mix of case, such as tRUE, belongs to the refused list below.
  const std::vector<std::pair<std::string, bool>> accepted = {
      {"1", true},    {"t", true},      {"T", true},      {"true", true},
      {"TRUE", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"false", false}, {"FALSE", false}, {"False", false},
  };
  for (const auto& [text, want] : accepted) {
    SCOPED_TRACE(text);
    std::ostringstream err;
    FlagSet flags("dosacor", err);
    bool got;
    flags.Bool("versao", "mostra a versão", &got);
    // The switch first set on its own shows that a false spelling turns it off again.
    EXPECT_EQ(FlagSet::Outcome::kOk, flags.Parse({"-versao", "-versao=" + text}));
    EXPECT_EQ(want, got);
    EXPECT_EQ("", err.str());
  }
  // The loop variable is a std::string so that the plus signs below join text. " true" shows that
  // spaces are not trimmed, and "2" that a number other than 1 does not count as true.
  for (const std::string text : {"yes", "no", "tRUE", "2", " true", "on"}) {
    SCOPED_TRACE(text);
    std::ostringstream err;
    FlagSet flags("dosacor", err);
    // Starts as true so that the check for false below proves something: registration writes the
    // default, and the refused value leaves it there.
    bool got = true;
    flags.Bool("versao", "mostra a versão", &got);
    EXPECT_EQ(FlagSet::Outcome::kError, flags.Parse({"-versao=" + text}));
    EXPECT_FALSE(got);
    // The usage lists the options registered on this FlagSet, here versao alone, so kUsage does
    // not fit.
    EXPECT_EQ(
        "invalid boolean value \"" + text +
            "\" for -versao: parse error\nUsage of dosacor:\n  -versao\n    \tmostra a versão\n",
        err.str());
  }
}

}  // namespace
}  // namespace dosacor::flags
