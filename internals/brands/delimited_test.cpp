#include "internals/brands/delimited.h"

#include <gtest/gtest.h>

namespace dosacor::loader {
namespace {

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
      LoadStatement(db::Dialect(), "C:\\dados\\iq \"1\".csv", "dosacor_iquine_carga", kIquineFields,
                    "latin1", "\\r\\n"));
}

}  // namespace
}  // namespace dosacor::loader
