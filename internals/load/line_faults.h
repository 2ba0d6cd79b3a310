#ifndef DOSACOR_INTERNALS_LOAD_LINE_FAULTS_H_
#define DOSACOR_INTERNALS_LOAD_LINE_FAULTS_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/load/file_look.h"
#include "internals/report/events.h"
#include "pkg/textscan/textscan.h"

namespace dosacor::load {

// What every data line of a brand's file must hold, with the names its messages give the fields.
struct LineLayout {
  textscan::Layout shape;
  std::vector<std::string> names;  // by field, "@" left out
  bool from_header = false;        // the fields are as many as the header's
  // What every formula needs beyond `shape` (the colourant, say), judged only for whether the file
  // is the brand's at all (FormulaFaultsOf), never as a faulty line; empty for nothing more.
  std::optional<textscan::Layout> needs;
  // The layouts to scan a file with: `shape`, and `needs` when set.
  std::vector<textscan::Layout> Shapes() const;
};

// The layout of the field list `fields` ("(colecao, cor_codigo, …, @vmls)"): `keys` must not be
// empty, `amounts` must be numbers, and must be there when `required`. With `from_header`, a line
// has as many fields as the file's header instead of as many as the list.
LineLayout LineLayoutOf(std::string_view fields, std::initializer_list<std::string_view> keys,
                        std::initializer_list<std::string_view> amounts, bool required,
                        bool from_header = false);

// The faulty lines of the file `look` found against `layout`, in the file's order, for the brand
// `brand` as the messages name it:
//  - "campos": "a linha tem 9 campos; o layout da Iquine tem 10" (for a layout from the header,
//    "…; o cabeçalho tem 28"), with "; o arquivo parece cortado" for a last line without a line end
//    that is short;
//  - "chave": "campo vazio na chave da fórmula: capacidade" ("campos vazios …: a, b");
//  - "valor": "o campo vmls não é um número" or "o campo vmls está vazio", joined by "; ".
std::vector<report::LineFault> LineFaultsOf(const FileLook& look, const LineLayout& layout,
                                            std::string_view brand);

// The refusal of a file whose last line has no line end and too few fields, a file still being
// copied or cut short: "o arquivo <path> parece cortado na linha N (não tem fim de linha e tem F
// dos M campos); nada foi trocado"; empty when it does not look cut. A last line without a line end
// that has every field is no cut: many exports end that way.
std::string CutFinding(const FileLook& look, const LineLayout& layout, const std::string& path);

// Of the counted data lines (FileLook::Mostly), how many lack a key field or a field of `needs`, or
// hold no number in an amount every formula needs (the layout's required ones), and the first of
// them. The file must have been scanned with the layout's Shapes().
struct FormulaFaults {
  uint64_t lines = 0;
  std::optional<report::LineFault> first;
};
FormulaFaults FormulaFaultsOf(const FileLook& look, const LineLayout& layout);

// Whether the file is one of another layout or cut, refused whatever the mode: most counted lines
// without `fields` fields, or without a formula's fields (FormulaFaultsOf), or a cut last line.
bool RefusedLayout(const FileLook& look, const LineLayout& layout, uint64_t fields);

// Leaves out of `faults` the amounts the server warned about on the same line (its warning tells
// the line already), and counts the rest by code into `load`.
void SettleFaults(std::vector<report::LineFault>& faults,
                  const std::vector<report::FileWarning>& warnings, report::FileLoad& load);

// "1 linha" or "N linhas", as `one` and `many` say.
std::string Count(uint64_t n, std::string_view one, std::string_view many);

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_LINE_FAULTS_H_
