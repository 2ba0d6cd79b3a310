#include "internals/brands/registry.h"

#include <gtest/gtest.h>

namespace dosacor::loader {
namespace {

TEST(GetTest, SelectsTheKindByFoldedName) {
  struct Case {
    std::string machine, kind;
  };
  const Case cases[] = {
      {"iquine", "iquine"},
      {"İQUINE", "iquine"},
      {"coral", "coral"},
      {"CORAL", "coral"},
      {"Coral", "coral"},
      {"suvinil", "suvinil"},
      {"sw", "sw"},
      {"SW", "sw"},
      {"sherwin", "sw"},
      {"sherwilliams", "sw"},
      {"sherwin-williams", "sw"},
      {"Sherwin-Williams", "sw"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<Loader>> got = Get(c.machine);
    ASSERT_TRUE(got.ok()) << c.machine;
    EXPECT_EQ(c.kind, got.value()->MachineID()) << c.machine;
  }
}

TEST(GetTest, RejectsOtherNamesKeepingThemAsTyped) {
  for (const std::string machine : {"sherwin williams", "sherwinwilliams", "sherwin_williams",
                                    " coral", "coral ", "", "Tinta", "iquine\n"}) {
    EXPECT_EQ("maquina desconhecida: " + machine, Get(machine).status().message());
  }
}

TEST(ValidateInputsTest, RequiresTheKindsOwnKey) {
  struct Case {
    std::string machine;
    Paths paths;
    std::string error;  // empty when accepted
  };
  const std::string coral = "informe paths[\"pasta\"] com a pasta contendo os .txt da Coral";
  const std::string iquine = "informe paths[\"arquivo\"] com o CSV da Iquine";
  const Case cases[] = {
      {"coral", {}, coral},
      {"coral", {{"pasta", ""}}, coral},
      {"coral", {{"arquivo", "x"}}, coral},
      {"coral", {{"Pasta", "x"}}, coral},
      {"coral", {{"pasta", " "}}, ""},
      {"coral", {{"pasta", "/no/such/folder"}}, ""},
      {"iquine", {{"pasta", "x"}}, iquine},
      {"iquine", {{"arquivo", "a.csv"}, {"other", ""}}, ""},
      {"suvinil", {}, "informe paths[\"arquivo\"] com o CSV da Suvinil"},
      {"sw", {{"arquivo", ""}}, "informe paths[\"arquivo\"] com o CSV da Sherwin-Williams (SW)"},
  };
  for (const Case& c : cases) {
    Status status = Get(c.machine).value()->ValidateInputs(c.paths);
    EXPECT_EQ(c.error, status.message()) << c.machine;
  }
}

}  // namespace
}  // namespace dosacor::loader
