#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "internals/brands/delimited.h"
#include "internals/brands/stored_rows.h"
#include "internals/compare/bucket_digest.h"
#include "internals/load/client_ids.h"
#include "internals/load/load_file.h"
#include "internals/load/load_plan.h"
#include "internals/publish/work_table.h"
#include "testing/scratch_fixture.h"

namespace dosacor::loader {
namespace {

// A delivery, and how many of its data lines come before the first the client cannot convert
// exactly (all of them for a clean one).
struct Delivery {
  std::string name;
  std::string fields;
  std::string text;
  uint64_t converted;
};

constexpr char kHeader[] =
    "colecao;cor_codigo;cor_nome;aviso;produto;base;embalagem;capacidade;"
    "corante;ml";

// Clean lines in latin1 bytes, with what the server makes of them: blanks and lower case, latin1
// letters whose upper case the collation decides (\xE9 é, \xFF ÿ, \xDF ß, \xB5 µ, \x9A š in
// cp1252's range), quoted fields (the notice holding a semicolon), amounts with a comma, a point,
// one decimal or none and leading zeros, a blank collection and colour name.
std::string CleanLatin1(const std::string& eol) {
  return std::string(kHeader) + eol +
         " Tons do Brasil ;iq-1021; Azul C\xE9u ;\"aviso; leia\";acr\xEDlico fosco; p ;0,9 L;900;"
         "azul ftalo;38,54" +
         eol +
         "\"Tons\";\"IQ-1021\";\"Azul\";;\"Acr\xEDlico Fosco\";P;\"0,9 L\";\"0900\";preto;\"0,5\"" +
         eol + ";IQ-2000;;;l\xE1tex \xFF\xDF\xB5\x9A;b;18 l;18000;Branco;007" + eol +
         "tons;IQ-3005;P\xEAssego;;l\xE1tex;t;3,6 L;3600;amarelo \xF3xido;12.5" + eol +
         "\"\";IQ-3006;\"\";\"\";L\xC1TEX;T;3,6 L;0;\xE0\xE7\xE3o;0,25" + eol;
}

// The same kind of lines in UTF-8, with a last line that has no line end.
const std::string kCleanUtf8 = std::string(kHeader) +
                               "\n tons do brasil ;iq-1;Azul Céu;;acrílico;p;0,9 L;900;ação;1,5\n"
                               "Clássicos;IQ-2;Pêssego;;LÁTEX;B;18 L;18000;ÓXIDO;0,25\n"
                               "Clássicos;IQ-3;ÿ ß µ;;látex;b;18 L;18000;óxido;3";

// Clean lines, then each kind of line the client leaves to the server, one after the other: an
// amount of three decimals, a word for an amount, the bare word NULL, an escape, a colection
// longer than its column, too few fields, too many, an empty line, a quote inside a field.
std::string Dirty(const std::string& eol) {
  std::string text = std::string(kHeader) + eol;
  for (int i = 0; i < 5; ++i) {
    text += "Tons;IQ-" + std::to_string(i) + ";Azul;;Acr\xEDlico;P;0,9 L;900;Preto;1,5" + eol;
  }
  text += "Tons;IQ-10;Azul;;Acr;P;0,9 L;900;Preto;1,555" + eol;
  text += "Tons;IQ-11;Azul;;Acr;P;0,9 L;900;Preto;abc" + eol;
  text += "Tons;IQ-12;NULL;;Acr;P;0,9 L;900;Preto;1" + eol;
  text += "Tons;IQ-13;A\\;zul;;Acr;P;0,9 L;900;Preto;1" + eol;
  text += std::string(61, 'c') + ";IQ-14;Azul;;Acr;P;0,9 L;900;Preto;1" + eol;
  text += "Tons;IQ-15;Azul;;Acr;P;0,9 L;900;Preto" + eol;
  text += "Tons;IQ-16;Azul;;Acr;P;0,9 L;900;Preto;1;2" + eol;
  text += eol;
  text += "Tons;IQ-17;Az\"ul;;Acr;P;0,9 L;900;Preto;1" + eol;
  text += "Tons;IQ-18;Azul;;Acr;P;0,9 L;x;Preto;1" + eol;
  text += "Tons;IQ-19;Azul;;Acr;P;0,9 L;900;Preto;1" + eol;
  return text;
}

// A UTF-8 file whose third line holds a letter latin1 lacks: the server stores '?' and warns.
const std::string kOutsideLatin1 = std::string(kHeader) +
                                   "\nTons;IQ-1;Céu;;Acr;P;0,9 L;900;Preto;1\n"
                                   "Tons;IQ-2;Céu;;Acr;P;0,9 L;900;Preto;1\n"
                                   "Tons;IQ-3;Łódź;;Acr;P;0,9 L;900;Preto;1\n"
                                   "Tons;IQ-4;Céu;;Acr;P;0,9 L;900;Preto;1\n";

std::vector<Delivery> Deliveries() {
  std::string sw =
      "colecao;cor_codigo;cor_nome;aviso;produto;base;embalagem;capacidade;corante;"
      "oz;ml\nTons;sw-1;Azul;;Acr;P;0,9 L;900;Preto;0,017;1,5\n"
      "Tons;SW-2;Azul;;Acr;P;0,9 L;900;Preto;;2\n";
  std::string canonical =
      "colecao;cor_codigo;cor_nome;produto;base;embalagem;capacidade;corante;"
      "ml\ntons;C-1;Azul;Acr;P;0,9 L;900;Preto;1,5\n";
  return {
      {"latin1 LF", std::string(kIquineFields), CleanLatin1("\n"), 5},
      {"latin1 CRLF", std::string(kIquineFields), CleanLatin1("\r\n"), 5},
      {"UTF-8 without a last line end", std::string(kIquineFields), kCleanUtf8, 3},
      {"dirty LF", std::string(kIquineFields), Dirty("\n"), 5},
      {"dirty CRLF", std::string(kIquineFields), Dirty("\r\n"), 5},
      {"dirty from the first line", std::string(kIquineFields),
       std::string(kHeader) + "\nTons;IQ-1;Azul;;Acr;P;0,9 L;900;Preto;1,234\n" +
           "Tons;IQ-2;Azul;;Acr;P;0,9 L;900;Preto;1\n",
       0},
      {"a quote in the header", std::string(kIquineFields),
       "\"colecao\";" + std::string(kHeader).substr(8) +
           "\nTons;IQ-1;Azul;;Acr;P;0,9 L;900;Preto;1\n",
       0},
      {"outside latin1", std::string(kIquineFields), kOutsideLatin1, 2},
      {"Sherwin-Williams", std::string(kSwFields), sw, 2},
      {"canonical", std::string(kCanonicalFields), canonical, 1},
  };
}

using Warned = std::tuple<std::string, unsigned, std::string, std::optional<uint64_t>,
                          std::optional<uint64_t>, uint64_t>;

struct Loaded {
  std::vector<testing::Row> rows;
  std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, std::string, std::string, uint64_t,
             std::string>
      figures;
  uint64_t stored = 0;
  std::vector<Warned> warnings;
};

class StoredRowsTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    db::Params params = db_->params();
    params.local_infile = true;
    loader_ = db::Handle::Open("mysql", params).value();
    ASSERT_TRUE(loader_->Ping().ok());
  }

