#include "pkg/plural/plural.h"

#include <gtest/gtest.h>

namespace dosacor::plural {
namespace {

TEST(CountTest, OneIsSingularAndEveryOtherNumberPlural) {
  EXPECT_EQ("0 avisos", Count(0, "aviso", "avisos"));
  EXPECT_EQ("1 aviso", Count(1, "aviso", "avisos"));
  EXPECT_EQ("2 linhas sem id", Count(2, "linha sem id", "linhas sem id"));
  EXPECT_EQ("1000 avisos", Count(1000, "aviso", "avisos"));
  EXPECT_EQ("fórmula nova", Word(1, "fórmula nova", "fórmulas novas"));
}

}  // namespace
}  // namespace dosacor::plural
