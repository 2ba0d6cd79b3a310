#include "testing/deliveries.h"

#include <algorithm>

namespace dosacor::testing {

std::string CoralFile(int colours, const std::string& product, int first, int colourants) {
  constexpr const char* kTinters[] = {"AA", "BB", "CC", "DD", "EE"};
  constexpr const char* kShots[] = {"1", "2,5", "3", "4", "5"};
  colourants = std::clamp(colourants, 1, 5);
  std::string tinters, shots;
  for (int c = 0; c < 5; ++c) {
    tinters += std::string(c < colourants ? kTinters[c] : "") + ";";
    shots += std::string(c < colourants ? kShots[c] : "") + ";";
  }
  std::string text = kCoralHeader;
  for (int i = first; i < first + colours; ++i) {
    text += std::to_string(i + 1) + ";CR" + std::to_string(i) + ";N 1;A;3600;" + product + ";" +
            tinters + shots + "fonte.cdb;Paleta;3600;10,5;12/03/2024;1,25;G1;Cor;PB;B;P;nota\n";
  }
  return text;
}

}  // namespace dosacor::testing