  // Loads `file` into the new table `table` as the brand does: the server converting every line
  // or, with `converted`, the client converting what it can.
  Loaded Load(const Delivery& delivery, const openfile::File& file, const load::FileLook& look,
              const std::string& table, load::Conversion* converted) {
    db_->Exec("DROP TABLE IF EXISTS " + table);
    db_->Exec(publish::CreateFormulaTable(table));
    Result<load::LoadedFile> loaded = load::LoadFile(
        Deadline::None(), *loader_,
        [&](int ignore) {
          return LoadStatement(loader_->dialect(), file.path(), table, delivery.fields,
                               look.charset(), look.line_end_literal(), ignore);
        },
        file, look, converted);
    EXPECT_TRUE(loaded.ok()) << loaded.status().message();
    Loaded out;
    if (!loaded.ok()) return out;
    // As the brand does: ids the server could not digest are put right once, unless every row
    // came converted with its own.
    if (!converted || converted->rows.load() != loaded.value().figures.stored) {
      Status ids = load::FinishIds(Deadline::None(), *loader_, table, table, kDelimitedKey);
      EXPECT_TRUE(ids.ok()) << ids.message();
    }
    out.rows = StoredBytes(table);
    const report::FileLoad& f = loaded.value().figures;
    out.figures = {f.records, f.stored,   f.deleted, f.skipped, f.warnings,
                   f.charset, f.line_end, f.size,    f.sha256};
    out.stored = f.stored;
    for (const report::FileWarning& w : loaded.value().warnings) {
      out.warnings.emplace_back(w.warning.level, w.warning.code, w.warning.message, w.warning.row,
                                w.line, w.lines);
    }
    return out;
  }

  // Every byte of every column of `table`'s rows, NULLs kept apart, in one order.
  std::vector<testing::Row> StoredBytes(const std::string& table) {
    std::string columns;
    for (const char* column : {"colecao", "cor_codigo", "cor_nome", "produto", "base", "embalagem",
                               "capacidade", "corante", "mls", "id"}) {
      columns += std::string(columns.empty() ? "" : ", ") + "HEX(" + column + ")";
    }
    return db_->Rows("SELECT " + columns + " FROM " + table + " ORDER BY " + columns);
  }

