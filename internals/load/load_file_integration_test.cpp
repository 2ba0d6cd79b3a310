#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "internals/brands/delimited.h"
#include "internals/load/load_file.h"
#include "internals/load/load_plan.h"
#include "internals/publish/work_table.h"
#include "pkg/sha256/sha256.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"

namespace dosacor::load {
namespace {

std::string File(int records, const std::string& amount) {
  std::string text = testing::kIquineHeader;
  for (int i = 0; i < records; ++i) {
    text += "Tons;IQ-" + std::to_string(i) + ";Azul;;Acr;P;0,9 L;900;Preto;" + amount + "\n";
  }
  return text;
}

// Overwrites the bytes at `offset` of `path` in place, as `dd conv=notrunc` does: same size, same
// file.
void Overwrite(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::pwrite(fd, bytes.data(), bytes.size(), offset));
  ::close(fd);
}

class LoadFileTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    db_->Exec(publish::CreateFormulaTable("f"));
    db::Params params = db_->params();
    params.local_infile = true;
    db_handle_ = db::Handle::Open("mysql", params).value();
    ASSERT_TRUE(db_handle_->Ping().ok());
  }

  Result<LoadedFile> Load(const openfile::File& file, const FileLook& look) {
    return LoadFile(
        Deadline::None(), *db_handle_,
        [&](int ignore) {
          return loader::LoadStatement(db_handle_->dialect(), file.path(), "f",
                                       loader::kIquineFields, look.charset(),
                                       look.line_end_literal(), ignore);
        },
        file, look);
  }

  std::unique_ptr<db::Handle> db_handle_;
};

// The bytes a load sends are hashed in its own read: a file changed in place after its look (the
// amounts of its last line, same size) is refused, in one part or in several, instead of loading
// bytes the history would not record.
TEST_F(LoadFileTest, AFileChangedInPlaceAfterItsLookIsRefused) {
  for (unsigned parts : {1u, 3u}) {
    SCOPED_TRACE(parts);
    const std::string text = File(3000, "1,5");
    const std::string path = dir_.Write("f.csv", text);
    const openfile::File file = openfile::File::Open(path);
    const FileLook look = LookAt(file, /*enclosed=*/true, LoadPlan{parts, parts});
    ASSERT_EQ(parts, look.scan.chunks.size());
    Overwrite(path, text.size() - 4, "9,9\n");
    Result<LoadedFile> loaded = Load(file, look);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ("o arquivo \"" + path + "\" mudou durante a importação; nada foi trocado",
              loaded.status().message());
    db_->Exec("TRUNCATE f");

    // Unchanged since its look, the same file loads, and what it sent is what the look hashed.
    const FileLook again = LookAt(file, /*enclosed=*/true, LoadPlan{parts, parts});
    loaded = Load(file, again);
    ASSERT_TRUE(loaded.ok()) << loaded.status().message();
    EXPECT_EQ("3000", db_->Value("SELECT COUNT(*) FROM f"));
    EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM f WHERE mls = 9.9"));
    db_->Exec("TRUNCATE f");
  }
}

// What the server was sent of a part is hashed as it went: the digest of exactly those bytes.
TEST_F(LoadFileTest, TheDigestIsOfTheBytesSent) {
  const std::string text = File(10, "2");
  const std::string path = dir_.Write("g.csv", text);
  const openfile::File file = openfile::File::Open(path);
  Result<db::Outcome> whole =
      db_handle_->ExecOutcome(Deadline::None(),
                              loader::LoadStatement(db_handle_->dialect(), path, "f",
                                                    loader::kIquineFields, "latin1", "\\n"),
                              &file, 0);
  ASSERT_TRUE(whole.ok()) << whole.status().message();
  sha256::Hasher all;
  all.Update(text);
  EXPECT_EQ(all.FinishHex(), whole.value().sent_sha256);
  Result<db::Outcome> part =
      db_handle_->ExecOutcome(Deadline::None(),
                              loader::LoadStatement(db_handle_->dialect(), path, "f",
                                                    loader::kIquineFields, "latin1", "\\n", 0),
                              &file, 0, db::FilePart{10, 50});
  ASSERT_TRUE(part.ok()) << part.status().message();
  sha256::Hasher some;
  some.Update(text.substr(10, 40));
  EXPECT_EQ(some.FinishHex(), part.value().sent_sha256);
}

}  // namespace
}  // namespace dosacor::load
