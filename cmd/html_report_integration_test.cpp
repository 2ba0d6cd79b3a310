// The -relatorio-html page of each outcome, opened in a real headless browser (Debian's chromium).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor {
namespace {

using nlohmann::json;
using testing::RunOutput;

// Two rows make up one formula: same colour, package and product, with one dye each. Only the
// Preto amount and the package vary, so a test can change exactly one aspect of a formula while
// Azul stays at 2. The \xED byte is a Latin-1 í, and the following l is not a hex digit, so the
// escape ends there.
std::string Line(int n, const std::string& package, const std::string& black) {
  const std::string colour = "IQ-" + std::to_string(n);
  return "Tons;" + colour + ";Azul;;Acr\xEDlico;P;" + package + ";900;Preto;" + black + "\n" +
         "Tons;" + colour + ";Azul;;Acr\xEDlico;P;" + package + ";900;Azul;2\n";
}

// A file that is missing or empty gives an empty string, which then fails to parse as JSON in the
// callers.
std::string Read(const std::string& path) {
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

// The browser, its own services kept off the network: no name resolves and every request goes to
// a closed local port, so that a request of the page's would fail and show in the net log.
std::vector<std::string> Browser(const std::string& netlog) {
  // Logging to stderr is what lets Open look for the page's console messages in the captured
  // output. Chromium refuses to start as root without --no-sandbox.
  return {"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--no-first-run", "--disable-extensions", "--proxy-server=127.0.0.1:9",
          "--host-resolver-rules=MAP * ~NOTFOUND", "--enable-logging=stderr", "--v=0",
          "--log-net-log=" + netlog};
}

class HtmlReportTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // Without a database there is no EnvFile to write, and the lines below would dereference a
    // null pointer.
    if (!db_) return;
    if (::access("/usr/bin/chromium", X_OK) != 0) {
      GTEST_SKIP() << "chromium is missing (apt-get install chromium)";
    }
    dir_.Write(".env", db_->EnvFile());
  }

  RunOutput Run(const std::string& name, std::vector<std::string> args) {
    // The list is taken by value, so the shared options can be put in front of the case's own
    // without touching the caller's copy.
    args.insert(args.begin(), {"-maquina", "iquine", "-relatorio", name + ".json",
                               "-relatorio-html", name + ".html"});
    return RunTool(args);
  }

  // Opens the page: its DOM, after checking that it rendered without errors or requests. A
  // screenshot goes to $DOSACOR_SHOTS/<name>.png when that is set.
  std::string Open(const std::string& name) {
    const std::string page = "file://" + dir_.path() + "/" + name + ".html";
    const std::string netlog = dir_.path() + "/" + name + ".netlog";
    std::vector<std::string> argv = Browser(netlog);
    argv.insert(argv.end(), {"--dump-dom", page});
    RunOutput run = testing::RunProgram(argv, dir_.path(), {});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("CONSOLE")) << run.err;
    // Every URL the browser reached for, its own services (which the rules above stop) aside.
    const json log = json::parse(Read(netlog), nullptr, false);
    // The parse above returns a discarded value instead of throwing, so an unreadable log is
    // reported here as a failed check.
    EXPECT_FALSE(log.is_discarded());
    for (const json& event : log.value("events", json::array())) {
      const json params = event.value("params", json::object());
      for (const char* key : {"url", "original_url"}) {
        if (!params.contains(key)) continue;
        const std::string url = params[key];
        const bool own = url.find("google") != std::string::npos ||
                         url.find("gvt1.com") != std::string::npos;
        EXPECT_TRUE(url.rfind("file://", 0) == 0 || own) << url;
        // A file URL has to be the page itself, so a stylesheet or image loaded from a relative
        // path fails too.
        EXPECT_TRUE(url.rfind("file://", 0) != 0 || url == page) << url;
      }
    }
    if (const char* shots = std::getenv("DOSACOR_SHOTS")) {
      // The second browser run gets its own net log, leaving the one checked above untouched.
      std::vector<std::string> shot = Browser(netlog + "-shot");
      shot.insert(shot.end(), {"--hide-scrollbars", "--window-size=1000,4000",
                               "--screenshot=" + std::string(shots) + "/" + name + ".png", page});
      EXPECT_EQ(0, testing::RunProgram(shot, dir_.path(), {}).status);
    }
    return run.out;
  }

  // The page's figures: id → data-valor.
  static std::map<std::string, uint64_t> Figures(const std::string& dom) {
    std::map<std::string, uint64_t> figures;
    // The id must come directly before data-valor, and only lowercase letters and underscores
    // match. If an id occurs twice, the later value wins.
    const std::regex figure("id=\"([a-z_]+)\" data-valor=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), figure);
         it != std::sregex_iterator(); ++it) {
      figures[(*it)[1]] = std::stoull((*it)[2]);
    }
    return figures;
  }
};

