#include "internals/load/load_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "internals/load/work_queue.h"
#include "internals/report/report.h"
#include "pkg/db/server_text.h"
#include "pkg/logging/logging.h"
#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::load {

namespace {

// The part `part` of `file` cut at record ends into about `pieces` pieces, as a look cuts a file,
// read again for it: its digest must still be `expected` (empty for none).
Result<textscan::Scan> CutPart(const openfile::File& file, const textscan::Chunk& part,
                               bool enclosed, uint64_t pieces, const std::string& expected) {
  const uint64_t end = std::min(part.end, file.size());
  textscan::Options options;
  options.enclosed = enclosed;
  options.chunks = pieces;
  options.expected_size = end - std::min(part.begin, end);
  textscan::Scanner scanner(options);
  std::vector<char> buffer(1 << 20);
  for (uint64_t at = part.begin; at < end;) {
    const ssize_t n = file.ReadAt(buffer.data(), std::min<uint64_t>(buffer.size(), end - at), at);
    if (n <= 0) return Status::Input(OsErrorText("read", file.path(), n < 0 ? errno : EIO));
    scanner.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
  textscan::Scan cut = scanner.Finish();
  if (!expected.empty() && cut.sha256 != expected) return ChangedUnderTheRun(file.path());
  for (textscan::Chunk& piece : cut.chunks) {
    piece.begin += part.begin;
    piece.end += part.begin;
    piece.first_line += part.first_line - 1;
  }
  return cut;
}

// Loads `part` of `file` on `on`, each statement's outcome added to `outcomes` in the file's
// order. An account that may not make the server keep every warning of a statement (MySQL wants
// a global right for max_error_count) has each part loaded in a transaction of its own: a part
// that raised more warnings than the server kept is taken back and loaded again in pieces small
// enough for every warning to be kept, so that each still names its line. What each statement
// sent must have the digest the look read (`expected`; empty where it read none), or the file
// changed in place meanwhile and the load is refused: the history records the bytes loaded.
Status LoadPart(const Deadline& ctx, db::Handle& on, const StatementFor& statement,
                const openfile::File& file, const FileLook& look, const textscan::Chunk& part,
                const std::string& expected, bool header, bool may_cut,
                std::vector<db::Outcome>* outcomes);

}  // namespace

ConvertedSend SendConverted(const Deadline& ctx, db::Handle& on, Conversion& conversion,
                            const openfile::File& file, const textscan::Chunk& part, bool header) {
  ConvertedSend sent;
  sent.converter = conversion.converter(header);
  sent.outcome = on.ExecOutcome(ctx, conversion.statement(), &file, db::kMostWarningsKept,
                                db::FilePart{part.begin, part.end, sent.converter.get()});
  return sent;
}

namespace {

// Ends the load of `part` of `file` that `sent` began: checks its rows, then has the server read
// whatever of the part the converter did not take, with `statement`; the outcomes go to
// `outcomes` in the file's order. What was sent, converted or not, must be the bytes the look read
// (`expected`, empty for none).
Status FinishConverted(const Deadline& ctx, db::Handle& on, const StatementFor& statement,
                       Conversion& conversion, const openfile::File& file, const FileLook& look,
                       const textscan::Chunk& part, const std::string& expected, bool header,
                       ConvertedSend sent, std::vector<db::Outcome>* outcomes) {
  std::unique_ptr<PartConverter>& converter = sent.converter;
  Result<db::Outcome>& done = sent.outcome;
  if (!done.ok()) return done.status();
  if (done.value().warning_count > 0) {
    const std::string first =
        done.value().warnings.empty() ? "" : ": " + done.value().warnings.front().message;
    return Status::Error("o servidor deu aviso sobre linhas de " + unicode::Quote(file.path()) +
                         " que a ferramenta converteu" + first);
  }
  conversion.rows += converter->rows();
  outcomes->push_back(std::move(done.value()));
  const uint64_t end = std::min(part.end, file.size());
  const uint64_t at = part.begin + converter->taken();
  if (!converter->stopped() || at >= end) {
    if (!expected.empty() && converter->taken_hash().FinishHex() != expected) {
      return ChangedUnderTheRun(file.path());
    }
    return Status();
  }
  // The rest goes as it is. What the look read of the whole part is checked here, the rest read
  // once more; its load then checks that it sends those same bytes.
  std::string rest_expected;
  if (!expected.empty()) {
    sha256::Hasher rest;
    std::vector<char> buffer(1 << 20);
    for (uint64_t offset = at; offset < end;) {
      const ssize_t n =
          file.ReadAt(buffer.data(), std::min<uint64_t>(buffer.size(), end - offset), offset);
      if (n <= 0) return Status::Input(OsErrorText("read", file.path(), n < 0 ? errno : EIO));
      const std::string_view piece(buffer.data(), static_cast<size_t>(n));
      converter->taken_hash().Update(piece);
      rest.Update(piece);
      offset += static_cast<uint64_t>(n);
    }
    if (converter->taken_hash().FinishHex() != expected) return ChangedUnderTheRun(file.path());
    rest_expected = rest.FinishHex();
  }
  const textscan::Chunk rest{at, part.end, part.first_line + converter->lines()};
  std::vector<db::Outcome> rest_outcomes;
  Status loaded = LoadPart(ctx, on, statement, file, look, rest, rest_expected,
                           header && converter->taken() == 0, /*may_cut=*/true, &rest_outcomes);
  if (!loaded.ok()) return loaded;
  // The first statement of the rest goes on where the converted rows stopped, as one statement of
  // the whole part would have: its rows, and those its warnings name, count from the part's start.
  db::Outcome& whole = outcomes->back();
  for (size_t i = 0; i < rest_outcomes.size(); ++i) {
    db::Outcome& next = rest_outcomes[i];
    if (i > 0) {
      outcomes->push_back(std::move(next));
      continue;
    }
    for (db::Warning& warning : next.warnings) {
      if (warning.row) {
        warning.row = *warning.row + whole.counts.records;
        warning.message = db::WithRowNamed(warning.message, *warning.row);
      }
      whole.warnings.push_back(std::move(warning));
    }
    whole.affected += next.affected;
    whole.counts.records += next.counts.records;
    whole.counts.deleted += next.counts.deleted;
    whole.counts.skipped += next.counts.skipped;
    whole.counts.warnings += next.counts.warnings;
    whole.warning_count += next.warning_count;
  }
  return Status();
}

// SendConverted, then FinishConverted.
Status LoadConverted(const Deadline& ctx, db::Handle& on, const StatementFor& statement,
                     Conversion& conversion, const openfile::File& file, const FileLook& look,
                     const textscan::Chunk& part, const std::string& expected, bool header,
                     std::vector<db::Outcome>* outcomes) {
  return FinishConverted(ctx, on, statement, conversion, file, look, part, expected, header,
                         SendConverted(ctx, on, conversion, file, part, header), outcomes);
}

Status LoadPart(const Deadline& ctx, db::Handle& on, const StatementFor& statement,
                const openfile::File& file, const FileLook& look, const textscan::Chunk& part,
                const std::string& expected, bool header, bool may_cut,
                std::vector<db::Outcome>* outcomes) {
  const bool in_transaction = may_cut && on.warnings_kept() < db::kMostWarningsKept;
  if (in_transaction) {
    Status begun = on.Exec(ctx, "START TRANSACTION");
    if (!begun.ok()) return begun;
  }
  Result<db::Outcome> done =
      on.ExecOutcome(ctx, statement(header ? 1 : 0), &file, db::kMostWarningsKept,
                     db::FilePart{part.begin, part.end});
  // A server that never asked for the file sent nothing to compare (the figures tell).
  if (done.ok() && !expected.empty() && !done.value().sent_sha256.empty() &&
      done.value().sent_sha256 != expected) {
    done = ChangedUnderTheRun(file.path());
  }
  if (!done.ok()) {
    if (in_transaction) (void)on.Exec(ctx, "ROLLBACK");
    return done.status();
  }
  const bool all_kept = done.value().warning_count <= done.value().warnings.size();
  if (!in_transaction || all_kept) {
    Status committed = in_transaction ? on.Exec(ctx, "COMMIT") : Status();
    if (!committed.ok()) return committed;
    outcomes->push_back(std::move(done.value()));
    return Status();
  }
  Status back = on.Exec(ctx, "ROLLBACK");
  if (!back.ok()) return back;
  const uint64_t kept = std::max<uint64_t>(1, on.warnings_kept());
  Result<textscan::Scan> cut =
      CutPart(file, part, look.enclosed, 2 * done.value().warning_count / kept + 2, expected);
  if (!cut.ok()) return cut.status();
  const std::vector<textscan::Chunk>& pieces = cut.value().chunks;
  // A part that cannot be cut any further loads as it is, its other warnings counted.
  if (pieces.size() < 2) {
    return LoadPart(ctx, on, statement, file, look, part, expected, header, false, outcomes);
  }
  for (size_t j = 0; j < pieces.size(); ++j) {
    const std::string piece_expected = expected.empty() ? "" : cut.value().chunk_sha256[j];
    Status loaded = LoadPart(ctx, on, statement, file, look, pieces[j], piece_expected,
                             header && j == 0, may_cut, outcomes);
    if (!loaded.ok()) return loaded;
  }
  return Status();
}

}  // namespace

Status ChangedUnderTheRun(const std::string& path) {
  return Status::Input("o arquivo " + unicode::Quote(path) +
                       " mudou durante a importação; nada foi trocado");
}

namespace {

// The figures and warnings of the statements that loaded `file`, part by part in its order.
LoadedFile Assembled(const openfile::File& file, const FileLook& look,
                     std::vector<std::vector<db::Outcome>> parts) {
  LoadedFile loaded;
  loaded.figures.path = file.path();
  loaded.fd = file.fd();
  loaded.figures.charset = look.charset();
  loaded.figures.line_end = look.line_end_label();
  if (look.scanned) {
    loaded.figures.size = look.scan.bytes;
    loaded.figures.sha256 = look.scan.sha256;
  }
  uint64_t records_before = 0;
  for (std::vector<db::Outcome>& part : parts) {
    for (db::Outcome& outcome : part) {
      const db::LoadCounts& figures = outcome.counts;
      // The server numbers a statement's records from 1: after the records of the statements
      // before it, the row is the file's data record, whose lines the look found.
      for (db::Warning& w : outcome.warnings) {
        report::FileWarning located{std::move(w), std::nullopt, 1};
        if (std::optional<uint64_t> row = located.warning.row) {
          textscan::Lines lines = look.LinesOf(records_before + *row);
          located.line = lines.first;
          located.lines = lines.count;
        }
        loaded.warnings.push_back(std::move(located));
      }
      outcome.warnings = {};
      records_before += figures.records;
      loaded.figures.records += figures.records;
      loaded.figures.deleted += figures.deleted;
      loaded.figures.skipped += figures.skipped;
      loaded.figures.warnings += figures.warnings;
      loaded.figures.stored += outcome.affected;
    }
  }
  return loaded;
}

}  // namespace

Result<LoadedFile> LoadFile(const Deadline& ctx, db::Handle& db, const StatementFor& statement,
                            const openfile::File& file, const FileLook& look,
                            Conversion* conversion) {
  if (!file.ok()) return file.error();
  std::vector<textscan::Chunk> chunks = {textscan::Chunk{0, UINT64_MAX, 1}};
  if (look.scanned && look.scan.chunks.size() > 1) chunks = look.scan.chunks;
  struct Part {
    Status status;
    std::vector<db::Outcome> outcomes;
  };
  std::vector<Part> parts(chunks.size());
  WorkQueue(db, look.connections, chunks.size(), [&](size_t i, db::Handle& on) {
    const std::string expected =
        look.scanned && i < look.scan.chunk_sha256.size() ? look.scan.chunk_sha256[i] : "";
    parts[i].status = conversion
                          ? LoadConverted(ctx, on, statement, *conversion, file, look, chunks[i],
                                          expected, i == 0, &parts[i].outcomes)
                          : LoadPart(ctx, on, statement, file, look, chunks[i], expected, i == 0,
                                     /*may_cut=*/true, &parts[i].outcomes);
    return parts[i].status.ok();
  });

  std::vector<std::vector<db::Outcome>> outcomes;
  for (Part& part : parts) {
    if (!part.status.ok()) return part.status;
    outcomes.push_back(std::move(part.outcomes));
  }
  return Assembled(file, look, std::move(outcomes));
}

Result<LoadedFile> FinishWholeConverted(const Deadline& ctx, db::Handle& db,
                                        const StatementFor& statement, Conversion& conversion,
                                        const openfile::File& file, const FileLook& look,
                                        ConvertedSend sent) {
  if (look.scanned && look.scan.chunks.size() > 1) {
    logging::Abort("uma carga convertida inteira veio com um plano de partes");
  }
  const std::string expected = look.scanned ? look.scan.chunk_sha256.front() : "";
  std::vector<db::Outcome> outcomes;
  Status finished =
      FinishConverted(ctx, db, statement, conversion, file, look, textscan::Chunk{0, UINT64_MAX, 1},
                      expected, /*header=*/true, std::move(sent), &outcomes);
  if (!finished.ok()) return finished;
  return Assembled(file, look, {std::move(outcomes)});
}

void ReportLoaded(report::Events& report, LoadedFile& loaded,
                  std::vector<report::LineFault> faults) {
  SettleFaults(faults, loaded.warnings, loaded.figures);
  report.FileLoaded(loaded.figures, std::move(loaded.warnings), loaded.fd, std::move(faults));
}

Result<report::FileLoad> LoadReported(report::Events& report, const Deadline& ctx, db::Handle& db,
                                      const StatementFor& statement, const openfile::File& file,
                                      const FileLook& look, std::vector<report::LineFault> faults,
                                      Conversion* conversion) {
  Result<LoadedFile> loaded = LoadFile(ctx, db, statement, file, look, conversion);
  if (!loaded.ok()) return loaded.status();
  ReportLoaded(report, loaded.value(), std::move(faults));
  return loaded.value().figures;
}

}  // namespace dosacor::load
