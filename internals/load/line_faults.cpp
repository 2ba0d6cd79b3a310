#include "internals/load/line_faults.h"

#include <unordered_set>

#include "pkg/unicode/unicode.h"

namespace dosacor::load {
namespace {

uint32_t MaskOf(const std::vector<std::string>& names, std::initializer_list<std::string_view> of) {
  uint32_t mask = 0;
  for (size_t i = 0; i < names.size() && i < textscan::kMaskedFields; ++i) {
    for (std::string_view name : of) {
      if (names[i] == name) mask |= uint32_t{1} << i;
    }
  }
  return mask;
}

// The names of the fields in `mask`, joined by ", ".
std::string NamesIn(const LineLayout& layout, uint32_t mask) {
  std::string names;
  for (size_t i = 0; i < layout.names.size() && i < textscan::kMaskedFields; ++i) {
    if ((mask >> i & 1) == 0) continue;
    names += (names.empty() ? "" : ", ") + layout.names[i];
  }
  return names;
}

uint64_t Expected(const FileLook& look, const LineLayout& layout) {
  return layout.shape.fields != 0 ? layout.shape.fields : look.scan.header_fields;
}

bool LooksCut(const textscan::Faulty& record, uint64_t expected) {
  return record.unended && record.fields < expected;
}

std::string FieldsMessage(const FileLook& look, const LineLayout& layout,
                          const textscan::Faulty& record, std::string_view brand) {
  const uint64_t expected = Expected(look, layout);
  std::string text =
      "a linha tem " + Count(record.fields, "campo", "campos") + "; " +
      (layout.from_header ? "o cabeçalho tem " : "o layout da " + std::string(brand) + " tem ") +
      std::to_string(expected);
  if (LooksCut(record, expected)) text += "; o arquivo parece cortado";
  return text;
}

std::string AmountMessage(const LineLayout& layout, const textscan::Faulty& record) {
  std::string text;
  auto each = [&](uint32_t mask, const char* what) {
    for (size_t i = 0; i < textscan::kMaskedFields && i < layout.names.size(); ++i) {
      if ((mask >> i & 1) == 0) continue;
      text += (text.empty() ? "o campo " : "; o campo ") + layout.names[i] + what;
    }
  };
  each(record.not_number & layout.shape.amounts, " não é um número");
  each(record.empty & layout.shape.required, " está vazio");
  return text;
}

// The fault of `record` against `layout`; nullopt when it has none there (it failed another of
// the file's layouts).
std::optional<report::LineFault> LineFaultOf(const FileLook& look, const LineLayout& layout,
                                             const textscan::Faulty& record,
                                             std::string_view brand) {
  const textscan::Lines lines = look.LinesOf(record.record);
  report::LineFault fault{lines.first, lines.count, "", ""};
  switch (textscan::FaultOf(record, layout.shape, look.scan.header_fields)) {
    case textscan::Fault::kNone:
      return std::nullopt;
    case textscan::Fault::kFields:
      fault.code = "campos";
      fault.message = FieldsMessage(look, layout, record, brand);
      break;
    case textscan::Fault::kEmptyKey: {
      const uint32_t empty = record.empty & layout.shape.keys;
      fault.code = "chave";
      fault.message = std::string((empty & (empty - 1)) != 0 ? "campos vazios" : "campo vazio") +
                      " na chave da fórmula: " + NamesIn(layout, empty);
      break;
    }
    case textscan::Fault::kAmount:
      fault.code = "valor";
      fault.message = AmountMessage(layout, record);
      break;
  }
  return fault;
}

}  // namespace

std::string Count(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::vector<textscan::Layout> LineLayout::Shapes() const {
  std::vector<textscan::Layout> shapes = {shape};
  if (needs) shapes.push_back(*needs);
  return shapes;
}

LineLayout LineLayoutOf(std::string_view fields, std::initializer_list<std::string_view> keys,
                        std::initializer_list<std::string_view> amounts, bool required,
                        bool from_header) {
  LineLayout layout;
  layout.from_header = from_header;
  std::string name;
  for (char c : fields) {
    if (c == ',' || c == ')') {
      layout.names.push_back(name);
      name.clear();
    } else if (c != '(' && c != '@' && c != ' ' && c != '\n') {
      name += c;
    }
  }
  layout.shape.fields = from_header ? 0 : layout.names.size();
  layout.shape.keys = MaskOf(layout.names, keys);
  layout.shape.amounts = MaskOf(layout.names, amounts);
  layout.shape.required = required ? layout.shape.amounts : 0;
  return layout;
}

std::vector<report::LineFault> LineFaultsOf(const FileLook& look, const LineLayout& layout,
                                            std::string_view brand) {
  std::vector<report::LineFault> faults;
  if (!look.scanned) return faults;
  for (const textscan::Faulty& record : look.scan.faults) {
    std::optional<report::LineFault> fault = LineFaultOf(look, layout, record, brand);
    if (fault) faults.push_back(std::move(*fault));
  }
  return faults;
}

std::string CutFinding(const FileLook& look, const LineLayout& layout, const std::string& path) {
  if (!look.scanned || look.scan.faults.empty()) return "";
  const textscan::Faulty& last = look.scan.faults.back();
  const uint64_t expected = Expected(look, layout);
  if (!LooksCut(last, expected)) return "";
  return "o arquivo " + unicode::Quote(path) + " parece cortado na linha " +
         std::to_string(look.LinesOf(last.record).first) + " (não tem fim de linha e tem " +
         std::to_string(last.fields) + " dos " + std::to_string(expected) +
         " campos); nada foi trocado";
}

FormulaFaults FormulaFaultsOf(const FileLook& look, const LineLayout& layout) {
  FormulaFaults found;
  if (!look.scanned) return found;
  for (const textscan::Faulty& record : look.scan.faults) {
    if (record.record > look.scan.records_counted) break;
    const textscan::Fault fault = textscan::FaultOf(record, layout.shape, look.scan.header_fields);
    // An amount a formula may go without (Coral's later shots) is no sign of another layout.
    const bool needed = fault == textscan::Fault::kEmptyKey ||
                        (fault == textscan::Fault::kAmount &&
                         ((record.not_number | record.empty) & layout.shape.required) != 0);
    const uint32_t lacking =
        fault == textscan::Fault::kNone && layout.needs ? record.empty & layout.needs->keys : 0;
    if (!needed && lacking == 0) continue;
    ++found.lines;
    if (found.first) continue;
    if (needed) {
      found.first = LineFaultOf(look, layout, record, "");
    } else {
      const textscan::Lines lines = look.LinesOf(record.record);
      found.first = report::LineFault{lines.first, lines.count, "campo",
                                      "o campo " + NamesIn(layout, lacking) + " está vazio"};
    }
  }
  return found;
}

bool RefusedLayout(const FileLook& look, const LineLayout& layout, uint64_t fields) {
  return !FieldCountMatches(look, fields) || !CutFinding(look, layout, "").empty() ||
         FormulaFaultsOf(look, layout).lines * 2 > look.scan.records_counted;
}

void SettleFaults(std::vector<report::LineFault>& faults,
                  const std::vector<report::FileWarning>& warnings, report::FileLoad& load) {
  std::unordered_set<uint64_t> warned;
  for (const report::FileWarning& w : warnings) {
    if (w.line) warned.insert(*w.line);
  }
  std::erase_if(faults, [&](const report::LineFault& f) {
    return f.code == "valor" && warned.contains(f.line);
  });
  for (const report::LineFault& f : faults) {
    ++(f.code == "campos"  ? load.wrong_fields
       : f.code == "chave" ? load.empty_keys
                           : load.bad_amounts);
  }
}

}  // namespace dosacor::load
