#include "internals/brands/coral/coral.h"

#include <string>
#include <string_view>
#include <vector>

#include "internals/brands/coral/coral_delivery.h"
#include "internals/brands/coral/coral_walk.h"
#include "internals/brands/coral/staged_lines.h"
#include "internals/load/client_ids.h"
#include "internals/load/in_order.h"
#include "internals/load/load_file.h"
#include "internals/load/load_plan.h"
#include "internals/load/work_queue.h"
#include "internals/publish/server_rules.h"
#include "internals/publish/work_table.h"
#include "internals/report/report.h"
#include "pkg/logging/logging.h"
#include "pkg/plural/plural.h"
#include "pkg/progress/progress.h"
#include "pkg/sql/must_exec.h"
#include "pkg/sql/quote.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

constexpr std::string_view kTable = "dosacor_coral";

// Mirrors the 28 fields of a Coral line; the load fills sixteen of them.
constexpr std::string_view kCreateStaging =
    "CREATE TABLE IF NOT EXISTS stg_coral (\n"
    "  recordid INT,\n"
    "  colorid VARCHAR(60),\n"
    "  notation VARCHAR(255),\n"
    "  base VARCHAR(10),\n"
    "  can INT,\n"
    "  product VARCHAR(200),\n"
    "  tinter1 VARCHAR(10),\n"
    "  tinter2 VARCHAR(10),\n"
    "  tinter3 VARCHAR(10),\n"
    "  tinter4 VARCHAR(10),\n"
    "  tinter5 VARCHAR(10),\n"
    "  shot1 DECIMAL(12,2),\n"
    "  shot2 DECIMAL(12,2),\n"
    "  shot3 DECIMAL(12,2),\n"
    "  shot4 DECIMAL(12,2),\n"
    "  shot5 DECIMAL(12,2),\n"
    "  sourcefile VARCHAR(100),\n"
    "  palette VARCHAR(100),\n"
    "  finalvolume DECIMAL(12,2),\n"
    "  price DECIMAL(12,2),\n"
    "  generdate VARCHAR(20),\n"
    "  cost DECIMAL(12,2),\n"
    "  ggrp VARCHAR(10),\n"
    "  colorname VARCHAR(200),\n"
    "  idprodbase VARCHAR(60),\n"
    "  idbase VARCHAR(60),\n"
    "  tcolor VARCHAR(20),\n"
    "  notes VARCHAR(255)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=latin1;";

// The staging table every import leaves its lines in, for whoever reads them after the run.
constexpr std::string_view kStaging = "stg_coral";

// What each run stages in: a table of its own, "stg_coral_carga_<16 hexadecimal digits>", created
// by the run. Rows that anyone with rights on stg_coral put there, or that a trigger of theirs
// changed, then never reach the catalogue; the import's table takes stg_coral's place at the swap.
constexpr std::string_view kRunStaging = "stg_coral_carga_";

// The creation statement of the staging table `name`.
std::string CreateStaging(const std::string& name) {
  std::string create(kCreateStaging);
  return create.replace(create.find("stg_coral"), 9, name);
}

// The 28 fields of a Coral line, each read into a variable of its column's name.
constexpr std::string_view kFieldList =
    "(@recordid, @colorid, @notation, @base, @can, @product,\n"
    " @tinter1, @tinter2, @tinter3, @tinter4, @tinter5,\n"
    " @shot1, @shot2, @shot3, @shot4, @shot5,\n"
    " @sourcefile, @palette, @finalvolume, @price, @generdate, @cost, @ggrp,\n"
    " @colorname, @idprodbase, @idbase, @tcolor, @notes)";

// What each line must hold: as many fields as its file's header, the formula's key (colour, base,
// can, product), and amounts in the shots that have one.
load::LineLayout CoralLines() {
  return load::LineLayoutOf(kFieldList, {"colorid", "base", "can", "product"},
                            {"shot1", "shot2", "shot3", "shot4", "shot5"}, /*required=*/false,
                            /*from_header=*/true);
}

