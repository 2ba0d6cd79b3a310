#include "pkg/config/arguments_file.h"

#include <string_view>

#include "pkg/config/settings_file.h"
#include "pkg/dotenv/dotenv.h"

namespace dosacor::config {
namespace {

constexpr std::string_view kName = "DOSACOR_ARGS";

// The option a word names ("-config=x" and "--config" name "config"); empty for a value.
std::string_view OptionOf(std::string_view word) {
  if (!word.starts_with('-')) return "";
  word.remove_prefix(word.starts_with("--") ? 2 : 1);
  return word.substr(0, word.find('='));
}

}  // namespace

Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path) {
  Result<SettingsFile> file = ReadSettingsFile(path);
  if (!file.ok()) return file.status();
  Result<dotenv::Entries> entries = dotenv::ParseFile(path, file.value().content);
  if (!entries.ok()) return entries.status();
  std::vector<std::string> words;
  for (const auto& [name, value] : entries.value()) {
    if (name != kName) return Status::Error(path + " só pode ter DOSACOR_ARGS, não " + name);
    words.clear();  // the last one counts, as in the environment
    size_t at = 0;
    while ((at = value.find_first_not_of(" \t", at)) != std::string::npos) {
      const size_t end = std::min(value.find_first_of(" \t", at), value.size());
      words.push_back(value.substr(at, end - at));
      at = end;
    }
  }
  for (const std::string& word : words) {
    const std::string_view option = OptionOf(word);
    if (option == "maquina" || option == "config" || option == "argumentos") {
      return Status::Error(path + " não pode ter a opção -" + std::string(option) +
                           ": o serviço já a dá");
    }
  }
  return words;
}

}  // namespace dosacor::config
