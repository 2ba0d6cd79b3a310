#ifndef DOSACOR_INTERNALS_LOAD_FILE_LOOK_H_
#define DOSACOR_INTERNALS_LOAD_FILE_LOOK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/load/load_plan.h"
#include "pkg/openfile/openfile.h"
#include "pkg/status/status.h"
#include "pkg/textscan/textscan.h"

namespace dosacor::load {

// What a brand file looks like, read once before the server reads it.
struct FileLook {
  // False when the file could not be read; it is then taken as latin1 with LF line ends, and its
  // load fails with the file's error.
  bool scanned = false;
  textscan::Scan scan;
  unsigned connections = 1;
  // Whether fields may be enclosed in double quotes, as the file was read.
  bool enclosed = false;

  // "utf8mb4" for a file that is valid UTF-8 holding at least one multi-byte character, else
  // "latin1".
  std::string charset() const;
  // The LINES TERMINATED BY literal: "\\r\\n" only when every line of the file ends in CR LF.
  std::string line_end_literal() const;
  // "LF", "CRLF" or "misto", for the report.
  std::string line_end_label() const;
  // Whether more than half of the counted data lines have `fields` fields.
  bool Mostly(uint64_t fields) const;
  // The field count most of the counted lines share (the smallest on a tie); nullopt with none.
  std::optional<uint64_t> CommonFields() const;
  // The lines of record `record` (0 for the header, 1 for the first data record); one line per
  // record for a file that could not be read.
  textscan::Lines LinesOf(uint64_t record) const;
};

// Reads the open `file` once: encoding, line ends, the fields of its first 1,000 data lines
// (honouring double quotes when `enclosed`), where to cut it into the plan's parts, and which data
// lines fail `layouts`.
FileLook LookAt(const openfile::File& file, bool enclosed, LoadPlan plan = {},
                std::vector<textscan::Layout> layouts = {});

// A guess at what LookAt will find, from the lines of the file's first 64 KiB alone: the encoding
// and the line ends they show. Not scanned for a file that could not be read.
FileLook LookAtStart(const openfile::File& file, bool enclosed);

// The refusal of a file in UTF-16 or UTF-32, which the server would load as latin1 garbage:
// "o arquivo "<path>" está em UTF-16; exporte-o como CSV em UTF-8 ou latin1" (or UTF-32); ok for
// any other file, and for one that could not be read.
Status RefuseWide(const FileLook& look, const std::string& path);

// The refusal of a file the server cannot load as it is: one in UTF-16 or UTF-32 (RefuseWide);
// one holding NUL bytes, "o arquivo <path> tem bytes NUL, o primeiro na linha N; exporte-o de novo
// como texto"; one with a line of more than 64 KiB, "a linha N do arquivo <path> passa de 64 KiB;
// nenhuma linha de fórmula é tão longa"; a UTF-8 file that ends inside a character, "o arquivo
// <path> parece cortado: a linha N termina no meio de um caractere UTF-8"; and one mostly but not
// wholly UTF-8 (more valid multi-byte characters than bytes that are no part of one), "o arquivo
// <path> mistura UTF-8 e latin1: a linha N não é UTF-8 (a linha M é); exporte-o inteiro em UTF-8
// ou em latin1". Ok for any other file, and for one that could not be read.
Status RefuseUnloadable(const FileLook& look, const std::string& path);

// Whether at most half of the counted lines lack `expected` fields; true when no line was
// counted.
bool FieldCountMatches(const FileLook& look, uint64_t expected);

// The field count other than `expected` that most counted lines share (the smallest on a tie);
// nullopt for none.
std::optional<uint64_t> CommonOtherFields(const FileLook& look, uint64_t expected);

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_FILE_LOOK_H_