// Fields are not enclosed: a double quote in a Coral file is an ordinary character.
std::string LoadStatement(const std::string& path, const load::FileLook& look, int ignore_lines,
                          const std::string& staging) {
  std::string q = "LOAD DATA LOCAL INFILE " + sql::Literal(path) + "\n";
  q += "INTO TABLE " + staging + "\n";
  q += "CHARACTER SET " + look.charset() + "\n";
  q += "FIELDS TERMINATED BY ';' ESCAPED BY '\\\\'\n";
  q += "LINES TERMINATED BY '" + look.line_end_literal() + "'\n";
  q += "IGNORE " + std::to_string(ignore_lines) + " LINES\n";
  q += std::string(kFieldList) + "\n";
  q += "SET recordid = NULLIF(TRIM(@recordid), ''),\n"
       "    colorid = NULLIF(UPPER(TRIM(@colorid)), ''),\n"
       "    base = NULLIF(UPPER(TRIM(@base)), ''),\n"
       "    can = NULLIF(TRIM(@can), ''),\n"
       "    product = NULLIF(UPPER(TRIM(@product)), ''),\n"
       "    tinter1 = NULLIF(UPPER(TRIM(@tinter1)), ''),\n"
       "    tinter2 = NULLIF(UPPER(TRIM(@tinter2)), ''),\n"
       "    tinter3 = NULLIF(UPPER(TRIM(@tinter3)), ''),\n"
       "    tinter4 = NULLIF(UPPER(TRIM(@tinter4)), ''),\n"
       "    tinter5 = NULLIF(UPPER(TRIM(@tinter5)), ''),\n"
       "    shot1 = REPLACE(NULLIF(TRIM(@shot1), ''), ',', '.'),\n"
       "    shot2 = REPLACE(NULLIF(TRIM(@shot2), ''), ',', '.'),\n"
       "    shot3 = REPLACE(NULLIF(TRIM(@shot3), ''), ',', '.'),\n"
       "    shot4 = REPLACE(NULLIF(TRIM(@shot4), ''), ',', '.'),\n"
       "    shot5 = REPLACE(NULLIF(TRIM(@shot5), ''), ',', '.'),\n"
       "    colorname = NULLIF(TRIM(@colorname), '');";
  return q;
}

// The formula rows of tinter/shot pair `n` (1 to 5) of every staged line, taken from that line
// alone: lines that share a record number (two files of one delivery often do) keep their own
// colourants. One statement per pair, straight from the staging table: no union to materialise.
// With `pieces` above 1, the statement takes only the lines whose record number falls in piece
// `piece`, so that each transaction stays within a cluster's write-set limit.
// A formula's key, over the staging table's columns: the id is the digest of the staged values.
constexpr char kStagedKey[] = "CONCAT(colorid,'|',product,'|',base,'|',can)";

std::string FormStatement(const db::Dialect& server, std::string_view table,
                          const std::string& staging, char n, unsigned piece = 0,
                          unsigned pieces = 1) {
  const std::string tinter = std::string("tinter") + n, shot = std::string("shot") + n;
  return "INSERT INTO " + std::string(table) +
         " (colecao, cor_codigo, cor_nome, produto, base, embalagem, capacidade, corante, mls, "
         "id)\n"
         "SELECT 'CORAL', colorid, colorname, product, base,\n"
         "  CASE can WHEN 800 THEN '0,8 LTS' WHEN 3200 THEN 'GALÃO' WHEN 3600 THEN '3,6 LTS'\n"
         "    WHEN 18000 THEN '18 L' ELSE CONCAT(can, ' ML') END,\n"
         "  can, " +
         tinter + ", ROUND(" + shot + " * 0.308, 2),\n  " + load::IdOf(server, kStagedKey) +
         "\n"
         "FROM " +
         staging + " WHERE " + tinter + " <> '' AND " + shot + " > 0 AND recordid IS NOT NULL" +
         (pieces > 1
              ? " AND ABS(MOD(recordid, " + std::to_string(pieces) + ")) = " + std::to_string(piece)
              : std::string()) +
         ";";
}

std::string NormaliseStatement(std::string_view table) {
  return "UPDATE " + std::string(table) +
         " SET colecao = UPPER(TRIM(colecao)),\n"
         "    cor_codigo = UPPER(TRIM(cor_codigo)),\n"
         "    cor_nome = TRIM(cor_nome),\n"
         "    produto = UPPER(TRIM(produto)),\n"
         "    base = UPPER(TRIM(base)),\n"
         "    embalagem = UPPER(TRIM(embalagem)),\n"
         "    corante = UPPER(TRIM(corante));";
}

constexpr uint64_t kFields = 28;
constexpr std::string_view kLayout = "28";

