#ifndef DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_H_
#define DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_H_

#include "internals/brands/brand.h"

namespace dosacor::loader {

// Coral delivers a folder of .txt files: each is staged in stg_coral (a validation stages in a
// table of its own), then every tinter/shot pair of each staged line becomes a formula row.
class coralLoader : public Loader {
 public:
  std::string MachineID() const override { return "coral"; }
  std::string BrandName() const override { return "Coral"; }
  std::string InputKey() const override { return "pasta"; }
  std::string MissingInput() const override {
    return "informe paths[\"pasta\"] com a pasta contendo os .txt da Coral";
  }
  // Creates stg_coral and dosacor_coral when missing and empties both; gives the client's error.
  Status ResetTables(const Deadline& ctx, db::Handle& db) override;
  // Creates stg_coral when missing (not for a validation, which leaves it alone).
  void Prepare(const Deadline& ctx, db::Handle& db, const RunOptions& options) override;
  // Stages every .txt file found under paths["pasta"], one LOAD DATA per file, and forms their
  // rows into the work table. Returns, unchanged, the error of the folder walk or of the first
  // file that does not load (the staging table then holds the files loaded before it); other
  // failures abort.
  Result<uint64_t> Fill(const Filling& into, const Paths& paths) override;
  // A run that failed for want of space on the server empties the staging table.
  void Failed(db::Handle& db, const RunOptions& options, const Status& error) override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_H_
