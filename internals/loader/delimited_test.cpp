#include "internals/loader/delimited.h"

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

TEST(LineEndOfTest, FollowsTheFirstLineOnly) {
  struct Case {
    std::string content, line_end;
  };
  const Case cases[] = {
      {"h1;h2\r\na;b\r\n", "\\r\\n"},
      {"h1;h2\na;b\n", "\\n"},
      {"h1;h2\r\na;b\n", "\\r\\n"},
      {"h1;h2\na;b\r\n", "\\n"},
      {"h1\r;h2\na;b\r\n", "\\n"},
      {"\r\n", "\\r\\n"},
      {"h1;h2\r", "\\n"},
      {"h1;h2", "\\n"},
      {"", "\\n"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(c.line_end, LineEndOf(dir.Write("f.csv", c.content)))
        << ::testing::PrintToString(c.content);
  }
}

TEST(LineEndOfTest, KeepsLineFeedForWhatCannotBeRead) {
  testing::TempDir dir;
  dir.Write("folder/f.csv", "a\r\nb\r\n");
  EXPECT_EQ("\\n", LineEndOf(dir.path() + "/missing.csv"));
  EXPECT_EQ("\\n", LineEndOf(dir.path() + "/folder"));
  EXPECT_EQ("\\n", LineEndOf(""));
}

TEST(LoadStatementTest, WritesTheClausesInOrder) {
  EXPECT_EQ(
      "LOAD DATA LOCAL INFILE \"C:\\\\dados\\\\iq \\\"1\\\".csv\"\n"
      "INTO TABLE dosacor_iquine_carga\n"
      "CHARACTER SET latin1\n"
      "FIELDS TERMINATED BY ';' ENCLOSED BY '\"' ESCAPED BY '\\\\'\n"
      "LINES TERMINATED BY '\\r\\n'\n"
      "IGNORE 1 LINES\n"
      "(colecao, cor_codigo, cor_nome, @msg_aviso, produto, base, embalagem, capacidade, corante, "
      "@vmls)\n"
      "SET colecao = UPPER(TRIM(colecao)),\n"
      "    cor_codigo = UPPER(TRIM(cor_codigo)),\n"
      "    cor_nome = TRIM(cor_nome),\n"
      "    produto = UPPER(TRIM(produto)),\n"
      "    base = UPPER(TRIM(base)),\n"
      "    embalagem = UPPER(TRIM(embalagem)),\n"
      "    corante = UPPER(TRIM(corante)),\n"
      "    mls = REPLACE(@vmls, ',', '.'),\n"
      "    id = MD5(CONCAT(cor_codigo,'|',produto,'|',base,'|',capacidade));",
      LoadStatement("C:\\dados\\iq \"1\".csv", "dosacor_iquine_carga", kIquineFields, "\\r\\n"));
}

}  // namespace
}  // namespace dosacor::loader