// Reports the files of a delivery that hold the same lines, which would give every formula of
// theirs twice.
Status CheckIdentical(report::Events& report, const std::vector<openfile::File>& files,
                      bool strict) {
  for (const std::string& text : IdenticalFindings(files)) {
    Status same = report.Finding(text, strict);
    if (!same.ok()) return same;
  }
  return Status();
}

// The entries of the walk that are loaded: the regular files, and those that could not be opened,
// whose loads then fail with the system's error in their turn. A link is left out unopened, as a
// finding: it could pull any file the run can read into the database. Anything else that is no
// regular file is left out with a note (a FIFO would block the load for good).
Result<std::vector<openfile::File>> ToLoad(report::Events& report,
                                           std::vector<openfile::File> found, bool strict) {
  std::vector<openfile::File> files;
  for (openfile::File& file : found) {
    if (file.kind() == openfile::Kind::kLink) {
      Status link = report.Finding(
          unicode::Quote(file.path()) + " é um link simbólico; ficou de fora", strict);
      if (!link.ok()) return link;
    } else if (file.kind() == openfile::Kind::kOther) {
      report.Note(unicode::Quote(file.path()) + " não é um arquivo comum; ficou de fora");
    } else {
      files.push_back(std::move(file));
    }
  }
  return files;
}

// What the staging table holds: the bytes of the files loaded into it, whether every one of them
// was latin1, and where its rows came from.
struct Staged {
  uint64_t bytes = 0;
  bool latin1 = true;
  StagedLines lines;
};

// Below this much in all, a delivery is staged and formed on one connection: another one would
// cost more than it saves.
constexpr uint64_t kSideBySideBytes = 4ull << 20;

// How many connections stage or form `bytes` of a delivery side by side.
unsigned SideBySideFor(const publish::ServerRules& server, uint64_t bytes, unsigned connections) {
  return bytes < kSideBySideBytes && connections == 0 ? 1 : load::SideBySide(server, connections);
}

// Stages the files of a delivery in the run's staging table, in their order. Each file is looked at
// and loaded on a loading thread, then settled in turn: the report, the strict checks and what
// `staged` counts. The client sends only the file that the running statement names, so each path
// goes to the load exactly as it was written into the statement, and what is sent is the file the
// walk opened.
class Stager {
 public:
  Stager(const Filling& into, const std::string& staging, const std::vector<openfile::File>& files)
      : into_(into),
        options_(into.options),
        staging_(staging),
        files_(files),
        files_seen_(files.size()),
        lines_(CoralLines()) {}

  Status Run(Staged* staged) {
    staged_ = staged;
    bool one_part_each = true;
    uint64_t bytes = 0;
    for (const openfile::File& file : files_) {
      plans_.push_back(load::PlanFor(into_.rules, file, options_.connections));
      one_part_each &= plans_.back().parts == 1;
      bytes += file.size();
    }
    // A file cut into parts commits each part by itself, so it cannot wait for the files before
    // it: such a delivery is staged a file at a time.
    const unsigned side =
        one_part_each ? SideBySideFor(into_.rules, bytes, options_.connections) : 1;
    bool parts_in_turn = true;
    for (const load::LoadPlan& plan : plans_)
      parts_in_turn &= plan.parts == 1 || plan.connections == 1;
    if ((side > 1 && files_.size() > 1) || !parts_in_turn) staged->lines.Interleaved();
    return load::LoadInOrder(
        into_.ctx, into_.db, side, files_.size(),
        [this](size_t i, db::Handle& on) { return Load(i, on); },
        [this](size_t i, const Status& loaded) { return Settle(i, loaded); });
  }

 private:
  struct Seen {
    openfile::File opened;  // from the load until the file is settled
    load::FileLook look;
    load::LoadedFile loaded;
  };

  // The walk closed every file: each is opened again for its turn, refused if it is no longer the
  // file the walk met, and closed once settled, so that only the files being loaded are open.
  Status Load(size_t i, db::Handle& on) {
    Seen& seen = files_seen_[i];
    seen.opened = files_[i].Reopen();
    const openfile::File& file = seen.opened;
    if (files_[i].ok() && !file.ok()) return Status::Input(file.error().message());
    progress::NoteFile(into_.progress, i + 1, files_.size());
    stages::Stages::Timer looking = into_.report.stages().Time(report::kLookStage);
    seen.look = load::LookAt(file, /*enclosed=*/false, plans_[i], {lines_.shape});
    looking.Stop();
    Status unloadable = load::RefuseUnloadable(seen.look, file.path());
    if (!unloadable.ok()) return unloadable;
    // A file of another layout, or cut, stops the run without loading it, as a strict run does at
    // faulty lines; Settle says why.
    if (load::RefusedLayout(seen.look, lines_, kFields) ||
        (options_.strict && !load::LineFaultsOf(seen.look, lines_, "Coral").empty())) {
      return Status::Input("layout");
    }
    stages::Stages::Timer loading = into_.report.stages().Time("carga", file.path());
    Result<load::LoadedFile> loaded = load::LoadFile(
        into_.ctx, on,
        [&](int ignore) { return LoadStatement(file.path(), seen.look, ignore, staging_); }, file,
        seen.look);
    if (!loaded.ok()) return loaded.status();
    seen.loaded = std::move(loaded.value());
    return Status();
  }

