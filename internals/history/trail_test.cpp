/*
 * Checks how the end of a run is put into words, with no database and no Trail object: a failure's
 * kind goes through Category, the category through OutcomeOf, and Word turns an outcome into its
 * text.
 */
#include "internals/history/trail.h"

#include <gtest/gtest.h>

namespace dosacor::history {
namespace {

TEST(TrailTest, AFailureHasTheCategoryAndOutcomeOfItsKind) {
  struct Case {
    Status error;
    std::string category;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {Status::Input("x"), "entrada", Outcome::kRefused},
      {Status::Limit("x"), "limite", Outcome::kRefused},
      {Status::Busy("x"), "ocupado", Outcome::kFailed},
      {Status::Server(1317, "x"), "servidor", Outcome::kFailed},
      {Status::Client(2013, "x"), "servidor", Outcome::kFailed},
      // The tool's own failure, such as a temporary file it cannot write, is no busy table.
      {Status::Error("x"), "servidor", Outcome::kFailed},
      {Status::Stopped("x"), "parado", Outcome::kInterrupted},
      {Status::Deadline("x"), "parado", Outcome::kInterrupted},
  };
  // OutcomeOf is fed Category's own result, not the expected word, so the two must agree: Busy
  // gives "ocupado", which must then give kFailed, while Limit gives "limite" and kRefused.
  for (const Case& c : cases) {
    // The errors share the text "x", so a mismatch prints the kind's number to tell which case
    // failed.
    EXPECT_EQ(c.category, Category(c.error)) << static_cast<int>(c.error.kind());
    EXPECT_EQ(c.outcome, OutcomeOf(Category(c.error))) << static_cast<int>(c.error.kind());
  }
  // Told where it happened, an error keeps its kind.
  EXPECT_EQ("ocupado", Category(Status::Wrap("a troca: ", Status::Busy("x"))));
}

TEST(TrailTest, OutcomesHaveTheHistorysWords) {
  EXPECT_EQ("em_andamento", Word(Outcome::kRunning));
  EXPECT_EQ("concluida", Word(Outcome::kConcluded));
  EXPECT_EQ("sem_mudancas", Word(Outcome::kUnchanged));
  EXPECT_EQ("recusada", Word(Outcome::kRefused));
  EXPECT_EQ("falhou", Word(Outcome::kFailed));
  EXPECT_EQ("interrompida", Word(Outcome::kInterrupted));
  EXPECT_EQ("abandonada", Word(Outcome::kAbandoned));
}

}  // namespace
}  // namespace dosacor::history
