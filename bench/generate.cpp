// Writes a large made-up brand delivery for the benchmark, in latin1, to standard output.
//
//   generate iquine LINES     a header and LINES formula lines in the Iquine layout (10 fields)
//
// The output depends only on the arguments. Field widths follow real deliveries: collection and
// colour names of 10 to 25 characters with accents, codes like IQ-1021, products of 15 to 30,
// packages "0,9 L" / "3,6 L" / "18 L", a few colourants per formula with a decimal comma, a notice
// in double quotes (one with a semicolon) now and then. Another brand is one more entry in kBrands.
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

std::string Amount(Random& random, int capacity) {
  uint32_t hundredths = 1 + random.Below(static_cast<uint32_t>(capacity) * 5);
  char text[32];
  std::snprintf(text, sizeof text, "%u,%02u", hundredths / 100, hundredths % 100);
  return text;
}

// One formula per colour, product and package: two to four colourant lines sharing the first
// seven fields.
void Iquine(long lines) {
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
      std::string line = head + random.Pick(kTinters) + ";" + Amount(random, package.capacity);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
  }
}

struct Brand {
  const char* name;
  void (*write)(long lines);
};
const Brand kBrands[] = {{"iquine", Iquine}};

}  // namespace

int main(int argc, char** argv) {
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
  std::fputs("usage: generate BRAND LINES   (BRAND: iquine)\n", stderr);
  return 2;
}