  Status Settle(size_t i, const Status& loaded) {
    Seen& seen = files_seen_[i];
    const openfile::File opened = std::move(seen.opened);
    Status layout = into_.judge.Looked({.look = seen.look,
                                        .path = files_[i].path(),
                                        .brand = "Coral",
                                        .fields = kFields,
                                        .layout = kLayout,
                                        .lines = &lines_,
                                        .fd = opened.fd()});
    if (!layout.ok()) return layout;
    if (!loaded.ok()) return loaded;
    load::ReportLoaded(into_.report, seen.loaded, load::LineFaultsOf(seen.look, lines_, "Coral"));
    Status clean = into_.judge.Loaded(seen.loaded.figures);
    if (!clean.ok()) return clean;
    staged_->bytes += seen.look.scan.bytes;
    staged_->latin1 &= seen.look.charset() == "latin1";
    staged_->lines.Add(files_[i], seen.loaded.figures.stored, seen.look);
    return Status();
  }

  const Filling& into_;
  const options::RunOptions& options_;
  const std::string& staging_;
  const std::vector<openfile::File>& files_;
  std::vector<load::LoadPlan> plans_;
  std::vector<Seen> files_seen_;
  const load::LineLayout lines_;
  Staged* staged_ = nullptr;
};

// A warning of forming with the staged line it names, when that line's origin is known.
report::StatementWarning Located(const StagedLines& lines, db::Warning warning) {
  report::StatementWarning located{"", std::nullopt, {std::move(warning), std::nullopt, 1}};
  const std::optional<uint64_t> row = located.warning.warning.row;
  std::optional<StagedOrigin> origin = row ? lines.Of(*row) : std::nullopt;
  if (origin) {
    located.path = origin->path;
    located.file = origin->file;
    located.warning.line = origin->lines.first;
    located.warning.lines = origin->lines.count;
  }
  return located;
}

// Forms the formula rows of the staged lines into the work table and gives how many there are. The
// statements run side by side where the server allows; their warnings are reported in the
// statements' order.
Result<uint64_t> Form(const Filling& into, const std::string& staging, const Staged& staged) {
  const Deadline& ctx = into.ctx;
  db::Handle& db = into.db;
  const options::RunOptions& options = into.options;
  const std::string& table = into.work.name();
  progress::Work forming(into.progress, "formando as fórmulas da Coral");
  stages::Stages::Timer timed = into.report.stages().Time("formacao");
  const unsigned pieces = load::WriteSetPieces(into.rules, staged.bytes);
  // A statement left unstarted follows a failed one, which aborts the run first.
  std::vector<Result<db::Outcome>> formed(5 * pieces, Status::Error("statement not run"));
  const unsigned side = SideBySideFor(into.rules, staged.bytes, options.connections);
  load::WorkQueue(db, side, formed.size(), [&](size_t i, db::Handle& on) {
    const char n = static_cast<char>('1' + i / pieces);
    formed[i] = on.ExecOutcome(
        ctx,
        FormStatement(db.dialect(), table, staging, n, static_cast<unsigned>(i % pieces), pieces),
        nullptr, db::kMostWarningsKept);
    return formed[i].ok();
  });
  uint64_t rows = 0, warning_count = 0;
  std::vector<report::StatementWarning> warnings;
  for (Result<db::Outcome>& statement : formed) {
    if (!statement.ok()) logging::Abort(statement.status());
    rows += statement.value().affected;
    warning_count += statement.value().warning_count;
    for (db::Warning& w : statement.value().warnings) {
      warnings.push_back(Located(staged.lines, std::move(w)));
    }
  }
  into.report.StatementWarnings("formação das fórmulas da Coral", warning_count, warnings);
  if (warning_count > 0 && options.strict) {
    return into.report.Finding("o servidor deu " + plural::Count(warning_count, "aviso", "avisos") +
                                   " ao formar as fórmulas da Coral",
                               options.strict);
  }
  // Staging stored every text already trimmed and upper-cased by the same latin1 functions, so the
  // normalising update can change a row only where forming cut a value to a narrower column, which
  // the server warns about. Without such a warning, and with latin1 files only, it would change
  // nothing and is left out.
  if (warning_count > 0 || !staged.latin1) sql::MustExec(ctx, db, NormaliseStatement(table));
  // A stop before the ids are done drops their table with the run's.
  if (std::string ids_table = load::IdsTableOf(db.dialect(), table); !ids_table.empty()) {
    into.work.DropWithRun(std::move(ids_table));
  }
  timed = into.report.stages().Time("ids");
  Status ids = load::FinishIds(ctx, db, table, staging, kStagedKey);
  if (!ids.ok()) logging::Abort(ids);
  return rows;
}

