#include "internals/run/removal_limit.h"

#include <gtest/gtest.h>

namespace dosacor::run {
namespace {

report::Changes Removing(uint64_t formulas, uint64_t of_formulas, uint64_t colours,
                         uint64_t of_colours) {
  report::Changes c;
  c.table = "dosacor_iquine";
  c.removed = formulas;
  c.unchanged = of_formulas - formulas;
  c.colours_removed = colours;
  c.colours_before = of_colours;
  return c;
}

TEST(RemovalLimitTest, StopsAboveTheLimitInForce) {
  struct Case {
    const char* name;
    report::Changes changes;
    std::optional<unsigned> limit;
    bool strict;
    std::string error;  // empty: the run goes on
  };
  const std::string kept = "; nada foi trocado e as fórmulas anteriores foram mantidas";
  const Case cases[] = {
      {"no limit given: 50", Removing(90, 100, 10, 10), std::nullopt, false,
       "a nova carga removeria 90,0 % das fórmulas (90 de 100) e 100,0 % das cores (10 de 10) de "
       "dosacor_iquine, mais que o limite de 50 % (o padrão; -limite-remocao 100 publica assim "
       "mesmo)" +
           kept},
      {"no limit given, half removed", Removing(50, 100, 5, 10), std::nullopt, false, ""},
      {"40 % above 30", Removing(400, 1000, 0, 120), 30, false,
       "a nova carga removeria 40,0 % das fórmulas (400 de 1.000) e 0,0 % das cores (0 de 120) de "
       "dosacor_iquine, mais que o limite de 30 % (-limite-remocao)" +
           kept},
      {"40 % within 50", Removing(400, 1000, 0, 120), 50, false, ""},
      {"exactly the limit", Removing(30, 100, 0, 1), 30, false, ""},
      {"colours above the limit", Removing(0, 100, 2, 3), 50, false,
       "a nova carga removeria 0,0 % das fórmulas (0 de 100) e 66,7 % das cores (2 de 3) de "
       "dosacor_iquine, mais que o limite de 50 % (-limite-remocao)" +
           kept},
      {"strict alone: 50", Removing(60, 100, 0, 5), std::nullopt, true,
       "a nova carga removeria 60,0 % das fórmulas (60 de 100) e 0,0 % das cores (0 de 5) de "
       "dosacor_iquine, mais que o limite de 50 % (o padrão; -limite-remocao 100 publica assim "
       "mesmo)" +
           kept},
      {"strict with a limit given", Removing(60, 100, 0, 5), 70, true, ""},
      {"0 refuses one formula", Removing(1, 283332, 0, 9000), 0, false,
       "a nova carga removeria 0,0 % das fórmulas (1 de 283.332) e 0,0 % das cores (0 de 9.000) "
       "de dosacor_iquine, mais que o limite de 0 % (-limite-remocao)" +
           kept},
      {"0 and nothing removed", Removing(0, 10, 0, 2), 0, false, ""},
      {"empty table", Removing(0, 0, 0, 0), 0, true, ""},
      {"100 lets everything go", Removing(10, 10, 2, 2), 100, false, ""},
  };
  for (const Case& c : cases) {
    options::RunOptions options;
    options.strict = c.strict;
    options.removal_limit = c.limit;
    EXPECT_EQ(c.error, CheckRemovalLimit(c.changes, options).message()) << c.name;
  }
}

}  // namespace
}  // namespace dosacor::run
