// Where a run's time went, in its JSON report and in its log's last lines, on every kind of run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::run {
namespace {

using testing::RunOutput;

std::string Iquine(int colours, int variant) {
  std::string text = testing::kIquineHeader;
  for (int n = 1; n <= colours; ++n) {
    text += "Tons;IQ-" + std::to_string(n) + ";Azul;;Acr;P;0,9 L;900;Preto;" + std::to_string(n) +
            "," + std::to_string(variant) + "\n";
  }
  return text;
}

std::string Coral(int colours) {
  std::string text = testing::kCoralHeader;
  for (int n = 1; n <= colours; ++n) {
    const std::string id = std::to_string(n);
    text +=
        id + ";CR" + id + ";N;A;3600;PROD;AA;;;;;" + id + ",5;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
  }
  return text;
}

// The log's line before the completion line.
std::string LineBeforeLast(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  return lines.size() >= 2 ? lines[lines.size() - 2] : "";
}

std::string Shown(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  std::string shown = text;
  for (char& c : shown) {
    if (c == '.') c = ',';
  }
  return shown;
}

class StagesTest : public testing::ScratchTest {
 protected:
  struct Ran {
    RunOutput output;
    nlohmann::json stages;
  };

  Ran Run(std::vector<std::string> args) {
    std::remove((dir_.path() + "/r.json").c_str());
    args.insert(args.end(), {"-relatorio", "r.json"});
    Ran ran{RunTool(args), nullptr};
    ran.stages = nlohmann::json::parse(std::ifstream(dir_.path() + "/r.json")).at("etapas");
    return ran;
  }

  // Every stage in `present` and none in `absent`, each a number of seconds not below 0; the
  // log's three largest name stages of the report, largest first, with the report's seconds
  // (the outputs' own go on after the report is written), and no other stage is larger.
  void Expect(const Ran& ran, const std::set<std::string>& present,
              const std::set<std::string>& absent) {
    const nlohmann::json& stages = ran.stages;
    for (const std::string& name : present) {
      EXPECT_TRUE(stages.contains(name)) << name << "\n" << stages.dump();
    }
    for (const std::string& name : absent) EXPECT_FALSE(stages.contains(name)) << name;
    for (const auto& [name, value] : stages.items()) {
      if (!value.is_number()) continue;
      EXPECT_GE(value.get<double>(), 0) << name;
    }

    const std::string line = LineBeforeLast(ran.output.err);
    std::smatch shown;
    const std::regex three(
        "etapas mais longas: ([a-z_]+) ([0-9]+,[0-9]{2}) s, ([a-z_]+) ([0-9]+,[0-9]{2}) s, "
        "([a-z_]+) ([0-9]+,[0-9]{2}) s");
    ASSERT_TRUE(std::regex_match(line, shown, three)) << ran.output.err;
    double smallest = 1e300, previous = 1e300;
    std::set<std::string> listed;
    for (int i = 0; i < 3; ++i) {
      const std::string name = shown[1 + 2 * i];
      std::string text = shown[2 + 2 * i];
      text[text.find(',')] = '.';
      const double seconds = std::stod(text);
      ASSERT_TRUE(stages.contains(name)) << line;
      if (name != "saidas") EXPECT_EQ(Shown(stages.at(name).get<double>()), shown[2 + 2 * i].str());
      EXPECT_LE(seconds, previous) << line;
      previous = smallest = seconds;
      listed.insert(name);
    }
    for (const auto& [name, value] : stages.items()) {
      if (!value.is_number() || listed.contains(name) || name == "saidas") continue;
      EXPECT_LE(std::round(value.get<double>() * 100) / 100, smallest)
          << name << " is not among " << line;
    }
  }
};

const std::set<std::string> kImport = {"verificacoes_e_trava",
                                       "historico",
                                       "tabela_de_trabalho",
                                       "leitura_e_hash",
                                       "carga",
                                       "carga_por_arquivo",
                                       "ids",
                                       "chaves",
                                       "comparacao",
                                       "comparacao_espera",
                                       "analyze",
                                       "troca",
                                       "saidas",
                                       "entrega_inalterada"};

TEST_F(StagesTest, EveryKindOfRunReportsTheStagesItReached) {
  const std::string file = dir_.Write("f.csv", Iquine(40, 1));
  Ran first = Run({"-maquina", "iquine", "-arquivo", "f.csv"});
  ASSERT_EQ(0, first.output.status) << first.output.err;
  Expect(first, kImport, {"formacao", "produtos_ausentes"});
  const nlohmann::json& files = first.stages.at("carga_por_arquivo");
  ASSERT_EQ(1u, files.size()) << files.dump();
  EXPECT_TRUE(files.begin().key().ends_with("f.csv")) << files.dump();
  EXPECT_LE(files.begin().value().get<double>(), first.stages.at("carga").get<double>());

  // The history shows the delivery live: nothing is loaded.
  Ran skipped = Run({"-maquina", "iquine", "-arquivo", "f.csv"});
  ASSERT_EQ(0, skipped.output.status) << skipped.output.err;
  Expect(skipped, {"verificacoes_e_trava", "historico", "entrega_inalterada", "saidas"},
         {"carga", "chaves", "comparacao", "troca"});

  // Refused once compared: everything up to the comparison, and no swap.
  dir_.Write("f.csv", Iquine(4, 2));
  Ran refused = Run({"-maquina", "iquine", "-arquivo", "f.csv"});
  ASSERT_EQ(1, refused.output.status) << refused.output.err;
  // A table with rows is checked for the products the delivery lacks.
  std::set<std::string> compared = kImport;
  compared.erase("troca");
  compared.insert("produtos_ausentes");
  Expect(refused, compared, {"troca"});

  Ran validated =
      Run({"-maquina", "iquine", "-arquivo", "f.csv", "-validar", "-limite-remocao", "100"});
  ASSERT_EQ(0, validated.output.status) << validated.output.err;
  // A validation does not look for the delivery in the history.
  compared.erase("entrega_inalterada");
  Expect(validated, compared, {"troca", "entrega_inalterada"});

  dir_.Write("f.csv", Iquine(40, 3));
  ASSERT_EQ(0, Run({"-maquina", "iquine", "-arquivo", "f.csv"}).output.status);
  Ran reverted = Run({"-maquina", "iquine", "-reverter"});
  ASSERT_EQ(0, reverted.output.status) << reverted.output.err;
  Expect(reverted, {"verificacoes_e_trava", "historico", "comparacao", "troca", "saidas"},
         {"carga", "leitura_e_hash", "chaves"});
}

TEST_F(StagesTest, CoralTimesItsFormingAndEachFile) {
  dir_.Write("coral/a.txt", Coral(30));
  dir_.Write("coral/b.txt", Coral(20));
  Ran ran = Run({"-maquina", "coral", "-pasta", "coral"});
  ASSERT_EQ(0, ran.output.status) << ran.output.err;
  std::set<std::string> coral = kImport;
  coral.insert("formacao");
  Expect(ran, coral, {});
  std::set<std::string> names;
  for (const auto& [path, seconds] : ran.stages.at("carga_por_arquivo").items()) {
    names.insert(path.substr(path.rfind('/') + 1));
  }
  EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt"}), names);
}

}  // namespace
}  // namespace dosacor::run
