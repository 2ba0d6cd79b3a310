// Writes a large made-up brand delivery for the benchmark, in latin1, to standard output.
//
//   generate iquine LINES     a header and LINES formula lines in the Iquine layout (10 fields)
//   generate iquine-unica LINES  the same layout, every line a formula of its own
//   generate iquine-mudada LINES the iquine delivery with the amount of every tenth line one
//                             hundredth higher: LINES / 10 changed lines, most in formulas of their
//                             own
//   generate coral LINES DIR  a Coral delivery of LINES formula lines (28 fields, five tinter/shot
//                             pairs each) written as files of 5,000 lines into DIR, one folder per
//                             product family
//
// The output depends only on the arguments. Field widths follow real deliveries: collection and
// colour names of 10 to 25 characters with accents, codes like IQ-1021, products of 15 to 30,
// packages "0,9 L" / "3,6 L" / "18 L", a few colourants per formula with a decimal comma, a notice
// in double quotes (one with a semicolon) now and then. Another brand is one more entry in kBrands.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A small fixed-seed generator, so every run writes the same bytes.
class Random {
 public:
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 32);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Texts in latin1: \xE1 á, \xE2 â, \xE3 ã, \xE7 ç, \xE9 é, \xEA ê, \xED í, \xF3 ó, \xF5 õ.
const char* const kCollections[] = {"Tons do Brasil",     "Cores da Esta\xE7\xE3o",
                                    "Cl\xE1ssicos",       "Natureza Viva",
                                    "Tend\xEAncias 2024", " Linha Profissional "};
const char* const kColourWords[] = {"Azul", "Verde", "Amarelo", "Cinza",  "Vermelho", "Lil\xE1s",
                                    "Bege", "Rosa",  "Laranja", "Branco", "Marrom",   "Terracota"};
const char* const kColourTails[] = {"C\xE9u",           "Concreto", "Girassol",    "Aurora",
                                    "P\xEAssego Suave", "Oceano",   "Folha",       "Areia",
                                    "Tijolo",           "Nevoeiro", "Cer\xE2mica", "Algod\xE3o"};
const char* const kProducts[] = {"Acr\xEDlico Fosco Premium",
                                 "acr\xEDlico semibrilho",
                                 "Esmalte Base \xC1gua",
                                 "L\xE1tex PVA Econ\xF4mico",
                                 "Acr\xEDlico Premium Fosco Completo",
                                 "Textura Acr\xEDlica"};
const char* const kBases[] = {"P", "M", "T", "B1", "B2", "C"};
const char* const kTinters[] = {
    "Azul Ftalo", "Preto",       "Amarelo \xD3xido", "Vermelho Org\xE2nico", "Violeta", "Magenta",
    "Branco",     "Verde Ftalo", "Laranja",          "Amarelo Lim\xE3o"};
struct Package {
  const char* label;
  int capacity;
};
const Package kPackages[] = {{"0,9 L", 900}, {"3,6 L", 3600}, {"18 L", 18000}};

std::string Amount(Random& random, int capacity, bool changed = false) {
  uint32_t hundredths = 1 + random.Below(static_cast<uint32_t>(capacity) * 5) + (changed ? 1 : 0);
  char text[32];
  std::snprintf(text, sizeof text, "%u,%02u", hundredths / 100, hundredths % 100);
  return text;
}

