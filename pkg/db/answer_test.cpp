/*
 * Pins down the values WholeNumber and OnlyRow accept and the exact error text for those they
 * refuse.
 */
#include "pkg/db/answer.h"

#include <gtest/gtest.h>

namespace dosacor::db {
namespace {

TEST(WholeNumberTest, OnlyDigitsThatFit) {
  struct Case {
    std::optional<std::string> text;
    std::string error;  // empty when read
    uint64_t value = 0;
  };
  const std::string kHead = "resposta inesperada do servidor para a contagem: ";
  // The limits sit side by side: UINT64_MAX reads, one more overflows. " 1" fails because
  // from_chars skips no whitespace, and the escape byte must come back as visible \x1b text.
  const Case cases[] = {
      {"0", "", 0},
      {"211455", "", 211455},
      {"18446744073709551615", "", UINT64_MAX},
      {std::nullopt, "", 0},
      {"abc", kHead + "\"abc\" não é um número"},
      {"", kHead + "\"\" não é um número"},
      {"-1", kHead + "\"-1\" não é um número"},
      {" 1", kHead + "\" 1\" não é um número"},
      {"1.5", kHead + "\"1.5\" não é um número"},
      {"18446744073709551616", kHead + "\"18446744073709551616\" não é um número"},
      {"1\x1b[2J", kHead + "\"1\\x1b[2J\" não é um número"},
  };
  for (const Case& c : cases) {
    Result<uint64_t> read = WholeNumber(c.text, "a contagem");
    // A successful read has an empty message, so this one comparison also catches a wrong success
    // or a wrong failure.
    EXPECT_EQ(c.error, read.status().message()) << c.text.value_or("NULL");
    if (read.ok()) {
      EXPECT_EQ(c.value, read.value());
    }
  }
}

TEST(OnlyRowTest, OneRowOfTheColumnsAsked) {
  const std::string kHead = "resposta inesperada do servidor para SHOW CREATE TABLE t: ";
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((Row{"t", "CREATE TABLE t"}),
            OnlyRow({{"t", "CREATE TABLE t"}}, 2, "SHOW CREATE TABLE t").value());
  EXPECT_EQ(kHead + "0 linhas de 0 colunas em vez de 1 de 2",
            OnlyRow({}, 2, "SHOW CREATE TABLE t").status().message());
  EXPECT_EQ(kHead + "1 linhas de 1 colunas em vez de 1 de 2",
            OnlyRow({{"t"}}, 2, "SHOW CREATE TABLE t").status().message());
  // Both rows have the right width, so the row count alone causes this refusal.
  EXPECT_EQ(kHead + "2 linhas de 2 colunas em vez de 1 de 2",
            OnlyRow({{"t", "a"}, {"t", "b"}}, 2, "SHOW CREATE TABLE t").status().message());
}

}  // namespace
}  // namespace dosacor::db
