#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/unicode/unicode.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/reported_run.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::report {
namespace {

namespace fs = std::filesystem;

using testing::kCoralHeader;
using testing::kIquineHeader;

// A line the server warns about: its file, its first line and its bytes without the line end.
struct Bad {
  std::string path;
  uint64_t line;
  std::string bytes;
  bool operator==(const Bad&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Bad& bad) {
  return out << bad.path << ":" << bad.line << ": " << ::testing::PrintToString(bad.bytes);
}

// A delivery file built line by line, remembering the lines meant to be warned about.
class FileText {
 public:
  FileText(std::string path, std::string header)
      : path_(std::move(path)), text_(std::move(header)), lines_(LineFeeds(text_)) {}

  void Add(const std::string& line, const std::string& end, bool bad) {
    if (bad) bad_.push_back({path_, 1 + lines_, line});
    text_ += line + end;
    lines_ += LineFeeds(line + end);
  }
  const std::string& text() const { return text_; }
  const std::vector<Bad>& bad() const { return bad_; }

 private:
  static uint64_t LineFeeds(const std::string& text) {
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  }

  std::string path_, text_;
  uint64_t lines_;  // the line feeds in text_
  std::vector<Bad> bad_;
};

// The fields of a CSV text of ';'-separated fields, quoted or not, quotes doubled inside.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      rows.back().back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ';') {
      rows.back().emplace_back();
    } else if (!quoted && c == '\n') {
      rows.emplace_back(1);
    } else {
      rows.back().back() += c;
    }
  }
  if (rows.back() == std::vector<std::string>(1)) rows.pop_back();
  return rows;
}

class RejectsTest : public testing::ReportedRunTest {
 protected:
  // The warnings of the JSON report that name a line.
  std::vector<std::pair<std::string, uint64_t>> JsonLines() const {
    std::vector<std::pair<std::string, uint64_t>> lines;
    const nlohmann::json report = Json();
    for (const nlohmann::json& w : report["avisos"]) {
      if (!w["linha"].is_null()) lines.emplace_back(w["origem"], w["linha"]);
    }
    return lines;
  }

  // A column as the server's warnings name it: MariaDB with its schema and table in backquotes,
  // MySQL alone in quotes.
  static std::string QuotedColumn(const std::string& column) {
    return testing::TestServerIsMysql() ? "'" + column + "'" : "`" + column + "`";
  }

  // The rejects file's rows, with the bytes each says its line holds; checks each row's code and
  // message.
  // Rows after the first `coded` may be found by the tool instead, with their own code.
  std::vector<Bad> Rejected(unsigned code, const std::string& column,
                            size_t coded = SIZE_MAX) const {
    std::vector<std::vector<std::string>> rows =
        ParseCsv(testing::FileContent(dir_.path() + "/r.csv"));
    EXPECT_EQ((std::vector<std::string>{"arquivo", "linha", "codigo", "mensagem", "conteudo"}),
              rows.at(0));
    std::vector<Bad> bad;
    for (size_t i = 1; i < rows.size(); ++i) {
      if (i > coded) {
        EXPECT_EQ("valor", rows[i].at(2));
        EXPECT_EQ("o campo vmls não é um número", rows[i].at(3));
        bad.push_back({rows[i].at(0), std::stoull(rows[i].at(1)), rows[i].at(4)});
        continue;
      }
      EXPECT_EQ(std::to_string(code), rows[i].at(2));
      EXPECT_NE(std::string::npos, rows[i].at(3).find(column)) << rows[i].at(3);
      bad.push_back({rows[i].at(0), std::stoull(rows[i].at(1)), rows[i].at(4)});
    }
    return bad;
  }

  static std::vector<std::pair<std::string, uint64_t>> Lines(const std::vector<Bad>& bad) {
    std::vector<std::pair<std::string, uint64_t>> lines;
    for (const Bad& b : bad) lines.emplace_back(b.path, b.line);
    return lines;
  }

  // `bad` as the rejects file holds it: latin1 lines in UTF-8.
  static std::vector<Bad> InUtf8(std::vector<Bad> bad) {
    for (Bad& b : bad) b.bytes = unicode::ToUtf8(b.bytes);
    return bad;
  }
};