  // The bucket sums of `table` as the server gives them.
  std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t>> ServerBuckets(
      const std::string& table) {
    std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t>> buckets;
    for (const testing::Row& row : db_->Rows(compare::BucketStatement(table, false))) {
      db::Row values(row.begin(), row.end());
      Result<compare::BucketDigest> digest = compare::BucketOf(values);
      EXPECT_TRUE(digest.ok());
      if (digest.ok()) {
        buckets[digest.value().bucket] = {digest.value().rows, digest.value().sum,
                                          digest.value().sum_c};
      }
    }
    return buckets;
  }

  std::unique_ptr<db::Handle> loader_;
};

// The same deliveries loaded both ways leave the same bytes in every column, the same figures and
// the same warnings, each naming the same row and line, in one part or in several; the client's
// sums of a delivery it converted whole are the server's.
TEST_F(StoredRowsTest, ConvertedRowsAreTheServersOwn) {
  int n = 0;
  for (const Delivery& delivery : Deliveries()) {
    for (unsigned parts : {1u, 3u}) {
      SCOPED_TRACE(delivery.name + ", parts: " + std::to_string(parts));
      const std::string path = dir_.Write("d" + std::to_string(++n) + ".csv", delivery.text);
      const openfile::File file = openfile::File::Open(path);
      const load::FileLook look =
          load::LookAt(file, /*enclosed=*/true, load::LoadPlan{parts, parts},
                       DelimitedLines(delivery.fields).Shapes());
      // One table's name, which the server's messages name.
      const std::string table = "t" + std::to_string(n);
      const Loaded expected = Load(delivery, file, look, table, nullptr);
      Result<std::optional<StoredForm>> form = ReadStoredForm(Deadline::None(), *loader_, table);
      ASSERT_TRUE(form.ok()) << form.status().message();
      ASSERT_TRUE(form.value().has_value());
      std::optional<FieldTargets> targets = FieldTargetsOf(delivery.fields);
      ASSERT_TRUE(targets.has_value());
      load::StoredDigests digests;
      std::unique_ptr<load::Conversion> conversion =
          ConversionOf(*form.value(), *targets, look, path, table, &digests);
      ASSERT_NE(nullptr, conversion);
      const Loaded got = Load(delivery, file, look, table, conversion.get());

      EXPECT_EQ(expected.rows, got.rows);
      EXPECT_EQ(expected.figures, got.figures);
      EXPECT_EQ(expected.warnings, got.warnings);
      // In several parts, each part stops at its own first doubtful line.
      if (parts == 1) {
        EXPECT_EQ(delivery.converted, conversion->rows.load());
      } else {
        EXPECT_LE(delivery.converted, conversion->rows.load());
      }
      if (conversion->rows.load() == expected.stored) {
        std::map<std::string, std::tuple<uint64_t, uint64_t, uint64_t>> sums;
        digests.ForEach([&](std::string_view bucket, uint64_t rows, uint64_t sum, uint64_t c) {
          sums[std::string(bucket)] = {rows, sum, c};
        });
        EXPECT_TRUE(digests.whole());
        EXPECT_EQ(ServerBuckets(table), sums);
      }
    }
  }
}

// What goes converted is hashed as it is read, and so is what the server reads itself after the
// converted rows: a file changed in place after its look is refused wherever the change lies.
TEST_F(StoredRowsTest, AFileChangedInPlaceAfterItsLookIsRefused) {
  const std::string dirty = Dirty("\n");
  const size_t stop = dirty.find("IQ-10;");
  const std::pair<std::string, size_t> cases[] = {
      {CleanLatin1("\n"), CleanLatin1("\n").size() - 3},  // in converted rows, to the end
      {dirty, stop - 7},                                  // in converted rows, before the stop
      {dirty, dirty.size() - 2},                          // in what the server reads itself
  };
  int n = 0;
  for (const auto& [text, offset] : cases) {
    SCOPED_TRACE(offset);
    const std::string path = dir_.Write("changed" + std::to_string(++n) + ".csv", text);
    const openfile::File file = openfile::File::Open(path);
    const Delivery delivery{"", std::string(kIquineFields), text, 0};
    const load::FileLook look = load::LookAt(file, /*enclosed=*/true, load::LoadPlan{1, 1},
                                             DelimitedLines(delivery.fields).Shapes());
    {
      std::ofstream out(path, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(offset));
      out << (text[offset] == '9' ? '8' : '9');
    }
    db_->Exec("DROP TABLE IF EXISTS changed");
    db_->Exec(publish::CreateFormulaTable("changed"));
    Result<std::optional<StoredForm>> form = ReadStoredForm(Deadline::None(), *loader_, "changed");
    ASSERT_TRUE(form.ok() && form.value());
    std::unique_ptr<load::Conversion> conversion = ConversionOf(
        *form.value(), *FieldTargetsOf(delivery.fields), look, path, "changed", nullptr);
    Result<load::LoadedFile> loaded = load::LoadFile(
        Deadline::None(), *loader_,
        [&](int ignore) {
          return LoadStatement(loader_->dialect(), path, "changed", delivery.fields, look.charset(),
                               look.line_end_literal(), ignore);
        },
        file, look, conversion.get());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(load::ChangedUnderTheRun(path).message(), loaded.status().message());
  }
}

