#include "internals/run/checks.h"

#include <array>
#include <memory>
#include <string>

#include "internals/brands/registry.h"
#include "internals/run/removal_limit.h"
#include "pkg/plural/plural.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::run {
namespace {

// A file the server would load garbled or whole into one row is refused, strict or not: one in
// UTF-16 or UTF-32, or of two encodings, cut inside a character, holding NUL bytes or a line
// beyond any formula's.
Status Encoding(const Candidate& candidate, const options::RunOptions&, report::Events&) {
  return load::RefuseUnloadable(*candidate.look, std::string(candidate.path));
}

// "em 998 das 1.000 primeiras linhas", the counted lines of `look`.
std::string OfCounted(uint64_t lines, const load::FileLook& look) {
  const uint64_t counted = look.scan.records_counted;
  return "em " + report::Thousands(lines) + " " +
         (counted == 1 ? "da primeira linha"
                       : "das " + report::Thousands(counted) + " primeiras linhas");
}

// A file whose lines mostly lack the layout's fields is another brand's, or no formula file at
// all: loaded, it would replace the catalogue with rows of shifted fields. Refused, strict or not,
// naming the brand whose layout it fits.
Status FieldCount(const Candidate& candidate, const options::RunOptions&, report::Events&) {
  const load::FileLook& look = *candidate.look;
  if (load::FieldCountMatches(look, candidate.fields)) return Status();
  const uint64_t common = *load::CommonOtherFields(look, candidate.fields);
  std::string text = "o arquivo " + unicode::Quote(std::string(candidate.path)) + " tem " +
                     std::to_string(common) + " campos por linha (" +
                     OfCounted(look.scan.field_counts.at(common), look) + "); o layout da " +
                     std::string(candidate.brand) + " tem " + std::string(candidate.layout);
  for (const std::unique_ptr<loader::Loader>& known : loader::All()) {
    if (known->Fields() != common || known->BrandName() == candidate.brand) continue;
    text += " e o da " + known->BrandName() + " " + std::to_string(known->Fields()) +
            ": é um arquivo da " + known->BrandName() + "? (-maquina " + known->MachineID() + ")";
    break;
  }
  return Status::Input(text + "; nada foi trocado");
}

// A file of the layout's field count whose lines mostly lack a field every formula needs, or hold
// no number where the amount goes, is no delivery of the brand either: refused, strict or not.
Status FormulaFields(const Candidate& candidate, const options::RunOptions&, report::Events&) {
  if (candidate.lines == nullptr) return Status();
  const load::FileLook& look = *candidate.look;
  const load::FormulaFaults faults = load::FormulaFaultsOf(look, *candidate.lines);
  if (faults.lines * 2 <= look.scan.records_counted || !faults.first) return Status();
  return Status::Input("o arquivo " + unicode::Quote(std::string(candidate.path)) +
                       " não traz fórmulas no layout da " + std::string(candidate.brand) + " " +
                       OfCounted(faults.lines, look) + " (a linha " +
                       std::to_string(faults.first->line) + ": " + faults.first->message +
                       "); nada foi trocado");
}

// A file that looks cut is refused, strict or not: it is mostly one still being copied. In strict
// mode, so is a file with lines that lost or garbled a field, whose lines are recorded for the
// report since the file is never loaded; outside it they are reported with the load.
Status FaultyLines(const Candidate& candidate, const options::RunOptions& options,
                   report::Events& report) {
  if (candidate.lines == nullptr) return Status();
  const load::FileLook& look = *candidate.look;
  const std::string path(candidate.path);
  const std::string cut = load::CutFinding(look, *candidate.lines, path);
  if (!cut.empty()) return Status::Input(cut);
  const uint64_t unlisted = look.scan.faulty - look.scan.faults.size();
  if (unlisted > 0) {
    report.Note("o arquivo " + unicode::Quote(path) + " tem mais " +
                load::Count(unlisted, "linha rejeitada", "linhas rejeitadas") + " além das " +
                std::to_string(look.scan.faults.size()) + " listadas");
  }
  if (!options.strict) return Status();
  std::vector<report::LineFault> faults =
      load::LineFaultsOf(look, *candidate.lines, candidate.brand);
  if (faults.empty()) return Status();
  const std::string first =
      "a linha " + std::to_string(faults.front().line) + ": " + faults.front().message;
  const uint64_t count = faults.size() + unlisted;
  report.LineFaults(path, candidate.fd, std::move(faults));
  return report.Finding("o arquivo " + unicode::Quote(path) + " tem " +
                            load::Count(count, "linha rejeitada", "linhas rejeitadas") + "; " +
                            first,
                        options.strict);
}

// In strict mode, a load that raised warnings or skipped lines; outside it the file's line says
// so already.
Status LoadClean(const Candidate& candidate, const options::RunOptions& options,
                 report::Events& report) {
  const report::FileLoad& load = *candidate.load;
  if (!options.strict) return Status();
  if (load.warnings > 0) {
    return report.Finding("o servidor deu " + plural::Count(load.warnings, "aviso", "avisos") +
                              " ao carregar " + unicode::Quote(load.path),
                          options.strict);
  }
  if (load.skipped > 0) {
    return report.Finding(plural::Count(load.skipped, "linha", "linhas") + " de " +
                              unicode::Quote(load.path) +
                              (load.skipped == 1 ? " foi ignorada" : " foram ignoradas"),
                          options.strict);
  }
  return Status();
}

// A catalogue without a formula is a finding: logged, or in strict mode the run's stop.
Status EmptyGuard(const Candidate& candidate, const options::RunOptions& options,
                  report::Events& report) {
  if (candidate.rows > 0) return Status();
  return report.Finding("a importação não gerou nenhuma fórmula", options.strict);
}

// A catalogue without a formula over a table with rows is almost always a delivery gone wrong (an
// empty or cut file, the wrong folder): publishing it would leave the stores with nothing, and the
// next such run would empty the previous catalogue too. Only -permitir-vazia lets it through. A
// revert meets an empty previous catalogue before it compares (run::Run::Revert).
Status EmptyReplacement(const Candidate& candidate, const options::RunOptions& options,
                        report::Events&) {
  if (candidate.rows > 0 || candidate.before == 0 || options.allow_empty) return Status();
  const std::string table(candidate.table);
  const std::string held = table + " tem " + report::Thousands(candidate.before) + " " +
                           std::string(plural::Word(candidate.before, "linha", "linhas"));
  return Status::Limit("a nova carga não tem nenhuma fórmula e " + held +
                       "; nada foi trocado e as fórmulas anteriores foram mantidas "
                       "(-permitir-vazia publica assim mesmo)");
}

// -permitir-vazia asks for an empty catalogue to replace the table: the default limit does not
// refuse what it asks; a limit given still does.
Status RemovalLimit(const Candidate& candidate, const options::RunOptions& options,
                    report::Events&) {
  if (!candidate.changes) return Status();
  if (candidate.rows == 0 && options.allow_empty && !options.removal_limit) return Status();
  return CheckRemovalLimit(*candidate.changes, options, candidate.revert);
}

constexpr std::array kChecks = {
    Check{"codificação", Moment::kFileLooked, Encoding},
    Check{"campos por linha", Moment::kFileLooked, FieldCount},
    Check{"campos de fórmula", Moment::kFileLooked, FormulaFields},
    Check{"linhas rejeitadas", Moment::kFileLooked, FaultyLines},
    Check{"carga limpa", Moment::kFileLoaded, LoadClean},
    Check{"carga vazia", Moment::kFilled, EmptyGuard},
    Check{"catálogo vazio", Moment::kCompared, EmptyReplacement},
    Check{"limite de remoção", Moment::kCompared, RemovalLimit},
};

}  // namespace

std::span<const Check> BeforeSwap() { return kChecks; }

Status RunChecks(Moment moment, const Candidate& candidate, const options::RunOptions& options,
                 report::Events& report) {
  for (const Check& check : BeforeSwap()) {
    if (check.moment != moment) continue;
    Status passed = check.run(candidate, options, report);
    if (!passed.ok()) return passed;
  }
  return Status();
}

}  // namespace dosacor::run
