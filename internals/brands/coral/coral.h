#ifndef DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_H_
#define DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_H_

#include "internals/brands/brand.h"

namespace dosacor::loader {

// Coral delivers a folder of .txt files: each is staged in a table of the run's own, then every
// tinter/shot pair of each staged line becomes a formula row. At the swap an import's staging
// table takes the place of stg_coral, which so holds the lines of the last import.
class coralLoader : public Loader {
 public:
  std::string MachineID() const override { return "coral"; }
  std::string BrandName() const override { return "Coral"; }
  std::string InputKey() const override { return "pasta"; }
  uint64_t Fields() const override { return 28; }
  std::string MissingInput() const override {
    return "informe paths[\"pasta\"] com a pasta contendo os .txt da Coral";
  }
  // Every .txt file under paths["pasta"], as the walk (FindCoralFiles) finds them; its error.
  Result<std::vector<openfile::File>> DeliveryFiles(const Paths& paths) const override;
  // Creates stg_coral and dosacor_coral when missing and empties both; gives the client's error.
  Status ResetTables(const Deadline& ctx, db::Handle& db) override;
  // Creates stg_coral when missing (not for a validation, which leaves it alone).
  void Prepare(const Deadline& ctx, db::Handle& db, const options::RunOptions& options) override;
  // stg_coral and the runs' staging tables, "stg_coral_carga_<16 hexadecimal digits>".
  publish::OwnedTables StagingTables() const override;
  // Creates the run's staging table, having dropped those that other runs left, stages in it
  // every .txt file found under paths["pasta"], one LOAD DATA per file, and forms their rows into
  // the work table. Returns, unchanged, the error of the folder walk or of the first file that
  // does not load; other failures abort. The staging table goes with a run that fails.
  Result<uint64_t> Fill(const Filling& into, const Paths& paths) override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_H_
