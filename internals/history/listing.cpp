#include "internals/history/listing.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "internals/history/delivery.h"
#include "pkg/outputfile/output_file.h"
#include "pkg/timefmt/timefmt.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::history {
namespace {

using Columns = std::vector<std::string>;

// Characters, not bytes, so that accented headers and names line up.
size_t Width(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

std::string LocalOf(const std::string& utc) {
  std::optional<timefmt::Clock::time_point> at = timefmt::ParseUtcDatetime(utc);
  return at ? timefmt::Local(*at, "%Y-%m-%d %H:%M:%S") : utc;
}

std::string Delivery(const Row& row) {
  if (row.delivery_sha256.empty()) return "-";
  std::vector<DeliveryFile> files = ParseFilesJson(row.files_json);
  std::string text = row.delivery_sha256.substr(0, 8);
  if (!files.empty()) text += " " + files.front().name;
  if (files.size() > 1) text += " (+" + std::to_string(files.size() - 1) + ")";
  return text;
}

std::string Changes(const Row& row) {
  if (!row.added) return "-";
  return "+" + std::to_string(*row.added) + " -" + std::to_string(row.removed.value_or(0)) + " ~" +
         std::to_string(row.changed.value_or(0));
}

std::string Rows(const Row& row) {
  if (!row.rows_after) return "-";
  return std::to_string(row.rows_before.value_or(0)) + " → " + std::to_string(*row.rows_after);
}

std::string Duration(const Row& row) {
  if (!row.seconds) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", *row.seconds);
  return text;
}

// The cells come from rows another account may have written: what could steer the terminal is
// shown escaped, as in log lines.
std::string Aligned(std::vector<Columns> lines) {
  for (Columns& line : lines) {
    for (std::string& cell : line) cell = unicode::EscapeControls(cell);
  }
  std::vector<size_t> widths;
  for (const Columns& line : lines) {
    widths.resize(std::max(widths.size(), line.size()));
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], Width(line[i]));
  }
  std::string text;
  for (const Columns& line : lines) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
      out += line[i];
      if (i + 1 < line.size()) out += std::string(widths[i] - Width(line[i]) + 2, ' ');
    }
    text += out + "\n";
  }
  return text;
}

nlohmann::json Optional(const std::optional<uint64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json RowJson(const Row& row) {
  using nlohmann::json;
  json files = row.files_json.empty() ? json(nullptr) : ParseFilesValue(row.files_json);
  if (files.is_discarded()) files = nullptr;
  auto text = [](const std::string& t) { return t.empty() ? json(nullptr) : json(t); };
  return {{"id", row.id},
          {"maquina", row.machine},
          {"operacao", row.operation},
          {"resultado", row.outcome},
          {"inicio_utc", text(row.started)},
          {"fim_utc", text(row.ended)},
          {"duracao_s", row.seconds ? json(*row.seconds) : json(nullptr)},
          {"status_saida", row.exit_status ? json(*row.exit_status) : json(nullptr)},
          {"mensagem", text(row.message)},
          {"versao", row.version},
          {"usuario_so", text(row.os_user)},
          {"host", text(row.host)},
          {"conta_banco", text(row.account)},
          {"entrega_sha256", text(row.delivery_sha256)},
          {"arquivos", files},
          {"linhas_antes", Optional(row.rows_before)},
          {"linhas_depois", Optional(row.rows_after)},
          {"formulas_novas", Optional(row.added)},
          {"formulas_removidas", Optional(row.removed)},
          {"formulas_alteradas", Optional(row.changed)},
          {"formulas_iguais", Optional(row.unchanged)},
          {"catalogo_sha256", text(row.catalogue_sha256)}};
}

}  // namespace

std::string ListingText(const std::vector<Row>& runs, const std::vector<Row>& live) {
  if (runs.empty()) return "nenhuma execução no histórico\n";
  std::vector<Columns> lines = {
      {"QUANDO", "MARCA", "OPERAÇÃO", "RESULTADO", "ENTREGA", "MUDANÇAS", "LINHAS", "DURAÇÃO"}};
  for (const Row& row : runs) {
    lines.push_back({LocalOf(row.started), row.machine, row.operation, row.outcome, Delivery(row),
                     Changes(row), Rows(row), Duration(row)});
  }
  std::string text = Aligned(lines);
  if (live.empty()) return text;
  std::vector<Columns> in_use = {{"EM USO", "CATÁLOGO", "DESDE", "EXECUÇÃO"}};
  for (const Row& row : live) {
    in_use.push_back({row.machine,
                      row.catalogue_sha256.empty() ? "-" : row.catalogue_sha256.substr(0, 8),
                      LocalOf(row.ended), std::to_string(row.id) + " (" + row.operation + ")"});
  }
  return text + "\n" + Aligned(in_use);
}

nlohmann::json ListingJson(const std::vector<Row>& runs, const std::vector<Row>& live) {
  nlohmann::json out = {{"execucoes", nlohmann::json::array()},
                        {"em_uso", nlohmann::json::array()}};
  for (const Row& row : runs) out["execucoes"].push_back(RowJson(row));
  for (const Row& row : live) out["em_uso"].push_back(RowJson(row));
  return out;
}

Status WriteListingJson(const std::string& path, const std::vector<Row>& runs,
                        const std::vector<Row>& live) {
  const std::string text =
      ListingJson(runs, live).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  Result<std::unique_ptr<outputfile::Output>> out = outputfile::Output::Open(path);
  if (!out.ok()) return out.status();
  Status written = out.value()->Write(text);
  return written.ok() ? out.value()->Commit() : written;
}

}  // namespace dosacor::history