TEST_F(HtmlReportTest, EachOutcomeRendersOfflineWithTheJsonsNumbers) {
  std::string first, second;
  // The baseline is IQ-1 to IQ-20, all in 0,9 L with 1,5 of Preto.
  for (int n = 1; n <= 20; ++n) first += Line(n, "0,9 L", "1,5");
  // Against the baseline, IQ-7 is removed and IQ-21 and IQ-22 are new. IQ-1 to IQ-12 without IQ-7
  // change package, which is 11 formulas, and IQ-15 alone changes a quantity. The other 7 stay
  // equal.
  for (int n = 1; n <= 22; ++n) {
    if (n == 7) continue;
    second += Line(n, n <= 12 ? "0,9 LT" : "0,9 L", n == 15 ? "1,75" : "1,5");
  }
  ASSERT_EQ(0, Run("primeira", {"-arquivo", dir_.Write("a.csv", testing::kIquineHeader + first)})
                   .status);
  const std::string changed = dir_.Write("b.csv", testing::kIquineHeader + second);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* outcome;
  };
  const Case cases[] = {
      {"validacao", {"-arquivo", changed, "-validar"}, 0, "Resultado: concluída."},
      {"recusada",
       {"-arquivo", changed, "-limite-remocao", "0"},
       1,
       "Resultado: recusada; as mudanças abaixo não foram feitas e o catálogo em uso ficou como "
       "estava."},
      {"importacao", {"-arquivo", changed}, 0, "Resultado: concluída."},
      {"reversao", {"-reverter"}, 0, "Resultado: concluída."},
  };
  // The order matters, as the cases share one database: the validation and the refusal come before
  // the import so that it still meets the baseline, and the reversal needs an import to undo.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunOutput run = Run(c.name, c.args);
    ASSERT_EQ(c.status, run.status) << run.err;
    const json report = json::parse(Read(dir_.path() + "/" + c.name + ".json"));
    const std::string html = Read(dir_.path() + "/" + c.name + ".html");
    for (const char* outside : {"<script", "http:", "https:", "src=", "@import", "<link"}) {
      EXPECT_EQ(std::string::npos, html.find(outside)) << outside;
    }
    const std::string dom = Open(c.name);
    EXPECT_NE(std::string::npos, dom.find(c.outcome)) << dom;
    // The brand's runs so far, this one included: the first import and each case up to here.
    const std::string runs = std::to_string(&c - cases + 2);
    // The count comes from the case's position in the array: validacao at index 0 expects 2 and
    // reversao at index 3 expects 5. The loop variable must stay a reference for that subtraction
    // to work.
    EXPECT_NE(std::string::npos, dom.find("id=\"historico\" data-execucoes=\"" + runs + "\""))
        << dom;
    std::map<std::string, uint64_t> figures = Figures(dom);
    EXPECT_EQ(report.at("avisos_total"), figures["avisos_total"]);
    const json& changes = report.at("mudancas");
    // A null here means there are no change figures to compare, so the page has to say so in
    // words.
    if (changes.is_null()) {
      EXPECT_NE(std::string::npos, dom.find("não comparou")) << dom;
      continue;
    }
    for (const char* key : {"formulas_novas", "formulas_removidas", "formulas_alteradas",
                            "formulas_iguais", "cores_novas", "cores_removidas"}) {
      // A figure absent from the page makes at() throw, which fails the test instead of reading as
      // zero.
      EXPECT_EQ(changes.at(key), figures.at(key)) << key;
    }
    for (const auto& [kind, value] : changes.at("por_tipo").items()) {
      EXPECT_EQ(value.at("formulas"), figures.at("por_tipo_" + kind)) << kind;
    }
    // These fixed counts come from the two input lists, so an error shared by the JSON and the
    // page would still show.
    EXPECT_EQ(11, figures.at("por_tipo_embalagem"));
    EXPECT_EQ(1, figures.at("por_tipo_quantidades"));
  }
}

}  // namespace
}  // namespace dosacor
