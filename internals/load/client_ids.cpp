#include "internals/load/client_ids.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "pkg/openfile/openfile.h"
#include "pkg/sql/quote.h"
#include "pkg/status/os_error.h"
#include "pkg/tempfile/temp_file.h"

namespace dosacor::load {
namespace {

std::string Hex(const unsigned char* digest, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

std::string DigestHex(const EVP_MD* kind, const std::string& bytes, size_t digits) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, kind, nullptr);
  return Hex(digest, size).substr(0, digits);
}

// The pairs are written to a scratch file and loaded like a delivery, so that a catalogue of
// millions of formulas takes no memory.
struct Pairs {
  int fd = -1;
  uint64_t count = 0;
  std::string buffer;
  Status Flush() {
    size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
      if (n < 0) return Status::Error(OsErrorText("write", tempfile::Folder(), errno));
      done += static_cast<size_t>(n);
    }
    buffer.clear();
    return Status();
  }
};

// What one pair may take in a memory table, its row and its share of the hash with room to spare.
constexpr uint64_t kPairRoom = 256;
// The servers' own default limit, below which there is no reason to go.
constexpr uint64_t kLeastRoom = 16u << 20;

}  // namespace

std::string Md5Hex(const std::string& bytes) { return DigestHex(EVP_md5(), bytes, 32); }

std::string ProvisionalIdHex(const std::string& bytes) {
  return DigestHex(EVP_sha256(), bytes, 32);
}

std::string IdOf(const db::Dialect& server, const std::string& key) {
  if (server.has_md5()) return "MD5(" + key + ")";
  return "LEFT(SHA2(" + key + ", 256), 32)";
}

std::string IdsTableOf(const db::Dialect& server, const std::string& table) {
  return server.has_md5() ? "" : table + "_ids";
}

Status FinishIds(const Deadline& ctx, db::Handle& db, const std::string& table,
                 const std::string& source, const std::string& key) {
  if (db.dialect().has_md5()) return Status();
  return ReplaceProvisionalIds(ctx, db, table, source, key);
}

Status ReplaceProvisionalIds(const Deadline& ctx, db::Handle& run, const std::string& table,
                             const std::string& source, const std::string& key) {
  // A connection of its own, which an interrupt of the run stops too, shows no progress for the
  // pairs it sends: they are the tool's, not the delivery's.
  std::unique_ptr<db::Handle> own = run.Worker();
  db::Handle& db = *own;
  Pairs pairs;
  pairs.fd = tempfile::OpenNameless(tempfile::Folder());
  // A run that may do without the scratch folder (one that compares nothing) keeps the pairs in
  // memory instead.
  if (pairs.fd < 0) pairs.fd = ::memfd_create("dosacor-ids", MFD_CLOEXEC);
  if (pairs.fd < 0) return Status::Error(OsErrorText("open", tempfile::Folder(), errno));
  // The key's bytes as stored, in the column's own character set: what MD5() would have read.
  Status read = db.QueryEach(
      ctx, "SELECT DISTINCT CAST(" + key + " AS BINARY) FROM " + source, [&](db::Row&& row) {
        if (row.empty() || !row[0]) return Status();
        pairs.buffer += ProvisionalIdHex(*row[0]) + ";" + Md5Hex(*row[0]) + "\n";
        ++pairs.count;
        return pairs.buffer.size() >= (1u << 20) ? pairs.Flush() : Status();
      });
  if (read.ok()) read = pairs.Flush();
  if (!read.ok()) {
    ::close(pairs.fd);
    return read;
  }
  const openfile::File file =
      openfile::File::Adopted(pairs.fd, tempfile::Folder() + "/dosacor-ids");
  if (!file.ok()) return file.error();
  const std::string ids = table + "_ids";
  // Every row of the table is looked up by its provisional id in no order the pairs share: a hash
  // in memory answers that at a fraction of what a disk table's tree costs, and takes the pairs
  // without logging them. The server sizes a memory table when it is created, so the limit is
  // raised, on this connection only, to what these pairs need.
  const uint64_t room = std::max<uint64_t>((pairs.count + 1) * kPairRoom, kLeastRoom);
  Status done = db.Exec(ctx, "SET SESSION max_heap_table_size = " + std::to_string(room));
  if (done.ok()) {
    done = db.Exec(ctx, "CREATE TABLE " + ids +
                            " (provisorio BINARY(32) NOT NULL, id BINARY(32) NOT NULL, "
                            "PRIMARY KEY USING HASH (provisorio)) ENGINE=MEMORY");
    // A server that forbids memory tables still takes a disk one.
    if (!done.ok()) {
      done = db.Exec(ctx, "CREATE TABLE " + ids +
                              " (provisorio BINARY(32) NOT NULL PRIMARY KEY, id BINARY(32) NOT "
                              "NULL) ENGINE=InnoDB");
    }
  }
  if (done.ok()) {
    done = db.Exec(ctx,
                   "LOAD DATA LOCAL INFILE " + sql::Literal(file.path()) + " INTO TABLE " + ids +
                       " CHARACTER SET binary FIELDS TERMINATED BY ';' LINES TERMINATED BY '\\n' "
                       "(provisorio, id)",
                   &file);
  }
  if (done.ok()) {
    done = db.Exec(ctx, "UPDATE " + table + " AS f JOIN " + ids +
                            " AS m ON m.provisorio = CAST(f.id AS BINARY) SET f.id = m.id");
  }
  // A run killed before this leaves the table behind with its work table, and the next run of the
  // brand drops both.
  Status dropped = db.Exec(ctx, "DROP TABLE IF EXISTS " + ids);
  return done.ok() ? dropped : done;
}

}  // namespace dosacor::load
