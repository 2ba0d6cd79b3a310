// Imports through the binary, one after the other, and what each run's report says changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "internals/compare/comparison.h"
#include "internals/publish/work_table.h"
#include "internals/report/change_rows.h"
#include "pkg/stages/stages.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::compare {
namespace {

using nlohmann::json;
using testing::RunOutput;

// An Iquine line of colour IQ-<n>: its formula is (IQ-<n>, ACRÍLICO, P, 900).
std::string Line(int n, const std::string& colourant, const std::string& amount,
                 const std::string& package = "0,9 L") {
  return "Tons;IQ-" + std::to_string(n) + ";Azul " + std::to_string(n) + ";;Acr\xEDlico;P;" +
         package + ";900;" + colourant + ";" + amount + "\n";
}

// Colours 1 to `colours`, each one formula of two colourants.
std::string Formulas(int colours) {
  std::string text;
  for (int n = 1; n <= colours; ++n) text += Line(n, "Preto", "1,5") + Line(n, "Azul", "2");
  return text;
}

std::string Iquine(const std::string& lines) { return testing::kIquineHeader + lines; }

// A Coral line: record `record`, colour CR<record>, one tinter; an empty `can` leaves the formula
// without an id.
std::string CoralLine(int record, const std::string& can) {
  const std::string n = std::to_string(record);
  return n + ";CR" + n + ";N;A;" + can + ";PROD;AA;;;;;2;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
}

// The counts of "mudancas".
struct Counts {
  int added = 0, removed = 0, changed = 0, unchanged = 0;
  int colours_added = 0, colours_removed = 0;
  int without_id = 0, without_id_before = 0;
  bool empty = false;
};

json CountsJson(const Counts& c) {
  return {{"formulas_novas", c.added},       {"formulas_removidas", c.removed},
          {"formulas_alteradas", c.changed}, {"formulas_iguais", c.unchanged},
          {"cores_novas", c.colours_added},  {"cores_removidas", c.colours_removed},
          {"linhas_sem_id", c.without_id},   {"linhas_sem_id_antes", c.without_id_before},
          {"tabela_vazia", c.empty}};
}

// The counts of a report's "mudancas".
json CountsOf(const json& changes) {
  json counts;
  for (const char* key :
       {"formulas_novas", "formulas_removidas", "formulas_alteradas", "formulas_iguais",
        "cores_novas", "cores_removidas", "linhas_sem_id", "linhas_sem_id_antes", "tabela_vazia"}) {
    counts[key] = changes.at(key);
  }
  return counts;
}

json Formula(int n, const std::string& capacity = "900") {
  return {{"cor_codigo", "IQ-" + std::to_string(n)},
          {"produto", "ACR\xC3\x8DLICO"},
          {"base", "P"},
          {"capacidade", std::stoi(capacity)}};
}

json Changed(int n, json colourants, json fields = json::array()) {
  json formula = Formula(n);
  formula["corantes"] = std::move(colourants);
  formula["campos"] = std::move(fields);
  return formula;
}

json Examples(json added, json removed, json changed, json colours_added, json colours_removed) {
  return {{"formulas_novas", std::move(added)},
          {"formulas_removidas", std::move(removed)},
          {"formulas_alteradas", std::move(changed)},
          {"cores_novas", std::move(colours_added)},
          {"cores_removidas", std::move(colours_removed)}};
}

const json kNone = json::array();

class ComparisonTest : public testing::ScratchTest {
 protected:
  // Imports `text` for `machine` (for Coral the text of one file), the report in r.json.
  RunOutput Import(const std::string& machine, const std::string& text,
                   std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-maquina", machine, "-relatorio", "r.json"};
    if (machine == "coral") {
      dir_.Write("coral/a.txt", text);
      args.insert(args.end(), {"-pasta", "coral"});
    } else {
      args.insert(args.end(), {"-arquivo", dir_.Write("f.csv", text)});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  json Report() const { return json::parse(std::ifstream(dir_.path() + "/r.json")); }

  std::string Checksum(const std::string& table) {
    return db_->Rows("CHECKSUM TABLE " + table).at(0).at(1).value_or("NULL");
  }
  std::string WorkTables() { return db_->WorkTables(); }

  // The changes file's lines as "kind|id|colourant|before|after", sorted.
  std::vector<std::string> Written(const std::string& name) const {
    std::ifstream file(dir_.path() + "/" + name);
    std::string line;
    EXPECT_TRUE(std::getline(file, line));
    EXPECT_EQ(std::string(report::ChangeRows::kHeader), line + "\n");
    std::vector<std::string> written;
    while (std::getline(file, line)) {
      std::vector<std::string> fields;
      std::stringstream cells(line);
      for (std::string cell; std::getline(cells, cell, ';');) {
        fields.push_back(cell.substr(1, cell.size() - 2));
      }
      EXPECT_EQ(report::ChangeRows::kFields, fields.size() + (line.back() == ';')) << line;
      fields.resize(report::ChangeRows::kFields);
      written.push_back(fields[0] + "|" + fields[2] + "|" + fields[10] + "|" + fields[11] + "|" +
                        fields[12]);
    }
    std::sort(written.begin(), written.end());
    return written;
  }

  // The same lines, from the live and the previous table by SQL of its own.
  std::vector<std::string> IndependentChanges() {
    const std::string amounts =
        "SELECT id, corante, GROUP_CONCAT(REPLACE(mls, '.', ',') ORDER BY mls SEPARATOR ' + ') AS "
        "m FROM %s GROUP BY id, corante";
    const std::string signature =
        "SELECT id, GROUP_CONCAT(CONCAT_WS('|', corante, mls, colecao, cor_nome, embalagem) "
        "ORDER BY CONCAT_WS('|', corante, mls, colecao, cor_nome, embalagem)) AS s FROM %s GROUP "
        "BY id";
    auto of = [](std::string text, const std::string& table) {
      return text.replace(text.find("%s"), 2, table);
    };
    const std::string sql =
        "SET SESSION group_concat_max_len = 1048576; WITH a AS (" +
        of(amounts, "dosacor_iquine_anterior") + "), n AS (" + of(amounts, "dosacor_iquine") +
        "), sa AS (" + of(signature, "dosacor_iquine_anterior") + "), sn AS (" +
        of(signature, "dosacor_iquine") +
        "), tipos AS (SELECT sa.id, IF(sn.id IS NULL, 'removida', 'alterada') AS tipo FROM sa "
        "LEFT JOIN sn ON sn.id = sa.id WHERE sn.id IS NULL OR sn.s <> sa.s UNION SELECT sn.id, "
        "'nova' FROM sn LEFT JOIN sa ON sa.id = sn.id WHERE sa.id IS NULL), corantes AS (SELECT "
        "id, corante FROM a UNION SELECT id, corante FROM n) SELECT CONCAT_WS('|', t.tipo, t.id, "
        "c.corante, IFNULL(a.m, ''), IFNULL(n.m, '')) FROM tipos t JOIN corantes c ON c.id = "
        "t.id LEFT JOIN a ON a.id = c.id AND a.corante = c.corante LEFT JOIN n ON n.id = c.id "
        "AND n.corante = c.corante";
    std::vector<std::string> expected;
    for (const db::Row& row : db_->Rows(sql)) expected.push_back(row.at(0).value_or("NULL"));
    std::sort(expected.begin(), expected.end());
    return expected;
  }
};

TEST_F(ComparisonTest, CountsWhatEachDeliveryChanges) {
  struct Case {
    const char* name;
    std::string machine;
    std::optional<std::string> first;  // none: the table is new
    std::string second;
    Counts counts;
    json examples;
  };
  const std::string three = Formulas(3);
  const Case cases[] = {
      {"identical",
       "iquine",
       Iquine(three),
       Iquine(three),
       {.unchanged = 3},
       Examples(kNone, kNone, kNone, kNone, kNone)},
      {"a colour added",
       "iquine",
       Iquine(three),
       Iquine(three + Line(4, "Preto", "1")),
       {.added = 1, .unchanged = 3, .colours_added = 1},
       Examples({Formula(4)}, kNone, kNone, {"IQ-4"}, kNone)},
      {"a colour removed",
       "iquine",
       Iquine(three),
       Iquine(Formulas(2)),
       {.removed = 1, .unchanged = 2, .colours_removed = 1},
       Examples(kNone, {Formula(3)}, kNone, kNone, {"IQ-3"})},
      {"an amount changed",
       "iquine",
       Iquine(three),
       Iquine(Formulas(1) + Line(2, "Preto", "2,5") + Line(2, "Azul", "2") +
              Line(3, "Preto", "1,5") + Line(3, "Azul", "2")),
       {.changed = 1, .unchanged = 2},
       Examples(kNone, kNone,
                {Changed(2, {{{"corante", "PRETO"}, {"antes", {1.5}}, {"depois", {2.5}}}})}, kNone,
                kNone)},
      {"a colourant added",
       "iquine",
       Iquine(three),
       Iquine(three + Line(1, "Amarelo", "0,25")),
       {.changed = 1, .unchanged = 2},
       Examples(kNone, kNone,
                {Changed(1, {{{"corante", "AMARELO"}, {"antes", kNone}, {"depois", {0.25}}}})},
                kNone, kNone)},
      {"a row repeated",
       "iquine",
       Iquine(three),
       Iquine(three + Line(3, "Azul", "2")),
       {.changed = 1, .unchanged = 2},
       Examples(kNone, kNone,
                {Changed(3, {{{"corante", "AZUL"}, {"antes", {2.0}}, {"depois", {2.0, 2.0}}}})},
                kNone, kNone)},
      {"a package label changed",
       "iquine",
       Iquine(three),
       Iquine(Formulas(2) + Line(3, "Preto", "1,5", "0,9 LT") + Line(3, "Azul", "2", "0,9 LT")),
       {.changed = 1, .unchanged = 2},
       Examples(kNone, kNone,
                {Changed(3, kNone,
                         {{{"campo", "embalagem"}, {"antes", "0,9 L"}, {"depois", "0,9 LT"}}})},
                kNone, kNone)},
      {"rows without an id",
       "coral",
       std::string(testing::kCoralHeader) + CoralLine(1, "3600") + CoralLine(2, "3600") +
           CoralLine(3, ""),
       std::string(testing::kCoralHeader) + CoralLine(1, "3600") + CoralLine(2, "3600") +
           CoralLine(3, "") + CoralLine(4, ""),
       {.unchanged = 2, .colours_added = 1, .without_id = 2, .without_id_before = 1},
       Examples(kNone, kNone, kNone, {"CR4"}, kNone)},
      {"the first import",
       "iquine",
       std::nullopt,
       Iquine(three),
       {.added = 3, .colours_added = 3, .empty = true},
       Examples(kNone, kNone, kNone, kNone, kNone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_ = std::make_unique<testing::ScratchDatabase>();
    dir_.Write(".env", db_->EnvFile());
    if (c.first) {
      ASSERT_EQ(0, Import(c.machine, *c.first).status);
    }
    // Forced: an identical delivery would otherwise be skipped as the one live.
    RunOutput run = Import(c.machine, c.second, {"-forcar"});
    ASSERT_EQ(0, run.status) << run.err;
    const json changes = Report().at("mudancas");
    EXPECT_EQ(CountsJson(c.counts), CountsOf(changes)) << run.err;
    EXPECT_EQ(c.examples, changes.at("exemplos")) << run.err;
    EXPECT_EQ(50, changes.at("limite_remocao_pct"));
  }
}

TEST_F(ComparisonTest, ReportsItsLinesBeforeTheTableLine) {
  ASSERT_EQ(0, Import("iquine", Iquine(Formulas(3))).status);
  RunOutput run = Import("iquine", Iquine(Formulas(2) + Line(3, "Preto", "1,75") +
                                          Line(3, "Azul", "2") + Line(1204, "Preto", "1")));
  ASSERT_EQ(0, run.status) << run.err;
  std::string messages;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) messages += line.substr(20) + "\n";
  EXPECT_NE(std::string::npos,
            messages.find("mudanças em dosacor_iquine: 1 fórmula nova, 0 removidas, 1 alterada, "
                          "2 iguais; 1 cor nova, 0 removidas; alteradas por tipo: quantidades "
                          "1, corantes 0, embalagem 0, nome da cor 0, coleção 0, outros 0\n"
                          "fórmula nova: cor IQ-1204, produto ACR\xC3\x8DLICO, base P, capacidade "
                          "900\n"
                          "fórmula alterada: cor IQ-3, produto ACR\xC3\x8DLICO, base P, capacidade "
                          "900; PRETO: 1,50 → 1,75\n"
                          "cor nova: IQ-1204\n"
                          "tabela dosacor_iquine: 7 linhas depois, 6 antes;"))
      << messages;
}

// An Iquine line with every value given; `colour` may be blank.
std::string Full(const std::string& colour, const std::string& name, const std::string& collection,
                 const std::string& package, const std::string& colourant,
                 const std::string& amount) {
  return collection + ";" + colour + ";" + name + ";;Acr\xEDlico;P;" + package + ";900;" +
         colourant + ";" + amount + "\n";
}

// Two colourants for each of colours IQ-1 to IQ-8, then a delivery that changes each in one or
// more ways: the counts by kind are exact, a rare kind has its example beside a frequent one, a
// blank colour code is no colour, and the changes file holds every change, row by row, as an
// independent comparison in SQL of the table kept and the new one finds them.
TEST_F(ComparisonTest, ChangesByKindAndEveryChangeInTheFile) {
  auto formula = [](int n, const std::string& name = "Azul", const std::string& collection = "Tons",
                    const std::string& package = "0,9 L", const std::string& black = "1,5") {
    const std::string colour = "IQ-" + std::to_string(n);
    return Full(colour, name, collection, package, "Preto", black) +
           Full(colour, name, collection, package, "Azul", "2");
  };
  std::string first;
  for (int n = 1; n <= 8; ++n) first += formula(n);
  ASSERT_EQ(0, Import("iquine", Iquine(first)).status);
  const std::string second = formula(1) + formula(2, "Azul", "Tons", "0,9 L", "1,75") +
                             formula(3, "Azul", "Tons", "0,9 LT") +
                             formula(4, "Azul Mar", "Tons", "0,9 L", "3") + formula(5) +
                             Full("IQ-5", "Azul", "Tons", "0,9 L", "Amarelo", "0,25") +
                             formula(7, "Azul", "Classicos") + formula(8) + formula(9) +
                             Full("", "Sem codigo", "Tons", "0,9 L", "Preto", "1");
  RunOutput run = Import("iquine", Iquine(second), {"-mudancas", "m.csv"});
  ASSERT_EQ(0, run.status) << run.err;
  const json changes = Report().at("mudancas");
  EXPECT_EQ(1, changes.at("formulas_novas"));
  EXPECT_EQ(1, changes.at("formulas_removidas"));
  EXPECT_EQ(5, changes.at("formulas_alteradas"));
  EXPECT_EQ(2, changes.at("formulas_iguais"));
  EXPECT_EQ(1, changes.at("cores_novas"));
  EXPECT_EQ(1, changes.at("cores_removidas"));
  EXPECT_EQ(1, changes.at("formulas_chave_vazia").at("novas"));
  const json& kinds = changes.at("por_tipo");
  const std::map<std::string, std::vector<std::string>> want = {
      {"quantidades", {"IQ-2", "IQ-4"}}, {"corantes", {"IQ-5"}}, {"embalagem", {"IQ-3"}},
      {"nome_cor", {"IQ-4"}},            {"colecao", {"IQ-7"}},  {"outros", {}}};
  for (const auto& [kind, colours] : want) {
    EXPECT_EQ(colours.size(), kinds.at(kind).at("formulas")) << kind;
    std::vector<std::string> shown;
    for (const json& example : kinds.at(kind).at("exemplos")) shown.push_back(example.at("cor_codigo"));
    EXPECT_EQ(colours, shown) << kind;
  }
  EXPECT_EQ(json::parse(R"([{"produto": "ACRÍLICO", "base": "P", "novas": 1, "removidas": 1,
                             "alteradas": 5}])"),
            changes.at("por_produto_base"));
  EXPECT_NE(std::string::npos, run.err.find("; 1 fórmulas com a chave em branco (novas 1, "
                                            "removidas 0, alteradas 0, iguais 0); alteradas por "
                                            "tipo: quantidades 2, corantes 1, embalagem 1, nome "
                                            "da cor 1, coleção 1, outros 0\n"))
      << run.err;

  const std::vector<std::string> expected = IndependentChanges();
  EXPECT_EQ(16u, expected.size());
  EXPECT_EQ(expected, Written("m.csv"));
}

// Few changes are read bucket by bucket, most read whole: both count alike and write every change.
// A formula whose two amounts swap colourants keeps the same rows but for the pairing, which the
// sums on the server must still tell apart.
TEST_F(ComparisonTest, FewOrManyChangesAreCountedAlikeAndAllWritten) {
  struct Case {
    const char* name;
    int colours, every;
  };
  for (const Case& c : {Case{"few", 4000, 400}, Case{"many", 30000, 1}}) {
    SCOPED_TRACE(c.name);
    std::string first, second;
    int changed = 0;
    for (int n = 1; n <= c.colours; ++n) first += Line(n, "Preto", "1,5") + Line(n, "Azul", "2");
    for (int n = 1; n <= c.colours - 50; ++n) {
      if (n % c.every != 0) {
        second += Line(n, "Preto", "1,5") + Line(n, "Azul", "2");
      } else if (++changed % 2 == 1) {
        second += Line(n, "Preto", "2") + Line(n, "Azul", "1,5");
      } else {
        second += Line(n, "Preto", "1,75") + Line(n, "Azul", "2");
      }
    }
    for (int n = c.colours + 1; n <= c.colours + 50; ++n) {
      second += Line(n, "Preto", "1,5") + Line(n, "Azul", "2");
    }
    ASSERT_EQ(0, Import("iquine", Iquine(first)).status);
    RunOutput run = Import("iquine", Iquine(second), {"-mudancas", "m.csv"});
    ASSERT_EQ(0, run.status) << run.err;
    const json changes = Report().at("mudancas");
    Counts want{.added = 50,
                .removed = 50,
                .changed = changed,
                .unchanged = c.colours - 50 - changed,
                .colours_added = 50,
                .colours_removed = 50};
    EXPECT_EQ(CountsJson(want), CountsOf(changes));
    EXPECT_EQ(changed, changes.at("por_tipo").at("quantidades").at("formulas"));
    const std::vector<std::string> expected = IndependentChanges();
    EXPECT_EQ(size_t(2 * (changed + 100)), expected.size());
    EXPECT_EQ(expected, Written("m.csv"));
  }
}

TEST_F(ComparisonTest, SkippedOnRequest) {
  ASSERT_EQ(0, Import("iquine", Iquine(Formulas(3))).status);
  RunOutput run = Import("iquine", Iquine(Formulas(1)), {"-sem-comparacao"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("mudanças")) << run.err;
  EXPECT_TRUE(Report().at("mudancas").is_null());
  EXPECT_EQ("2", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
}

// Ten formulas of ten colours; deliveries that keep 6 and 4 of them.
TEST_F(ComparisonTest, RemovalLimitRefusesASuspiciousDelivery) {
  const std::string kept = "; nada foi trocado e as fórmulas anteriores foram mantidas";
  struct Case {
    const char* name;
    int kept_formulas;
    std::vector<std::string> options;
    std::string error;  // empty: imported
  };
  const Case cases[] = {
      {"40 % at 30",
       6,
       {"-limite-remocao", "30"},
       "a nova carga removeria 40,0 % das fórmulas (4 de 10) e 40,0 % das cores (4 de 10) de "
       "dosacor_iquine, mais que o limite de 30 % (-limite-remocao)" +
           kept},
      {"40 % at 50", 6, {"-limite-remocao", "50"}, ""},
      {"60 % strict",
       4,
       {"-estrito"},
       "a nova carga removeria 60,0 % das fórmulas (6 de 10) e 60,0 % das cores (6 de 10) de "
       "dosacor_iquine, mais que o limite de 50 % (o padrão; -limite-remocao 100 publica assim "
       "mesmo)" +
           kept},
      {"60 % without strict: the default, 50",
       4,
       {},
       "a nova carga removeria 60,0 % das fórmulas (6 de 10) e 60,0 % das cores (6 de 10) de "
       "dosacor_iquine, mais que o limite de 50 % (o padrão; -limite-remocao 100 publica assim "
       "mesmo)" +
           kept},
      {"60 % at 100: the old way", 4, {"-limite-remocao", "100"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, Import("iquine", Iquine(Formulas(10))).status);
    const std::string before = Checksum("dosacor_iquine");
    const std::string previous = Checksum("dosacor_iquine_anterior");
    RunOutput run = Import("iquine", Iquine(Formulas(c.kept_formulas)), c.options);
    const json report = Report();
    const double percent = 10.0 * (10 - c.kept_formulas);
    EXPECT_EQ(percent, report.at("mudancas").at("formulas_removidas_pct"));
    EXPECT_EQ(percent, report.at("mudancas").at("cores_removidas_pct"));
    if (c.error.empty()) {
      EXPECT_EQ(0, run.status) << run.err;
      EXPECT_EQ(std::to_string(2 * c.kept_formulas),
                db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
      EXPECT_EQ(before, Checksum("dosacor_iquine_anterior"));
    } else {
      EXPECT_EQ(1, run.status) << run.err;
      EXPECT_EQ(c.error, report.at("erro"));
      EXPECT_NE(std::string::npos, run.err.find(c.error + "\n")) << run.err;
      EXPECT_EQ(before, Checksum("dosacor_iquine"));
      EXPECT_EQ(previous, Checksum("dosacor_iquine_anterior"));
      EXPECT_EQ("0", WorkTables());
      EXPECT_EQ(c.options.empty() || c.options == std::vector<std::string>{"-estrito"} ? 50 : 30,
                report.at("mudancas").at("limite_remocao_pct"));
    }
  }
}

TEST_F(ComparisonTest, ZeroRefusesAnyRemoval) {
  ASSERT_EQ(0, Import("iquine", Iquine(Formulas(3))).status);
  RunOutput run =
      Import("iquine", Iquine(Formulas(3) + Line(4, "Preto", "1")), {"-limite-remocao", "0"});
  EXPECT_EQ(0, run.status) << run.err;
  run = Import("iquine", Iquine(Formulas(3)), {"-limite-remocao=0"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "a nova carga removeria 25,0 % das fórmulas (1 de 4) e 25,0 % das cores (1 de 4) de "
      "dosacor_iquine, mais que o limite de 0 % (-limite-remocao); nada foi trocado e as "
      "fórmulas anteriores foram mantidas",
      Report().at("erro"));
  EXPECT_EQ("7", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
}

// The live table's rows wait in a temporary file: a run that cannot make one stops before it
// loads anything, and says so; one that skips the comparison needs none.
TEST_F(ComparisonTest, WithoutATemporaryFileTheRunStopsBeforeLoading) {
  ASSERT_EQ(0, Import("iquine", Iquine(Formulas(3))).status);
  const std::string before = Checksum("dosacor_iquine");
  const std::map<std::string, std::string> env = {{"TMPDIR", dir_.path() + "/nenhuma"}};
  const std::vector<std::string> args = {"-maquina", "iquine", "-arquivo",
                                         dir_.Write("f.csv", Iquine(Formulas(4)))};
  RunOutput run = testing::RunDosacor(args, dir_.path(), env);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ("arquivo temporário da comparação (TMPDIR): open " + dir_.path() +
                "/nenhuma: no such file or directory",
            testing::LastLogMessage(run.err));
  EXPECT_EQ(std::string::npos, run.err.find("lidas")) << run.err;
  EXPECT_EQ(before, Checksum("dosacor_iquine"));
  EXPECT_EQ("0", WorkTables());
  std::vector<std::string> skipping = args;
  skipping.push_back("-sem-comparacao");
  run = testing::RunDosacor(skipping, dir_.path(), env);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("8", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
}

// A stop while the formulas of either table are being read ends that statement too, at once: the
// live table's beside the load, the work table's beside its keys.
TEST_F(ComparisonTest, StopEndsTheComparisonAtOnce) {
  std::string big;
  for (int n = 1; n <= 100000; ++n) big += Line(n, "Preto", "1,5") + Line(n, "Azul", "2");
  ASSERT_EQ(0, Import("iquine", Iquine(big)).status);
  const std::string before = Checksum("dosacor_iquine");
  auto running = [&](const std::string& like) {
    return *db_->Value(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND ID <> "
        "CONNECTION_ID() AND INFO LIKE '" +
        like + "'");
  };
  const std::string reading = "SELECT LEFT(CAST(IFNULL(id, %) AS BINARY), 4) AS balde%";
  // The new catalogue's buckets are read back only when the client could not sum them as it sent
  // the rows: here because the first line has an escape, which the server reads itself.
  const std::string doubtful = "Tons;IQ-0;Az\\ul;;Acr\xEDlico;P;0,9 L;900;Preto;1,5\n";
  const std::pair<std::string, std::string> rounds[] = {{"dosacor_iquine GROUP BY", big},
                                                        {"dosacor_iquine_carga_", doubtful + big}};
  for (const auto& [table, lines] : rounds) {
    SCOPED_TRACE(table);
    bool signalled = false;
    RunOutput run = testing::RunDosacor(
        {"-maquina", "iquine", "-arquivo", dir_.Write("f.csv", Iquine(lines)), "-forcar"},
        dir_.path(), {}, false, [&](int pid) {
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (running(reading + "FROM " + table + "%") == "0" &&
                 std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          signalled = ::kill(pid, SIGTERM) == 0;
        });
    ASSERT_TRUE(signalled);
    EXPECT_EQ("0", running("%")) << run.err;
    EXPECT_EQ(128 + SIGTERM, run.status) << run.err;
    EXPECT_EQ(before, Checksum("dosacor_iquine"));
    EXPECT_EQ("0", WorkTables());
  }
}

// Two tables compared in the process itself: the live one of colours IQ-1 to IQ-30000, one
// formula (one row) each, and a new one that changes its copy of them by hand, in ways no
// delivery could (the loads trim and capitalize the colours). The ids are digested as on a server
// without MD5. Enough formulas that changing them all leaves too many buckets differing to pick.
class HandEditedTablesTest : public testing::ScratchTest {
 protected:
  static constexpr int kColours = 30000;

  void Tables(const std::string& live_edit, const std::string& work_edit) {
    const std::string edit = live_edit.empty() ? "" : live_edit + ";";
    db_->Exec("DROP TABLE IF EXISTS dosacor_x, dosacor_x_nova; " +
              publish::CreateFormulaTable("dosacor_x") + Insert("dosacor_x", "seq", "seq") + edit +
              " CREATE TABLE dosacor_x_nova LIKE dosacor_x; INSERT INTO dosacor_x_nova SELECT * "
              "FROM dosacor_x; " +
              work_edit);
  }

  // Formulas of colours IQ-<colour> and amounts <amount> hundredths, over the rows of `from`.
  static std::string Insert(const std::string& table, const std::string& colour,
                            const std::string& amount,
                            const std::string& from = testing::Sequence(kColours)) {
    const std::string code = "CONCAT('IQ-', " + colour + ")";
    return "INSERT INTO " + table +
           " (colecao, cor_codigo, cor_nome, produto, base, embalagem, capacidade, corante, mls, "
           "id) SELECT 'TONS', " +
           code + ", 'Azul', 'ACRILICO', 'P', '0,9 L', 900, 'PRETO', " + amount +
           " / 100, LEFT(SHA2(CONCAT(" + code + ", '|ACRILICO|P|900'), 256), 32) FROM " + from +
           ";";
  }

  report::Changes Compare() {
    std::unique_ptr<db::Handle> db = Connect();
    const Deadline ctx = Deadline::After(std::chrono::minutes(2));
    Result<std::unique_ptr<Comparison>> comparison =
        Comparison::Start(ctx, *db, "dosacor_x", "dosacor_x_nova", stages_);
    EXPECT_TRUE(comparison.ok()) << comparison.status().message();
    if (!comparison.ok()) return {};
    Result<publish::RowCounts> rows = comparison.value()->Compare();
    EXPECT_TRUE(rows.ok()) << rows.status().message();
    colours_read_ = comparison.value()->colours_read();
    fingerprints_ = comparison.value()->fingerprints();
    return comparison.value()->Finish(50);
  }

  std::string Fingerprint(const std::string& table) {
    Result<std::string> read =
        ReadCatalogueFingerprint(Deadline::After(std::chrono::minutes(1)), *Connect(), table);
    EXPECT_TRUE(read.ok()) << read.status().message();
    return read.ok() ? read.value() : "";
  }

  stages::Stages stages_;
  // By the last Compare.
  bool colours_read_ = false;
  Comparison::Fingerprints fingerprints_;
};

TEST_F(HandEditedTablesTest, ColoursOnOneSideOnly) {
  struct Case {
    const char* name;
    std::string live_edit, work_edit;
    Counts counts;
    json colours_added, colours_removed;  // the examples
    // Whether the colours of both tables had to be grouped: not when the buckets that differ
    // hold the same codes, byte for byte, on both sides.
    bool grouped = true;
  };
  const std::string of = " WHERE cor_codigo = ";
  const Case cases[] = {
      {"identical", "", "", {.unchanged = kColours}, kNone, kNone, false},
      {"one amount changed",
       "",
       "UPDATE dosacor_x_nova SET mls = 9" + of + "'IQ-7'",
       {.changed = 1, .unchanged = kColours - 1},
       kNone,
       kNone,
       false},
      {"a colour renamed in case only",
       "",
       "UPDATE dosacor_x_nova SET cor_codigo = 'iq-7'" + of + "'IQ-7'",
       {.unchanged = kColours},
       kNone,
       kNone},
      {"a colour given a trailing blank",
       "",
       "UPDATE dosacor_x_nova SET cor_codigo = 'IQ-8 '" + of + "'IQ-8'",
       {.unchanged = kColours},
       kNone,
       kNone},
      {"a formula of a colour another bucket has",
       "",
       "INSERT INTO dosacor_x_nova (cor_codigo, produto, base, capacidade, corante, mls, id) "
       "VALUES ('IQ-3', 'ESMALTE', 'P', 900, 'PRETO', 1, LEFT(SHA2('IQ-3|ESMALTE|P|900', 256), "
       "32))",
       {.added = 1, .unchanged = kColours},
       kNone,
       kNone},
      {"a colour added",
       "",
       Insert("dosacor_x_nova", "30001", "1", "(SELECT 1) AS one"),
       {.added = 1, .unchanged = kColours, .colours_added = 1},
       {"IQ-30001"},
       kNone},
      {"a colour removed",
       "",
       "DELETE FROM dosacor_x_nova" + of + "'IQ-5'",
       {.removed = 1, .unchanged = kColours - 1, .colours_removed = 1},
       kNone,
       {"IQ-5"}},
      {"a colour blanked",
       "",
       "UPDATE dosacor_x_nova SET cor_codigo = ''" + of + "'IQ-11'",
       {.unchanged = kColours - 1, .colours_removed = 1},
       kNone,
       {"IQ-11"}},
      // The client reads NULL as "NULL": the colour named so is new all the same.
      {"NULL spelt out",
       "UPDATE dosacor_x SET cor_codigo = NULL" + of + "'IQ-9'",
       "UPDATE dosacor_x_nova SET cor_codigo = 'NULL' WHERE cor_codigo IS NULL",
       {.unchanged = kColours, .colours_added = 1},
       {"NULL"},
       kNone},
      {"every amount changed",
       "",
       "UPDATE dosacor_x_nova SET mls = mls + 1",
       {.changed = kColours},
       kNone,
       kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables(c.live_edit, c.work_edit);
    const report::Changes changes = Compare();
    const Counts counts{.added = int(changes.added),
                        .removed = int(changes.removed),
                        .changed = int(changes.changed),
                        .unchanged = int(changes.unchanged),
                        .colours_added = int(changes.colours_added),
                        .colours_removed = int(changes.colours_removed)};
    EXPECT_EQ(CountsJson(c.counts), CountsJson(counts));
    EXPECT_EQ(c.colours_added, json(changes.colours_added_examples));
    EXPECT_EQ(c.colours_removed, json(changes.colours_removed_examples));
    EXPECT_EQ(c.grouped, colours_read_);
  }
}

// The fingerprints the comparison gives at no cost are those a table read alone has, and tell a
// hand edit that keeps the table's size.
TEST_F(HandEditedTablesTest, FingerprintsOfTheComparisonAreThoseOfEachTableAlone) {
  struct Case {
    const char* name;
    std::string work_edit;
    bool same;
  };
  const Case cases[] = {
      {"the same rows, written in another order",
       "DELETE FROM dosacor_x_nova; INSERT INTO dosacor_x_nova SELECT * FROM dosacor_x ORDER BY "
       "id DESC",
       true},
      {"one amount changed", "UPDATE dosacor_x_nova SET mls = 9 WHERE cor_codigo = 'IQ-7'", false},
      {"a row deleted, a copy of another inserted",
       "DELETE FROM dosacor_x_nova WHERE cor_codigo = 'IQ-7'; INSERT INTO dosacor_x_nova SELECT * "
       "FROM dosacor_x WHERE cor_codigo = 'IQ-8'",
       false},
      {"every row deleted", "DELETE FROM dosacor_x_nova", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables("", c.work_edit);
    Compare();
    EXPECT_EQ(64u, fingerprints_.live.size());
    EXPECT_EQ(Fingerprint("dosacor_x"), fingerprints_.live);
    EXPECT_EQ(Fingerprint("dosacor_x_nova"), fingerprints_.work);
    EXPECT_EQ(c.same, fingerprints_.work == fingerprints_.live);
  }
}

// The rows of the buckets that differ may hold more colours than are worth keeping: the
// comparison then groups the colours of both tables, even those of one bucket alike on both sides.
TEST_F(HandEditedTablesTest, TooManyColoursToKeepAreGrouped) {
  const std::string many = testing::Sequence(100001);
  db_->Exec("DROP TABLE IF EXISTS dosacor_x, dosacor_x_nova; " +
            publish::CreateFormulaTable("dosacor_x") +
            "INSERT INTO dosacor_x (cor_codigo, produto, base, capacidade, corante, mls, id) "
            "SELECT CONCAT('IQ-', seq), 'ACRILICO', 'P', 900, 'PRETO', 1, CONCAT('abcd', seq) "
            "FROM " +
            many +
            "; CREATE TABLE dosacor_x_nova LIKE dosacor_x; INSERT INTO "
            "dosacor_x_nova SELECT * FROM dosacor_x; UPDATE dosacor_x_nova SET mls = 2 WHERE "
            "cor_codigo = 'IQ-1'");
  const report::Changes changes = Compare();
  EXPECT_EQ(1u, changes.changed);
  EXPECT_EQ(100000u, changes.unchanged);
  EXPECT_EQ(0u, changes.colours_added + changes.colours_removed);
  EXPECT_TRUE(colours_read_);
}

}  // namespace
}  // namespace dosacor::compare
