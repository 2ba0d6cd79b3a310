// -validar through the binary: everything an import does up to the swap, and nothing changed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::run {
namespace {

using testing::Row;
using testing::RunOutput;

// A delivery of colours `first` to `last`, the amounts depending on `variant`; `bad` adds a line
// whose amount the server warns about.
using Delivery = std::function<std::string(int first, int last, int variant, bool bad)>;

struct Brand {
  std::string machine, table;
  Delivery delivery;
};

std::string Delimited(const std::string& header, const std::string& code, const std::string& notice,
                      const std::string& ounces, int first, int last, int variant, bool bad) {
  std::string text = header;
  for (int n = first; n <= last + (bad ? 1 : 0); ++n) {
    const std::string amount = n > last ? "abc" : std::to_string(n) + "," + std::to_string(variant);
    text += "Tons;" + code + std::to_string(n) + ";Azul;" + notice + "Acr;P;0,9 L;900;Preto;" +
            ounces + amount + "\n";
  }
  return text;
}

std::string Coral(int first, int last, int variant, bool bad) {
  std::string text = testing::kCoralHeader;
  for (int n = first; n <= last + (bad ? 1 : 0); ++n) {
    const std::string id = std::to_string(n);
    const std::string shot = n > last ? "abc" : id + "," + std::to_string(variant);
    text +=
        id + ";CR" + id + ";N;A;3600;PROD;AA;;;;;" + shot + ";;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
  }
  return text;
}

const Brand kBrands[] = {
    {"iquine", "dosacor_iquine",
     [](int f, int l, int v, bool b) {
       return Delimited(testing::kIquineHeader, "IQ-", ";", "", f, l, v, b);
     }},
    {"suvinil", "dosacor_suvinil",
     [](int f, int l, int v, bool b) {
       return Delimited("c;c;c;p;b;e;cap;cor;ml\n", "SV-", "", "", f, l, v, b);
     }},
    {"sw", "dosacor_sw",
     [](int f, int l, int v, bool b) {
       return Delimited("c;c;c;a;p;b;e;cap;cor;oz;ml\n", "SW-", ";", "0,017;", f, l, v, b);
     }},
    {"coral", "dosacor_coral", Coral},
};

class ValidationTest : public testing::ScratchTest {
 protected:
  RunOutput Run(const Brand& brand, const std::string& text, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-maquina", brand.machine, "-relatorio", "r.json"};
    if (brand.machine == "coral") {
      dir_.Write("coral/a.txt", text);
      args.insert(args.end(), {"-pasta", "coral"});
    } else {
      args.insert(args.end(), {"-arquivo", dir_.Write("f.csv", text)});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  // Every table of the database but the brand lock's and the history, which any run creates and
  // keeps, the history with a row of its own.
  std::vector<Row> Tables() {
    return db_->Rows(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_NAME NOT IN ('dosacor_trava', 'dosacor_historico') ORDER BY 1");
  }

  // Those tables with their checksums.
  std::vector<Row> State() {
    std::vector<Row> state;
    for (const Row& table : Tables()) {
      state.push_back(db_->Rows("CHECKSUM TABLE " + *table.at(0)).at(0));
    }
    return state;
  }

  nlohmann::json Report() const {
    return nlohmann::json::parse(std::ifstream(dir_.path() + "/r.json"));
  }
};

TEST_F(ValidationTest, ChangesNothingOnEveryBrand) {
  for (const Brand& brand : kBrands) {
    SCOPED_TRACE(brand.machine);
    db_ = std::make_unique<testing::ScratchDatabase>();
    dir_.Write(".env", db_->EnvFile());
    ASSERT_EQ(0, Run(brand, brand.delivery(1, 3, 1, false)).status);
    ASSERT_EQ(0, Run(brand, brand.delivery(1, 3, 2, false)).status);
    // The table, the previous one and, for Coral, stg_coral.
    const std::vector<Row> state = State();
    ASSERT_EQ(brand.machine == "coral" ? 3u : 2u, state.size());

    // Colour 1 gone, colours 2 and 3 with new amounts, colour 4 new.
    RunOutput run = Run(brand, brand.delivery(2, 4, 3, false), {"-validar"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("Validação da máquina " + brand.machine + " concluída; nada foi trocado",
              testing::LastLogMessage(run.err));
    EXPECT_NE(std::string::npos,
              run.err.find("tabela " + brand.table + ": 3 linhas na validação, 3 mantidas;"))
        << run.err;
    EXPECT_EQ(state, State());
    const nlohmann::json report = Report();
    EXPECT_EQ("validacao", report.at("operacao"));
    EXPECT_EQ(true, report.at("sucesso"));
    const nlohmann::json& changes = report.at("mudancas");
    EXPECT_EQ(1, changes.at("formulas_novas"));
    EXPECT_EQ(1, changes.at("formulas_removidas"));
    EXPECT_EQ(2, changes.at("formulas_alteradas"));
    EXPECT_EQ(0, changes.at("formulas_iguais"));

    run = Run(brand, brand.delivery(1, 3, 2, true), {"-validar", "-estrito"});
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(0u, testing::LastLogMessage(run.err).rfind("modo estrito: ", 0)) << run.err;
    EXPECT_EQ(state, State());
    EXPECT_EQ("validacao", Report().at("operacao"));
    EXPECT_EQ(false, Report().at("sucesso"));
  }
}

TEST_F(ValidationTest, StopsWhereTheRemovalLimitWouldStopTheImport) {
  const Brand& iquine = kBrands[0];
  ASSERT_EQ(0, Run(iquine, iquine.delivery(1, 4, 1, false)).status);
  const std::vector<Row> state = State();
  RunOutput run =
      Run(iquine, iquine.delivery(1, 1, 1, false), {"-validar", "-limite-remocao", "50"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "a nova carga removeria 75,0 % das fórmulas (3 de 4) e 75,0 % das cores (3 de 4) de "
      "dosacor_iquine, mais que o limite de 50 % (-limite-remocao); nada foi trocado e as "
      "fórmulas anteriores foram mantidas",
      testing::LastLogMessage(run.err));
  EXPECT_EQ(state, State());
}

TEST_F(ValidationTest, OfABrandNeverImportedLeavesNoTable) {
  for (const Brand& brand : {kBrands[0], kBrands[3]}) {
    SCOPED_TRACE(brand.machine);
    RunOutput run = Run(brand, brand.delivery(1, 3, 1, false), {"-validar"});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("mudanças em " + brand.table +
                           ": a tabela estava vazia ou é nova; todas as 3 fórmulas e 3 cores são "
                           "novas\n"))
        << run.err;
    EXPECT_EQ(std::vector<Row>{}, Tables());
  }
}

}  // namespace
}  // namespace dosacor::run
