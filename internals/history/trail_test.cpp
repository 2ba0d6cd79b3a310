/*
 * Checks the two-stage mapping from a failed run to its history entry: Category turns a step and
 * an error into a word, and OutcomeOf turns that word into an outcome. The final test pins the
 * words of the outcomes.
 */
#include "internals/history/trail.h"

#include <gtest/gtest.h>

namespace dosacor::history {
namespace {

TEST(TrailTest, AFailureHasTheCategoryAndOutcomeOfWhereItHappened) {
  // One error of each kind: the tool's own, one numbered by the server and one from the client
  // library.
  const Status own = Status::Error("x"), server = Status::Server(1317, "x"),
               client = Status::Client(2013, "x");
  struct Case {
    Step step;
    Status error;
    std::string category;
    Outcome outcome;
  };
  // Server and client errors give "servidor" at the steps listed; an own error takes its category
  // from the step.
  const std::vector<Case> cases = {
      {Step::kBefore, own, "entrada", Outcome::kRefused},
      {Step::kBefore, client, "servidor", Outcome::kFailed},
      {Step::kLock, own, "ocupado", Outcome::kFailed},
      {Step::kLock, server, "servidor", Outcome::kFailed},
      {Step::kFill, own, "entrada", Outcome::kRefused},
      {Step::kFill, server, "servidor", Outcome::kFailed},
      {Step::kChecks, own, "limite", Outcome::kRefused},
      {Step::kPublish, own, "ocupado", Outcome::kFailed},
      {Step::kPublish, client, "servidor", Outcome::kFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.category, Category(c.step, c.error)) << static_cast<int>(c.step);
    EXPECT_EQ(c.outcome, OutcomeOf(Category(c.step, c.error))) << static_cast<int>(c.step);
  }
  // "parado" comes from a signal or the deadline, so it is passed directly instead of through
  // Category.
  EXPECT_EQ(Outcome::kInterrupted, OutcomeOf("parado"));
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