// Creates the run's staging table `staging`, having dropped the ones runs that ended without their
// clean-up left; the brand's lock is held, so none is another run's.
void CreateRunStaging(const Filling& into, const std::string& staging) {
  std::string drop;
  for (const std::string& left : publish::LeftOverTables(into.ctx, into.db, kRunStaging, staging)) {
    drop += (drop.empty() ? "DROP TABLE IF EXISTS " : ", ") + sql::Identifier(left);
  }
  if (!drop.empty()) sql::MustExec(into.ctx, into.db, drop);
  // Without IF NOT EXISTS: whatever already stands under the name is refused, never used.
  std::string create = CreateStaging(staging);
  create.replace(create.find("IF NOT EXISTS "), 14, "");
  sql::MustExec(into.ctx, into.db, publish::WithRowKey(into.rules, create));
}

}  // namespace

void coralLoader::Prepare(const Deadline& ctx, db::Handle& db, const options::RunOptions& options) {
  if (!options.validate) publish::EnsureTable(ctx, db, std::string(kStaging), kCreateStaging);
}

// Stages the delivery and forms its rows into the work table.
Result<std::vector<openfile::File>> coralLoader::DeliveryFiles(const Paths& paths) const {
  CoralFiles found = FindCoralFiles(Lookup(paths, "pasta"));
  if (!found.error.ok()) return found.error;
  return std::move(found.files);
}

Result<uint64_t> coralLoader::Fill(const Filling& into, const Paths& paths) {
  const options::RunOptions& options = into.options;
  // The files are known before the first is sent, so that the display can count them; the files
  // met before a walk failure are still loaded, as they would have been had each been loaded as
  // soon as it was met. A delivery that holds nothing to load stops the run before the staging
  // table is made: a wrong path must not become an empty catalogue.
  CoralFiles found = FindCoralFiles(Lookup(paths, "pasta"));
  const Status nothing = NothingToLoad(Lookup(paths, "pasta"), found);
  Result<std::vector<openfile::File>> to_load =
      ToLoad(into.report, std::move(found.files), options.strict);
  if (!to_load.ok()) return to_load.status();
  const std::vector<openfile::File>& files = to_load.value();
  if (files.empty() && found.error.ok()) return nothing;
  const std::string staging = publish::UnguessableName(kRunStaging);
  // A validation swaps nothing: its staging table goes with the run.
  into.work.ReplaceAtSwap(staging, std::string(kStaging));
  CreateRunStaging(into, staging);

  Status identical = CheckIdentical(into.report, files, options.strict);
  if (!identical.ok()) return identical;
  Staged staged;
  Status loaded = Stager(into, staging, files).Run(&staged);
  if (!loaded.ok()) return loaded;
  if (!found.error.ok()) return found.error;
  return Form(into, staging, staged);
}

publish::OwnedTables coralLoader::StagingTables() const {
  return {{std::string(kStaging)}, {std::string(kRunStaging)}};
}

Status coralLoader::ResetTables(const Deadline& ctx, db::Handle& db) {
  const std::string statements[] = {std::string(kCreateStaging),
                                    publish::CreateFormulaTable(kTable), "TRUNCATE stg_coral;",
                                    "TRUNCATE dosacor_coral;"};
  for (const std::string& q : statements) {
    Status done = db.Exec(ctx, q);
    if (!done.ok()) return done;
  }
  return Status();
}

}  // namespace dosacor::loader
