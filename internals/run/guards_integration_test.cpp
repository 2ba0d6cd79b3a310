/*
 * Runs the tool against a scratch database and checks what an import or a revert leaves behind,
 * above all that a refused one changes neither the live nor the previous catalogue. The usual path
 * is to publish one or two small catalogues, keep their checksums, run the case, then compare exit
 * status, last log message and checksums, with the JSON report or the history table where they
 * matter. The fixture's helpers build the arguments and read the tables. Order matters inside a
 * test, since each run starts from the tables the one before it left.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::run {
namespace {

using testing::CoralFile;
using testing::Row;
using testing::RunOutput;

// An Iquine file of `colours` formulas of one colourant each, the amounts `amount`.
std::string IquineFile(int colours, const std::string& amount = "1,5") {
  // Colours are numbered from IQ-0, so files of different sizes overlap: IquineFile(4) and
  // IquineFile(1, "2,5") share IQ-0 with another amount, which a comparison counts as one altered
  // formula and three new or removed ones. Zero colours would leave the header alone.
  std::string text = testing::kIquineHeader;
  for (int i = 0; i < colours; ++i) {
    text += "Tons;IQ-" + std::to_string(i) + ";Cor;;Acrilico;P;0,9 L;900;PRETO;" + amount + "\n";
  }
  return text;
}

// Runs of the tool on a scratch database, watching what each leaves in a brand's tables.
class GuardsTest : public testing::ScratchTest {
 protected:
  RunOutput Run(const std::string& machine, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-maquina", machine};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }
  RunOutput Iquine(const std::string& text, std::vector<std::string> extra = {}) {
    // The same file name is used on every call, so a test that imports twice gives the tool the
    // same path with other contents.
    extra.insert(extra.begin(), {"-arquivo", dir_.Write("iquine.csv", text)});
    return Run("iquine", extra);
  }
  RunOutput Revert(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), "-reverter");
    return Run("iquine", extra);
  }
  // The checksum of `table`, or "none" when it does not exist.
  std::string Checksum(const std::string& table) {
    // CHECKSUM TABLE answers NULL for a missing table instead of failing, so existence is asked
    // first to keep "none" apart from a NULL checksum.
    if (db_->Rows("SHOW TABLES LIKE '" + table + "'").empty()) return "none";
    return db_->Rows("CHECKSUM TABLE " + table).at(0).at(1).value_or("NULL");
  }
  // Both catalogues of a brand, as their checksums.
  std::vector<std::string> Catalogues(const std::string& brand) {
    // The order is relied on by the tests: index 0 is the live table and index 1 the previous one.
    // A revert is therefore expected to give the same pair swapped.
    return {Checksum("dosacor_" + brand), Checksum("dosacor_" + brand + "_anterior")};
  }
  std::string Count(const std::string& table) {
    return db_->Value("SELECT COUNT(*) FROM " + table).value_or("NULL");
  }
  // The tests pass the bare name r.json, which lands in the scratch directory. Call this only
  // after a run given -relatorio r.json, or the report of an earlier run may be what is read.
  nlohmann::json Json() { return nlohmann::json::parse(std::ifstream(dir_.path() + "/r.json")); }
};

TEST_F(GuardsTest, AnEmptyFileNeverReplacesAFullCatalogueUnlessAllowed) {
  const std::string refused =
      "a nova carga não tem nenhuma fórmula e dosacor_iquine tem 3 linhas; nada foi trocado e as "
      "fórmulas anteriores foram mantidas (-permitir-vazia publica assim mesmo)";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {{"cabeçalho só", testing::kIquineHeader}, {"zero bytes", ""}};
  for (const Case& c : cases) {
    // Two imports leave 3 formulas live and 2 as the previous catalogue, so both tables have
    // something to lose. They are repeated for each case because the allowed run at the end of a
    // pass empties the live table.
    ASSERT_EQ(0, Iquine(IquineFile(2)).status);
    ASSERT_EQ(0, Iquine(IquineFile(3, "2,5")).status);
    const std::vector<std::string> before = Catalogues("iquine");
    for (bool strict : {false, true}) {
      // Strict and lenient runs both exit with 1 but stop at different checks: -estrito refuses as
      // soon as the load proves empty, while the lenient run only warns about that and is refused
      // later, when the new load is set against the 3 live rows.
      RunOutput run = Iquine(c.text, strict ? std::vector<std::string>{"-estrito"}
                                            : std::vector<std::string>{"-relatorio", "r.json"});
      EXPECT_EQ(1, run.status) << c.name << run.err;
      if (strict) {
        EXPECT_EQ("modo estrito: a importação não gerou nenhuma fórmula",
                  testing::LastLogMessage(run.err))
            << c.name;
      } else {
        EXPECT_NE(std::string::npos,
                  run.err.find("atenção: a importação não gerou nenhuma fórmula\n"))
            << run.err;
        EXPECT_EQ(refused, testing::LastLogMessage(run.err)) << c.name;
        EXPECT_EQ(refused, Json()["erro"]) << c.name;
      }
      EXPECT_EQ(before, Catalogues("iquine")) << c.name;
      // The underscores are escaped because a bare one matches any character in LIKE. No work
      // table of the refused run may remain.
      EXPECT_EQ(std::vector<Row>{}, db_->Rows("SHOW TABLES LIKE 'dosacor\\_iquine\\_carga%'"));
    }

    // Here the swap does take place: the live table ends with 0 rows, and the 3 formulas it held
    // become the previous catalogue, so a revert could still bring them back.
    RunOutput allowed = Iquine(c.text, {"-permitir-vazia"});
    EXPECT_EQ(0, allowed.status) << c.name << allowed.err;
    EXPECT_NE(std::string::npos,
              allowed.err.find("ATENÇÃO: a tabela dosacor_iquine tinha 3 linhas e ficou vazia"))
        << allowed.err;
    EXPECT_EQ("0", Count("dosacor_iquine")) << c.name;
    EXPECT_EQ(before[0], Checksum("dosacor_iquine_anterior")) << c.name;
  }
}

// With no live table there are no rows to protect, so an empty file is accepted without
// -permitir-vazia. No previous table is made either, as nothing was replaced.
TEST_F(GuardsTest, AnEmptyFirstImportStillGoesThrough) {
  RunOutput run = Iquine(testing::kIquineHeader);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("0", Count("dosacor_iquine"));
  EXPECT_EQ("none", Checksum("dosacor_iquine_anterior"));
}

TEST_F(GuardsTest, ACoralPathWithNothingToLoadStopsBeforeAnythingChanges) {
  const std::string coral = dir_.Write("m1/a.txt", CoralFile(3));
  ASSERT_EQ(0, Run("coral", {"-pasta", coral}).status);  // one .txt file is a delivery
  ASSERT_EQ(0, Run("coral", {"-pasta", dir_.path() + "/m1"}).status);
  ASSERT_EQ("3", Count("dosacor_coral"));
  const std::vector<std::string> before = Catalogues("coral");
  // The staging table's checksum is kept as well as the catalogues', since these refusals must
  // come before the load writes anything at all.
  const std::string staged = Checksum("stg_coral");

  // Each path fails for its own reason: a file that is not .txt, a folder with no files, a folder
  // with only other types, and a folder whose one .txt is a link. The file in outros/sub makes the
  // count 2, which shows that subfolders are searched too.
  const std::string csv = dir_.Write("iquine-m1.csv", IquineFile(2));
  const std::string empty = dir_.path() + "/vazia";
  ASSERT_EQ(0, ::mkdir(empty.c_str(), 0755));
  dir_.Write("outros/leia-me.pdf", "x");
  dir_.Write("outros/sub/iquine.csv", IquineFile(1));
  dir_.Write("links/alvo.dat", CoralFile(1));
  // The link's target holds a valid Coral formula, so it is being a link, not bad content, that
  // keeps a.txt out.
  ASSERT_EQ(0, ::symlink("alvo.dat", (dir_.path() + "/links/a.txt").c_str()));
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {csv, "\"" + csv + "\" não é uma pasta nem um arquivo .txt da Coral; nada foi mudado"},
      {empty, "a pasta \"" + empty +
                  "\" está vazia: não tem nenhum arquivo .txt da Coral; nada foi mudado"},
      {dir_.path() + "/outros", "a pasta \"" + dir_.path() +
                                    "/outros\" não tem nenhum arquivo .txt da Coral, só 2 "
                                    "arquivos de outro tipo; nada foi mudado"},
      {dir_.path() + "/links", "nenhum arquivo .txt da Coral em \"" + dir_.path() +
                                   "/links\" pode ser carregado; nada foi mudado"},
  };
  for (const Case& c : cases) {
    RunOutput run = Run("coral", {"-pasta", c.path});
    EXPECT_EQ(1, run.status) << c.path << run.err;
    EXPECT_EQ(c.error, testing::LastLogMessage(run.err));
    EXPECT_EQ(before, Catalogues("coral")) << c.path;
    EXPECT_EQ(staged, Checksum("stg_coral")) << c.path;
  }
  // The link the walk passed over is named, as it always was.
  RunOutput run = Run("coral", {"-pasta", dir_.path() + "/links"});
  EXPECT_NE(std::string::npos, run.err.find("atenção: \"" + dir_.path() +
                                            "/links/a.txt\" é um link simbólico; ficou de fora"))
      << run.err;
}

TEST_F(GuardsTest, TheFirstImportLeavesNoPreviousCatalogueToRevertTo) {
  ASSERT_EQ(0, Iquine(IquineFile(3)).status);
  EXPECT_EQ("none", Checksum("dosacor_iquine_anterior"));
  const std::string live = Checksum("dosacor_iquine");
  RunOutput run = Revert({"-relatorio", "r.json"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "não há fórmulas anteriores da Iquine para restaurar: a tabela dosacor_iquine_anterior não "
      "existe; nada foi mudado",
      testing::LastLogMessage(run.err));
  EXPECT_EQ(live, Checksum("dosacor_iquine"));
  EXPECT_EQ(false, Json()["sucesso"]);
  // A revert with nothing to restore is reported under the category "limite", the same one a
  // missing product gets.
  EXPECT_EQ("limite", Json()["categoria_erro"]);

  // The empty table an earlier version left as the previous catalogue is nothing to restore.
  db_->Exec("CREATE TABLE dosacor_iquine_anterior LIKE dosacor_iquine");
  run = Revert({"-relatorio", "r.json"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "não há fórmulas anteriores da Iquine para restaurar: a tabela dosacor_iquine_anterior está "
      "vazia; -permitir-vazia a restaura assim mesmo; nada foi mudado",
      testing::LastLogMessage(run.err));
  EXPECT_EQ("limite", Json()["categoria_erro"]);
  EXPECT_EQ(live, Checksum("dosacor_iquine"));
  // Restoring the empty table removes 3 of 3 formulas, yet -permitir-vazia alone lets it through,
  // with no need to raise -limite-remocao.
  run = Revert({"-permitir-vazia"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("0", Count("dosacor_iquine"));
}

TEST_F(GuardsTest, ARevertIsComparedHeldToTheRemovalLimitAndCanBeValidated) {
  ASSERT_EQ(0, Iquine(IquineFile(4)).status);
  // Going from 4 formulas to 1 removes 75 %, over the default limit, so this import has to raise
  // it. It leaves IQ-0 live with amount 2,5 and the four at 1,5 as the previous catalogue.
  ASSERT_EQ(0, Iquine(IquineFile(1, "2,5"), {"-limite-remocao", "100"}).status);
  const std::vector<std::string> before = Catalogues("iquine");

  // Validating the revert compares the previous four with the live one: IQ-1 to IQ-3 are new and
  // IQ-0 is altered, its amount going from 2,5 back to 1,5. The tables must stay as they were.
  RunOutput run = Revert({"-validar", "-relatorio", "r.json"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("Validação da reversão da máquina iquine concluída; nada foi trocado",
            testing::LastLogMessage(run.err));
  EXPECT_NE(std::string::npos,
            run.err.find("mudanças em dosacor_iquine: 3 fórmulas novas, 0 removidas, 1 alterada, "
                         "0 iguais; 3 cores novas, 0 removidas"))
      << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("tabela dosacor_iquine: 4 linhas na validação, 1 mantida;"))
      << run.err;
  EXPECT_EQ(before, Catalogues("iquine"));
  nlohmann::json report = Json();
  EXPECT_EQ("validacao_reversao", report["operacao"]);
  EXPECT_EQ(3, report["mudancas"]["formulas_novas"]);

  // Back to the catalogue of four, the one of one formula is what a second revert removes.
  ASSERT_EQ(0, Revert().status);
  // The four are live again, so this revert would take away IQ-1 to IQ-3: 3 of 4 is 75 %, over the
  // 50 given.
  run = Revert({"-limite-remocao", "50"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "a reversão removeria 75,0 % das fórmulas (3 de 4) e 75,0 % das cores (3 de 4) de "
      "dosacor_iquine, mais que o limite de 50 % (-limite-remocao); nada foi trocado e as fórmulas "
      "atuais foram mantidas",
      testing::LastLogMessage(run.err));
  // The pair is `before` swapped by the successful revert, which shows that the refused one did
  // not swap it again.
  EXPECT_EQ((std::vector<std::string>{before[1], before[0]}), Catalogues("iquine"));

  // A removal equal to the limit passes: 75 % is not more than 75. This second swap puts both
  // tables back as they were in `before`.
  run = Revert({"-limite-remocao", "75", "-relatorio", "r.json"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(
      "Reversão da máquina iquine concluída: voltou a valer o catálogo que a última troca tinha "
      "substituído (1 linha); o que valia até agora (4 linhas) ficou como anterior",
      testing::LastLogMessage(run.err));
  EXPECT_EQ(before, Catalogues("iquine"));
  report = Json();
  EXPECT_EQ("reversao", report["operacao"]);
  EXPECT_EQ(3, report["mudancas"]["formulas_removidas"]);
  EXPECT_EQ(1, report["mudancas"]["formulas_alteradas"]);
}

// The server names the table a value went into; the operator reads the brand table's name there.
TEST_F(GuardsTest, WarningsNameTheBrandTableNotTheRunsOwn) {
  // The capacity "abc" is not a number, so the server warns while loading that line. Without
  // -estrito the run still succeeds, and the warning's text can be looked for in what it wrote.
  const std::string text = IquineFile(1) + "Tons;IQ-9;Cor;;Acrilico;P;0,9 L;abc;PRETO;1,5\n";
  RunOutput run = Iquine(text, {"-relatorio", "r.json", "-rejeitadas", "rej.csv"});
  ASSERT_EQ(0, run.status) << run.err;
  // MySQL names the column alone; MariaDB with its schema and table.
  const std::string column = testing::TestServerIsMysql()
                                 ? std::string("column 'capacidade'")
                                 : "`" + db_->name() + "`.`dosacor_iquine`.`capacidade`";
  auto read = [&](const std::string& name) {
    std::ifstream file(dir_.path() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // The same text reaches the operator by three ways, the log, the JSON report and the file of
  // rejected lines, and each must name the column without "_carga_", which belongs to the run's
  // own work table.
  for (const std::string& said : {run.err, read("r.json"), read("rej.csv")}) {
    EXPECT_NE(std::string::npos, said.find(column)) << said;
    EXPECT_EQ(std::string::npos, said.find("_carga_")) << said;
  }
}

// A product file not yet copied: the delivery lacks a product the live catalogue has. Refused
// before anything changes, whatever the removal; let through by -permitir-ausentes with a finding.
// The rule goes by product, so files renamed between deliveries are no such case.
TEST_F(GuardsTest, AProductMissingFromTheDeliveryIsRefusedUnlessAllowed) {
  // Two full deliveries come first so that a live and a previous catalogue both exist. The floor
  // paint is 2 of the 9 formulas live after the second, well under the 50 % limit, so the refusal
  // below comes from the missing product and not from the removal limit.
  dir_.Write("d1/interiores.txt", CoralFile(6, "INTERIOR"));
  dir_.Write("d1/piso.txt", CoralFile(2, "PISO CORALMUR", 10));
  ASSERT_EQ(0, Run("coral", {"-pasta", "d1"}).status);
  dir_.Write("d2/interiores.txt", CoralFile(7, "INTERIOR"));
  dir_.Write("d2/piso.txt", CoralFile(2, "PISO CORALMUR", 20));
  ASSERT_EQ(0, Run("coral", {"-pasta", "d2"}).status);
  const std::vector<std::string> before = Catalogues("coral");

  // The month after, its floor paint file not copied yet.
  dir_.Write("d3/interiores.txt", CoralFile(8, "INTERIOR"));
  // The expected date is asked of the server, as the tool's message gives the day of the last
  // concluded run. The end time is converted from UTC to the session's time zone, or the day could
  // differ near midnight.
  const std::string published = *db_->Value(
      "SELECT DATE_FORMAT(CONVERT_TZ(MAX(fim), '+00:00', @@session.time_zone), '%d/%m/%Y') FROM "
      "dosacor_historico WHERE resultado = 'concluida'");
  const std::string refused =
      "o produto PISO CORALMUR (2 fórmulas) não está nesta entrega; a entrega publicada em " +
      published +
      " tinha o arquivo \"piso.txt\", que não está nesta; nada foi trocado; use "
      "-permitir-ausentes se ele saiu do catálogo";
  // A validation is refused just as a real import is, with the same message, no work table left
  // and a "recusada" row in the history.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-validar"}}) {
    std::vector<std::string> args = {"-pasta", "d3", "-relatorio", "r.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOutput run = Run("coral", args);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(refused, testing::LastLogMessage(run.err));
    EXPECT_EQ(before, Catalogues("coral"));
    EXPECT_EQ("0", db_->WorkTables());
    EXPECT_EQ((Row{"recusada", "1", refused}),
              db_->Rows("SELECT resultado, status_saida, mensagem FROM dosacor_historico ORDER BY "
                        "id DESC LIMIT 1")
                  .at(0));
    EXPECT_EQ("limite", Json()["categoria_erro"]);
  }

  // Renamed files that hold every product are no missing product.
  dir_.Write("d4/interiores-2027-01.txt", CoralFile(8, "INTERIOR"));
  dir_.Write("d4/piso-2027-01.txt", CoralFile(2, "PISO CORALMUR", 20));
  RunOutput run = Run("coral", {"-pasta", "d4"});
  ASSERT_EQ(0, run.status) << run.err;
  // The d4 import has changed the live catalogue, so the earlier checksums no longer serve. This
  // one is what the next import should leave as the previous catalogue.
  const std::vector<std::string> renamed = Catalogues("coral");

  // The same d3 delivery that was refused now goes through. The missing product becomes a finding,
  // written both in the log and as the report's only entry in "constatacoes", and its rows are
  // gone from the live table.
  run = Run("coral", {"-pasta", "d3", "-permitir-ausentes", "-relatorio", "r.json"});
  ASSERT_EQ(0, run.status) << run.err;
  const std::string finding =
      "o produto PISO CORALMUR (2 fórmulas) saiu do catálogo com esta entrega (-permitir-ausentes)";
  EXPECT_NE(std::string::npos, run.err.find("atenção: " + finding + "\n")) << run.err;
  EXPECT_EQ(nlohmann::json{finding}, Json()["constatacoes"]);
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM dosacor_coral WHERE produto = 'PISO CORALMUR'"));
  EXPECT_EQ(renamed[0], Checksum("dosacor_coral_anterior"));
}

}  // namespace
}  // namespace dosacor::run