// The rows go converted while the file is looked at, as its first 64 KiB suggest it is encoded
// and ends its lines: a file whose later lines tell otherwise is loaded again, as the look says,
// and the run stores what the server alone would have stored from it.
TEST_F(StoredRowsTest, AWrongGuessAtTheFileLoadsItAgain) {
  std::string ascii, mixed;
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "Tons;IQ-" + std::to_string(i) + ";Azul;;Acr;P;0,9 L;900;Preto;1,5";
    ascii += line + "\n";
    // Long lines in CR LF first, fewer than half of the lines the look counts, so that the file
    // is not refused for the amounts the CRs spoil.
    mixed += i < 400 ? "Tons;IQ-" + std::to_string(i) + ";" + std::string(150, 'a') +
                           ";;Acr;P;0,9 L;900;Preto;1,5\r\n"
                     : line + "\n";
  }
  const std::pair<std::string, std::string> cases[] = {
      // Plain ASCII at first, so taken for latin1; UTF-8 further on.
      {"utf8",
       std::string(kHeader) + "\n" + ascii + "Tons;IQ-A;Céu;;Acrílico;P;0,9 L;900;Preto;2\n"},
      // CR LF at first; bare LFs further on make the file's lines end in LF.
      {"mixed", std::string(kHeader) + "\r\n" + mixed},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    ASSERT_GT(text.find(name == "utf8" ? "Céu" : "IQ-400;"), 64u * 1024);
    const std::string path = dir_.Write(name + ".csv", text);
    testing::RunOutput run =
        RunTool({"-maquina", "iquine", "-arquivo", path, "-forcar", "-permitir-ausentes"});
    ASSERT_EQ(0, run.status) << run.err;
    const openfile::File file = openfile::File::Open(path);
    const Delivery delivery{name, std::string(kIquineFields), text, 0};
    const load::FileLook look = load::LookAt(file, /*enclosed=*/true, load::LoadPlan{1, 1},
                                             DelimitedLines(delivery.fields).Shapes());
    // The premise: the start of the file suggests what the whole does not bear out.
    const load::FileLook guess = load::LookAtStart(file, /*enclosed=*/true);
    EXPECT_NE(std::make_pair(guess.charset(), guess.line_end_literal()),
              std::make_pair(look.charset(), look.line_end_literal()));
    const Loaded expected = Load(delivery, file, look, "server_" + name, nullptr);
    EXPECT_EQ(expected.rows, StoredBytes("dosacor_iquine"));
  }
}

// A work table of another shape than the tool's own (texts in another character set) gets no
// conversion: the server converts everything, as before.
TEST_F(StoredRowsTest, OnlyATableOfTheToolsShapeIsConverted) {
  db_->Exec(publish::CreateFormulaTable("own"));
  Result<std::optional<StoredForm>> own = ReadStoredForm(Deadline::None(), *loader_, "own");
  ASSERT_TRUE(own.ok()) << own.status().message();
  ASSERT_TRUE(own.value().has_value());
  EXPECT_EQ((std::array<uint64_t, 7>{60, 40, 200, 200, 10, 40, 40}), own.value()->widths);
  EXPECT_EQ('A', own.value()->upper['a']);
  EXPECT_EQ(0xC9, own.value()->upper[0xE9]);  // é
  for (const char* change :
       {"MODIFY cor_nome VARCHAR(200) CHARACTER SET utf8mb4", "MODIFY mls DECIMAL(12,3)",
        "MODIFY capacidade BIGINT", "DROP COLUMN embalagem"}) {
    SCOPED_TRACE(change);
    db_->Exec("DROP TABLE IF EXISTS other");
    db_->Exec("CREATE TABLE other LIKE own");
    db_->Exec(std::string("ALTER TABLE other ") + change);
    Result<std::optional<StoredForm>> other = ReadStoredForm(Deadline::None(), *loader_, "other");
    ASSERT_TRUE(other.ok()) << other.status().message();
    EXPECT_FALSE(other.value().has_value());
  }
}

}  // namespace
}  // namespace dosacor::loader
