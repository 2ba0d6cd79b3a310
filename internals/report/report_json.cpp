/*
 * Turns the report's state into its JSON document and writes it out. The document is first built
 * as a JSON value whose warnings array is empty; streaming dumps it to text, cuts that text inside
 * the array's brackets and feeds the spooled warnings through the gap one by one. The string and
 * file forms both run that stream and differ only in where the pieces go. The cut relies on how
 * the dump is laid out, so the indent and the key's spelling must agree with the marker searched
 * for.
 */
#include <nlohmann/json.hpp>

#include "internals/report/report.h"
#include "pkg/outputfile/output_file.h"
#include "pkg/timefmt/timefmt.h"

namespace dosacor::report {

// The caller holds mutex_: this reads the shared fields and takes no lock itself. "fim" is the
// time of this call, so a report written later shows a later end.
nlohmann::json Report::Layout(const std::string& failure, size_t most_listed) const {
  using nlohmann::json;
  json files = json::array();
  for (const FileLoad& f : files_) {
    // Tested before the push, so a limit of 2 lists the first two files and a limit of 0 lists
    // none.
    if (files.size() == most_listed) break;
    files.push_back({{"arquivo", f.path},
                     {"lidas", f.records},
                     {"gravadas", f.stored},
                     {"excluidas", f.deleted},
                     {"ignoradas", f.skipped},
                     {"avisos", f.warnings},
                     {"codificacao", f.charset},
                     {"fim_de_linha", f.line_end},
                     {"campos_errados", f.wrong_fields},
                     {"chaves_vazias", f.empty_keys},
                     {"valores_invalidos", f.bad_amounts}});
  }
  json faulty = json::array();
  for (const Faulted& f : faults_) {
    if (faulty.size() == most_listed) break;
    faulty.push_back({{"arquivo", sources_[f.source]},
                      {"linha", f.fault.line},
                      {"codigo", f.fault.code},
                      {"mensagem", f.fault.message}});
  }
  json tables = json::array();
  for (const Table& t : tables_) {
    tables.push_back({{"tabela", t.name}, {"linhas_antes", t.before}, {"linhas_depois", t.after}});
  }
  // What is not known is null, not left out, so that a reader finds the key either way: until an
  // ending is set, "resultado" and "status_saida" are null, and "categoria_erro" stays null for an
  // ending without a category.
  json layout = {{"maquina", machine_},
                 {"operacao", operation_},
                 {"sucesso", failure.empty()},
                 {"erro", failure.empty() ? json(nullptr) : json(failure)},
                 {"inicio", timefmt::IsoLocal(started_)},
                 {"fim", timefmt::IsoLocal(std::chrono::system_clock::now())},
                 {"versao", DOSACOR_VERSION},
                 {"status_saida", ending_ ? json(ending_->exit_status) : json(nullptr)},
                 {"resultado", ending_ ? json(ending_->outcome) : json(nullptr)},
                 {"categoria_erro",
                  ending_ && !ending_->category.empty() ? json(ending_->category) : json(nullptr)},
                 {"historico_id", history_id_ ? json(*history_id_) : json(nullptr)},
                 {"banco", database_},
                 {"servidor", server_},
                 {"estrito", strict_},
                 {"duracao_s", Seconds()},
                 {"etapas", stages_.Json()},
                 {"arquivos", files},
                 {"avisos", json::array()},
                 {"avisos_total", warning_total_},
                 {"avisos_nao_guardados", warnings_lost_},
                 {"linhas_rejeitadas", faulty},
                 {"constatacoes", findings_},
                 {"notas", notes_},
                 {"tabelas", tables},
                 {"mudancas", changes_ ? ChangesJson(*changes_, most_listed) : json(nullptr)},
                 {"gatilhos", triggers_}};
  // Present only when files were cut: three files under a limit of 2 give 3 here. The default
  // limit is the largest size_t, so the full report does not have this key.
  if (files_.size() > most_listed) layout["arquivos_total"] = files_.size();
  return layout;
}

// The warnings may be many: each is made a JSON value of its own in turn, never all at once, and
// written in the place of the layout's empty array.
Status Report::StreamJson(const JsonWriter& write, const std::string& failure) const {
  using nlohmann::json;
  // Held while `write` runs, so `write` must not call a method of this report that locks:
  // std::mutex is not recursive.
  std::lock_guard lock(mutex_);
  // File names and server texts need not be UTF-8: what is not becomes U+FFFD, not a failure.
  const std::string text =
      Layout(failure).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  // Matches the top-level key alone: the dump escapes a line feed inside a value, and the "avisos"
  // of each file is indented deeper than two spaces.
  constexpr std::string_view kEmpty = "\n  \"avisos\": []";
  const size_t at = text.find(kEmpty);
  // Checked before the first piece goes out, so a list known to be incomplete writes nothing.
  if (!spool_failure_.ok()) return spool_failure_;
  if (at == std::string::npos || warnings_.size() == 0) return write(text);
  // The marker is 15 characters long, so this is at + 14: the opening bracket goes out before the
  // warnings and the closing one after them.
  const size_t open = at + kEmpty.size() - 1;  // just before the closing bracket
  Status written = write(std::string_view(text).substr(0, open));
  bool first = true;
  if (written.ok()) {
    written = warnings_.ForEach([&](const SpooledWarning& r) {
      json item;
      item["origem"] = sources_[r.source];
      item["linha"] = r.line ? json(*r.line) : json(nullptr);
      item["nivel"] = r.warning.level;
      item["codigo"] = r.warning.code;
      item["mensagem"] = r.warning.message;
      item["etapa"] = r.forming ? "formacao" : "carga";
      // The comma leads each item but the first, since the last one is not known in advance.
      std::string piece = first ? "\n    " : ",\n    ";
      first = false;
      // A value's text holds no line feed of its own: each one starts an indented line.
      for (char c : item.dump(2, ' ', false, json::error_handler_t::replace)) {
        piece += c;
        if (c == '\n') piece += "    ";
      }
      return write(piece);
    });
  }
  // Puts the closing bracket, the first character of the remaining text, on a line of its own at
  // the key's indent.
  if (written.ok()) written = write("\n  ");
  if (written.ok()) written = write(std::string_view(text).substr(open));
  return written;
}

std::string Report::Json(const std::string& failure) const {
  std::string text;
  (void)StreamJson(
      [&text](std::string_view piece) {
        text += piece;
        return Status();
      },
      failure);
  return text;
}

Status Report::WriteJson(const std::string& path, const std::string& failure) const {
  Result<std::unique_ptr<outputfile::Output>> file = outputfile::Output::Open(path);
  if (!file.ok()) return file.status();
  outputfile::Output& out = *file.value();
  Status written = StreamJson([&out](std::string_view piece) { return out.Write(piece); }, failure);
  // Commit comes only after the last piece: an error from the spool or from a write returns
  // without it.
  return written.ok() ? out.Commit() : written;
}

}  // namespace dosacor::report