// One formula per colour, product and package: two to four colourant lines sharing the first
// seven fields.
void Iquine(long lines, long every_changed) {
  Random random;
  std::fputs("colecao;cor_codigo;cor_nome;mensagem;produto;base;embalagem;capacidade;corante;ml\n",
             stdout);
  for (long written = 0, colour = 0; written < lines; ++colour) {
    std::string head = std::string(random.Pick(kCollections)) + ";IQ-" +
                       std::to_string(1000 + colour % 9000) + ";" + random.Pick(kColourWords) +
                       " " + random.Pick(kColourTails) + ";";
    head += random.Below(20) == 0 ? "\"Cor sob encomenda; consulte\";" : ";";
    head += std::string(random.Pick(kProducts)) + ";" + random.Pick(kBases) + ";";
    const Package& package = random.Pick(kPackages);
    head += std::string(package.label) + ";" + std::to_string(package.capacity) + ";";
    for (uint32_t i = 0, n = 2 + random.Below(3); i < n && written < lines; ++i, ++written) {
      const bool changed = every_changed > 0 && written % every_changed == every_changed - 1;
      std::string line =
          head + random.Pick(kTinters) + ";" + Amount(random, package.capacity, changed);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
}

void Iquine(long lines) { Iquine(lines, 0); }

// What the changes file and the HTML page cost: a tenth of the lines changed.
void IquineChanged(long lines) { Iquine(lines, 10); }

// The comparison's worst case: every line a formula of its own (a colour code per line), so that
// the tables compared hold as many formulas as rows.
void IquineUnique(long lines) {
  Random random;
  std::fputs("colecao;cor_codigo;cor_nome;mensagem;produto;base;embalagem;capacidade;corante;ml\n",
             stdout);
  for (long written = 0; written < lines; ++written) {
    const Package& package = random.Pick(kPackages);
    std::string line = std::string(random.Pick(kCollections)) + ";IQ-" +
                       std::to_string(100000 + written) + ";" + random.Pick(kColourWords) + " " +
                       random.Pick(kColourTails) + ";;" + random.Pick(kProducts) + ";" +
                       random.Pick(kBases) + ";" + package.label + ";" +
                       std::to_string(package.capacity) + ";" + random.Pick(kTinters) + ";" +
                       Amount(random, package.capacity) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

// Coral: one line is one formula, a colour in one product, base and can, with five colourants in
// shots. Record numbers run on through the whole delivery, as the brand numbers them.
constexpr long kCoralFileLines = 5000;
struct CoralProduct {
  const char* family;
  const char* name;
};
const CoralProduct kCoralProducts[] = {{"acrilicos", "Coralar Acr\xEDlico Fosco"},
                                       {"acrilicos", "Rende Muito Acr\xEDlico Standard"},
                                       {"acrilicos", "Decora Acr\xEDlico Seda Premium"},
                                       {"esmaltes", "Esmalte Coralit Brilhante"},
                                       {"esmaltes", "Esmalte Base \xC1gua Acetinado"},
                                       {"texturas", "Textura Acr\xEDlica R\xFAstica"},
                                       {"pisos", "Pinta Piso Acr\xEDlico Fosco"}};
const char* const kCoralHues[] = {"10YY", "30YY", "50GY", "70BG", "90BG", "10RR", "50YR", "30RB"};
const char* const kCoralBases[] = {"A", "B", "C", "D"};
const char* const kCoralTinters[] = {"am1", "am2", "az1", "br1", "lj1", "mg1",
                                     "ox1", "pr1", "vd1", "vl1", "vm1", "vm2"};
const int kCoralCans[] = {800, 3200, 3600, 18000};

// Shots for a can, up to one per 40 ml, with a decimal comma or point.
std::string Shots(Random& random, int can, char point) {
  uint32_t hundredths = 1 + random.Below(static_cast<uint32_t>(can) * 100 / 40);
  char text[32];
  std::snprintf(text, sizeof text, "%u%c%02u", hundredths / 100, point, hundredths % 100);
  return text;
}

std::string CoralLine(Random& random, long record, const CoralProduct& product, char point) {
  const long colour = record / 4;
  const int can = kCoralCans[record % 4];
  const char* base = random.Pick(kCoralBases);
  std::string line = std::to_string(record) + ";CR" + std::to_string(10000 + colour % 90000) + ";" +
                     random.Pick(kCoralHues) + " " + std::to_string(10 + random.Below(80)) + "/" +
                     std::to_string(100 + random.Below(400)) + ";" + base + ";" +
                     std::to_string(can) + ";" + product.name;
  for (int i = 0; i < 5; ++i) line += std::string(";") + random.Pick(kCoralTinters);
  for (int i = 0; i < 5; ++i) line += ";" + Shots(random, can, point);
  line += ";coral_2024.cdb;Cores do Brasil;" + std::to_string(can) + ";" +
          std::to_string(20 + random.Below(400)) + ",90;12/03/2024;" +
          std::to_string(5 + random.Below(100)) + ",10;G" + std::to_string(1 + colour % 9) + ";" +
          random.Pick(kColourWords) + " " + random.Pick(kColourTails) + ";" +
          std::to_string(1000 + colour % 7 * 100) + "-" + base + ";B-" + base + ";P;\n";
  return line;
}

int Coral(long lines, const std::string& dir) {
  Random random;
  ::mkdir(dir.c_str(), 0755);
  for (long record = 1, file = 0; record <= lines; ++file) {
    const CoralProduct& product = kCoralProducts[file % std::size(kCoralProducts)];
    const std::string folder = dir + "/" + product.family;
    ::mkdir(folder.c_str(), 0755);
    char name[48];
    std::snprintf(name, sizeof name, "/formulas-%04ld.txt", file);
    std::FILE* out = std::fopen((folder + name).c_str(), "wb");
    if (out == nullptr) return 1;
    std::fputs(
        "RECORDID;COLORID;NOTATION;BASE;CAN;PRODUCT;TINTER1;TINTER2;TINTER3;TINTER4;TINTER5;"
        "SHOT1;SHOT2;SHOT3;SHOT4;SHOT5;SOURCEFILE;PALETTE;FINALVOLUME;PRICE;GENERDATE;COST;GGRP;"
        "COLORNAME;IDPRODBASE;IDBASE;TCOLOR;NOTES\n",
        out);
    const char point = file % 10 == 9 ? '.' : ',';
    for (long i = 0; i < kCoralFileLines && record <= lines; ++i, ++record) {
      std::string line = CoralLine(random, record, product, point);
      std::fwrite(line.data(), 1, line.size(), out);
    }
    if (std::fclose(out) != 0) return 1;
  }
  return 0;
}

struct Brand {
  const char* name;
  void (*write)(long lines);
};
const Brand kBrands[] = {
    {"iquine", Iquine}, {"iquine-unica", IquineUnique}, {"iquine-mudada", IquineChanged}};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "coral") == 0) {
    char* end = nullptr;
    long lines = std::strtol(argv[2], &end, 10);
    if (*end == '\0' && lines >= 0) return Coral(lines, argv[3]);
  }
  if (argc == 3) {
    char* end = nullptr;
    long lines = std::strtol(argv[2], &end, 10);
    for (const Brand& brand : kBrands) {
      if (std::strcmp(argv[1], brand.name) == 0 && *end == '\0' && lines >= 0) {
        brand.write(lines);
        return std::fflush(stdout) == 0 ? 0 : 1;
      }
    }
  }
  std::fputs(
      "usage: generate BRAND LINES   (BRAND: iquine, iquine-unica, iquine-mudada)\n       generate "
      "coral LINES DIR\n",
      stderr);
  return 2;
}