// One latin1 file with CR LF ends, quoted ';' and records on two lines, loaded in four parts.
TEST_F(RejectsTest, EveryBadAmountOfAFileLoadedInParts) {
  FileText file("f.csv", std::string(kIquineHeader).insert(sizeof kIquineHeader - 2, "\r"));
  for (int i = 0; i < 20000; ++i) {
    const std::string notice = i % 97 == 0 ? "\"aviso\r\ncom duas linhas\"" : "\"aviso; leia\"";
    const bool bad = i % 4 == 0;
    file.Add("Tons;IQ-" + std::to_string(i) + ";Azul C\xE9u;" + notice +
                 ";Acr\xEDlico;P;0,9 L;900;" + "Preto;" + (bad ? "abc" : "1,5"),
             "\r\n", bad);
  }
  dir_.Write("f.csv", file.text());
  ASSERT_EQ(5000u, file.bad().size());

  testing::RunOutput run = Run("iquine", "f.csv", {"-conexoes", "4"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(", avisos 5000, fim de linha CRLF")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("mais 4990 avisos não mostrados")) << run.err;
  nlohmann::json report = Json();
  EXPECT_EQ(5000u, report["avisos"].size());
  EXPECT_EQ(5000, report["avisos_total"]);
  EXPECT_EQ(0, report["avisos_nao_guardados"]);
  EXPECT_EQ(Lines(file.bad()), JsonLines());
  EXPECT_EQ(InUtf8(file.bad()), Rejected(1366, QuotedColumn("mls")));
}

// Coral files staged side by side: CR LF, latin1, UTF-8 with a record on two lines.
TEST_F(RejectsTest, EveryBadShotOfACoralDelivery) {
  std::vector<FileText> files;
  const std::pair<const char*, const char*> kinds[] = {
      {"d/a.txt", "\r\n"}, {"d/b.txt", "\n"}, {"d/c.txt", "\n"}};
  for (const auto& [path, end] : kinds) files.emplace_back(path, kCoralHeader);
  for (int i = 0; i < 9000; ++i) {
    FileText& file = files[i % 3];
    const bool bad = i % 9 < 5;
    const std::string name = i % 3 == 1 ? "Azul C\xE9u" : i % 3 == 2 ? "Azul C\xC3\xA9u" : "Azul";
    const std::string notes = i % 3 == 2 && i % 11 == 0 ? "nota\\\ncontinua" : "nota";
    file.Add(std::to_string(i) + ";CR" + std::to_string(i) + ";N 1;A;3600;PROD;AA;;;;;" +
                 (bad ? "1,x" : "1,5") + ";;;;;f;p;3600;1;d;1;g;" + name + ";pb;b;t;" + notes,
             kinds[i % 3].second, bad);
  }
  std::vector<Bad> bad;
  for (const FileText& file : files) {
    dir_.Write(file.bad().front().path, file.text());
    bad.insert(bad.end(), file.bad().begin(), file.bad().end());
  }
  ASSERT_EQ(5000u, bad.size());

  testing::RunOutput run = Run("coral", "d", {"-conexoes", "3"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(5000u, Json()["avisos"].size());
  EXPECT_EQ(Lines(bad), JsonLines());
  EXPECT_EQ(InUtf8(bad), Rejected(1265, "'shot1'"));
}

TEST_F(RejectsTest, ACleanDeliveryLeavesNoListAndRemovesAnOldOne) {
  const std::string delivery =
      std::string(kIquineHeader) + "Tons;IQ-1;Azul;;Acr;P;0,9 L;900;Preto;1,5\n";
  const std::string old_list =
      "arquivo;linha;codigo;mensagem;conteudo\n\"f.csv\";2;1366;\"a\";\"b\"\n";
  dir_.Write("f.csv", delivery);
  for (const bool stale : {false, true}) {
    if (stale) dir_.Write("r.csv", old_list);
    testing::RunOutput run = Run("iquine", "f.csv");
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(fs::exists(dir_.path() + "/r.csv")) << stale;
  }
  // A failed run leaves no list behind either.
  dir_.Write("r.csv", old_list);
  EXPECT_EQ(1, Run("iquine", "missing.csv").status);
  EXPECT_FALSE(fs::exists(dir_.path() + "/r.csv"));
  // The delivery itself named by mistake is refused before the run, and left as it is.
  ASSERT_EQ(1, testing::RunDosacor(
                   {"-maquina", "iquine", "-arquivo", "f.csv", "-rejeitadas", "f.csv"}, dir_.path())
                   .status);
  EXPECT_EQ(delivery, testing::FileContent(dir_.path() + "/f.csv"));
}

// The server keeps 65535 warnings of one statement: the report says how many it did not.
TEST_F(RejectsTest, WarningsBeyondWhatTheServerKeepsAreCounted) {
  FileText file("f.csv", kIquineHeader);
  // Each bad line beside a good one: a file mostly of bad amounts is refused before it loads.
  for (int i = 0; i < 66000; ++i) {
    file.Add("T;I" + std::to_string(i) + ";A;;P;B;E;9;C;x", "\n", true);
    file.Add("T;G" + std::to_string(i) + ";A;;P;B;E;9;C;1", "\n", false);
  }
  dir_.Write("f.csv", file.text());

  testing::RunOutput run = Run("iquine", "f.csv", {"-conexoes", "1"});
  ASSERT_EQ(0, run.status) << run.err;
  const std::string note =
      "o servidor guardou só 65535 dos 66000 avisos de \"f.csv\"; as linhas dos outros 465 não "
      "puderam ser identificadas";
  EXPECT_NE(std::string::npos, run.err.find("atenção: " + note)) << run.err.substr(0, 2000);
  nlohmann::json report = Json();
  EXPECT_EQ(65535u, report["avisos"].size());
  EXPECT_EQ(66000, report["avisos_total"]);
  EXPECT_EQ(465, report["avisos_nao_guardados"]);
  EXPECT_EQ(nlohmann::json{note}, report["constatacoes"]);
  // The lines of the warnings the server did not keep are found by the tool's own check.
  EXPECT_EQ(file.bad(), Rejected(1366, QuotedColumn("mls"), 65535));
}

// A value that only forming cuts short: a colour code longer than the formula table's column,
// on a server whose sql_mode is not strict.
TEST_F(RejectsTest, FormingWarningsNameTheStagedLineWhenStagedInTurn) {
  testing::GlobalSetting mode(db_->params(), "sql_mode", "");
  const std::string long_code(45, 'C');
  auto line = [](const std::string& id, const std::string& code) {
    return id + ";" + code + ";N;A;3600;PROD;AA;;;;;2;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n";
  };
  dir_.Write("d/a.txt",
             std::string(kCoralHeader) + line("1", "A1") + "\n" + line("2", "A2") + "\n");
  dir_.Write("d/b.txt", std::string(kCoralHeader) + line("3", "B1") + "\n" + line("4", long_code) +
                            "\n" + line("5", "B3") + "\n");

  testing::RunOutput run = Run("coral", "d", {"-conexoes", "1"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("aviso 1: \"d/b.txt\" linha 3 (formação das fórmulas da Coral): Warning "
                         "1265: Data truncated for column 'cor_codigo' at row 4"))
      << run.err;
  EXPECT_EQ("formacao", Json()["avisos"][0]["etapa"]);
  EXPECT_EQ((std::vector<Bad>{{"d/b.txt", 3, line("4", long_code)}}), Rejected(1265, "cor_codigo"));

  // Side by side the staged lines interleave: the warning names no line, and nothing is rejected.
  run = Run("coral", "d", {"-conexoes", "2", "-forcar"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("aviso 1: formação das fórmulas da Coral (sem linha de arquivo): Warning "
                         "1265: Data truncated for column 'cor_codigo'"))
      << run.err;
  EXPECT_FALSE(fs::exists(dir_.path() + "/r.csv"));
}

}  // namespace
}  // namespace dosacor::report
