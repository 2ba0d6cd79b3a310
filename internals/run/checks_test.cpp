/*
 * Feeds RunChecks hand-built candidates and compares the message of the status it returns, where
 * an empty expected text means the run may go on. Small builders make the looks, loads and changes
 * that a candidate points to. Tables of cases then pair a candidate with a moment, the options and
 * the exact Portuguese wording, singular and plural included. Some candidates appear at more than
 * one moment, or both strict and not, to pin when a check speaks and when it stays silent.
 */
#include "internals/run/checks.h"

#include <gtest/gtest.h>

#include "internals/report/report.h"

namespace dosacor::run {
namespace {

// The counts are what the "100,0 %" messages are worked out from: 4 removed with nothing else set
// reads as "4 de 4", and 2 colours removed of 2 before as "2 de 2".
report::Changes AllRemoved() {
  report::Changes changes;
  changes.table = "dosacor_sw";
  changes.removed = 4;
  changes.colours_removed = 2;
  changes.colours_before = 2;
  return changes;
}

// A scanned file whose counted lines have these field counts.
load::FileLook Looked(std::map<uint64_t, uint64_t> field_counts) {
  load::FileLook look;
  look.scanned = true;
  // The sum is the total the messages quote, so {{11, 9}, {10, 1}} counts 10 lines. It has to be
  // taken before the move below, which gives the map away.
  for (const auto& [fields, lines] : field_counts) look.scan.records_counted += lines;
  look.scan.field_counts = std::move(field_counts);
  return look;
}

report::FileLoad Loaded(uint64_t warnings, uint64_t skipped) {
  report::FileLoad load;
  load.path = "sw.csv";
  load.warnings = warnings;
  load.skipped = skipped;
  return load;
}

// Each check runs at its moment only, and the first that fails is the run's error.
TEST(RunChecksTest, EachCheckAtItsMoment) {
  const report::Changes removed = AllRemoved();
  // In `fits` one line in ten has 10 fields, and the other nine are enough for the file to pass as
  // an 11-field layout. In `eleven` all three lines have 11, which is what makes it wrong for
  // Iquine.
  const load::FileLook fits = Looked({{11, 9}, {10, 1}}), eleven = Looked({{11, 3}});
  const report::FileLoad clean = Loaded(0, 0), warned = Loaded(2, 0), skipped = Loaded(0, 3);
  const report::FileLoad warned_once = Loaded(1, 0), skipped_once = Loaded(0, 1);
  struct Case {
    const char* name;
    Moment moment;
    Candidate candidate;
    bool strict;
    std::string error;
  };
  const std::string limit =
      "a nova carga removeria 100,0 % das fórmulas (4 de 4) e 100,0 % das cores (2 de 2) de "
      "dosacor_sw, mais que o limite de 50 % (o padrão; -limite-remocao 100 publica assim mesmo); "
      "nada foi trocado e as fórmulas anteriores foram mantidas";
  // Candidates hold addresses of the locals above, so those must be named variables that live
  // until the loop ends.
  const Candidate sw_file{
      .look = &fits, .path = "sw.csv", .brand = "Sherwin-Williams", .fields = 11, .layout = "11"};
  const Candidate iquine_file{
      .look = &eleven, .path = "iq.csv", .brand = "Iquine", .fields = 10, .layout = "10"};
  const std::string sw_as_iquine =
      "o arquivo \"iq.csv\" tem 11 campos por linha (em 3 das 3 primeiras linhas); o layout da "
      "Iquine tem 10 e o da Sherwin-Williams 11: é um arquivo da Sherwin-Williams? (-maquina sw); "
      "nada foi trocado";
  // A candidate names only the fields its case needs, and the rest keep their defaults. Order of
  // moments shows in the pairs: `removed` gives no error at kFilled and the limit's error at
  // kCompared, while zero rows are an error at kFilled only when strict. In the revert case
  // `before` is 9 yet the text says "4 de 4", so the percentages come from the changes and not
  // from `before`.
  const Case cases[] = {
      {"layout fits", Moment::kFileLooked, sw_file, true, ""},
      {"layout differs, strict", Moment::kFileLooked, iquine_file, true, sw_as_iquine},
      {"layout differs: refused all the same", Moment::kFileLooked, iquine_file, false,
       sw_as_iquine},
      {"a clean load", Moment::kFileLoaded, {.load = &clean}, true, ""},
      {"warnings, strict",
       Moment::kFileLoaded,
       {.load = &warned},
       true,
       "modo estrito: o servidor deu 2 avisos ao carregar \"sw.csv\""},
      {"skipped lines, strict",
       Moment::kFileLoaded,
       {.load = &skipped},
       true,
       "modo estrito: 3 linhas de \"sw.csv\" foram ignoradas"},
      {"one warning, strict",
       Moment::kFileLoaded,
       {.load = &warned_once},
       true,
       "modo estrito: o servidor deu 1 aviso ao carregar \"sw.csv\""},
      {"one skipped line, strict",
       Moment::kFileLoaded,
       {.load = &skipped_once},
       true,
       "modo estrito: 1 linha de \"sw.csv\" foi ignorada"},
      {"empty over a table with rows, once compared",
       Moment::kCompared,
       {.rows = 0, .table = "dosacor_sw", .before = 1},
       false,
       "a nova carga não tem nenhuma fórmula e dosacor_sw tem 1 linha; nada foi trocado e as "
       "fórmulas anteriores foram mantidas (-permitir-vazia publica assim mesmo)"},
      {"empty over an empty table",
       Moment::kCompared,
       {.rows = 0, .table = "dosacor_sw"},
       false,
       ""},
      {"a revert over the limit",
       Moment::kCompared,
       {.rows = 5, .changes = &removed, .table = "dosacor_sw", .before = 9, .revert = true},
       true,
       "a reversão removeria 100,0 % das fórmulas (4 de 4) e 100,0 % das cores (2 de 2) de "
       "dosacor_sw, mais que o limite de 50 % (o padrão; -limite-remocao 100 publica assim mesmo); "
       "nada foi trocado e as fórmulas atuais foram mantidas"},
      {"warnings, not strict", Moment::kFileLoaded, {.load = &warned}, false, ""},
      {"empty, strict, once filled",
       Moment::kFilled,
       {.rows = 0},
       true,
       "modo estrito: a importação não gerou nenhuma fórmula"},
      {"empty, not strict: a line only", Moment::kFilled, {.rows = 0}, false, ""},
      {"empty is not looked at once compared",
       Moment::kCompared,
       {.rows = 0, .changes = &removed},
       true,
       limit},
      {"the limit waits for the comparison",
       Moment::kFilled,
       {.rows = 5, .changes = &removed},
       true,
       ""},
      {"no comparison made", Moment::kCompared, {.rows = 5}, true, ""},
  };
  for (const Case& c : cases) {
    // Fresh options for each case leave the removal limit at its default, which is why the
    // expected texts say "o padrão" after the 50 %.
    options::RunOptions options;
    options.strict = c.strict;
    report::Report report;
    EXPECT_EQ(c.error, RunChecks(c.moment, c.candidate, options, report).message()) << c.name;
  }
}

// A file of another field count names the brand whose layout it fits, when one does.
TEST(RunChecksTest, AFileOfAnotherLayoutNamesTheBrandItFits) {
  struct Case {
    std::map<uint64_t, uint64_t> counts;
    std::string_view brand, layout;
    // The messages print `layout` as it is given, so the Suvinil case shows "11 ou 9" although
    // `fields` is 11.
    uint64_t fields;
    std::string error;
  };
  // The commonest field count is the one reported: 999 + 1 lines read as "999 das 1.000", and a
  // single line takes the singular "da primeira linha". With {{3, 2}, {10, 1}} the count is 3,
  // which fits no brand, so the message ends without suggesting a -maquina.
  const Case cases[] = {
      {{{10, 999}, {9, 1}},
       "Sherwin-Williams",
       "11",
       11,
       "o arquivo \"f\" tem 10 campos por linha (em 999 das 1.000 primeiras linhas); o layout da "
       "Sherwin-Williams tem 11 e o da Iquine 10: é um arquivo da Iquine? (-maquina iquine); nada "
       "foi trocado"},
      {{{28, 1}},
       "Iquine",
       "10",
       10,
       "o arquivo \"f\" tem 28 campos por linha (em 1 da primeira linha); o layout da Iquine tem "
       "10 e o da Coral 28: é um arquivo da Coral? (-maquina coral); nada foi trocado"},
      {{{10, 4}},
       "Suvinil",
       "11 ou 9",
       11,
       "o arquivo \"f\" tem 10 campos por linha (em 4 das 4 primeiras linhas); o layout da "
       "Suvinil tem 11 ou 9 e o da Iquine 10: é um arquivo da Iquine? (-maquina iquine); nada foi "
       "trocado"},
      {{{3, 2}, {10, 1}},
       "Iquine",
       "10",
       10,
       "o arquivo \"f\" tem 3 campos por linha (em 2 das 3 primeiras linhas); o layout da Iquine "
       "tem 10; nada foi trocado"},
      // Half is not most: the file loads, its faulty lines reported.
      {{{10, 2}, {11, 2}}, "Iquine", "10", 10, ""},
  };
  for (const Case& c : cases) {
    const load::FileLook look = Looked(c.counts);
    report::Report report;
    // Default options are enough here: a wrong layout is refused without -estrito.
    EXPECT_EQ(
        c.error,
        RunChecks(
            Moment::kFileLooked,
            {.look = &look, .path = "f", .brand = c.brand, .fields = c.fields, .layout = c.layout},
            {}, report)
            .message())
        << c.error;
  }
}

// -permitir-vazia lets an empty catalogue replace a full table, and nothing else.
TEST(RunChecksTest, AnEmptyCatalogueGoesThroughWhenAllowed) {
  options::RunOptions options;
  options.allow_empty = true;
  report::Report report;
  // 0 rows over 1200 would be refused at this moment without allow_empty.
  EXPECT_TRUE(RunChecks(Moment::kCompared, {.rows = 0, .table = "dosacor_sw", .before = 1200},
                        options, report)
                  .ok());
  // allow_empty is still set, so this shows that strict mode refuses an empty load at kFilled even
  // when an empty catalogue is allowed.
  options.strict = true;
  EXPECT_EQ("modo estrito: a importação não gerou nenhuma fórmula",
            RunChecks(Moment::kFilled, {.rows = 0}, options, report).message());
}

}  // namespace
}  // namespace dosacor::run
