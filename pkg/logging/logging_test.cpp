/*
 * Checks that an abort keeps its Status through the throw, that control bytes reach standard error
 * as escaped text, and that a hook stops running once reset. Caught turns a throw into a value,
 * and StandardError points the descriptor at a temporary file while a callback runs, so that tests
 * can compare what was written.
 */
#include "pkg/logging/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace dosacor::logging {
namespace {

AbortError Caught(const std::function<void()>& abort) {
  try {
    abort();
  } catch (const AbortError& error) {
    return error;
  }
  ADD_FAILURE() << "no abort";
  return AbortError(Status(), "");
}

TEST(AbortTest, CarriesTheErrorWithItsKindAndNumber) {
  AbortError server = Caught(
      [] { Abort(Status::Server(1114, "Error 1114 (HY000): The table 'stg_coral' is full")); });
  EXPECT_TRUE(server.status().IsServer());
  EXPECT_EQ(1114u, server.status().server_error());
  EXPECT_EQ("Error 1114 (HY000): The table 'stg_coral' is full", server.message());
  EXPECT_STREQ("Error 1114 (HY000): The table 'stg_coral' is full", server.what());

  AbortError plain = Caught([] { Abort("SHOW CREATE TABLE t: CREATE VIEW t"); });
  EXPECT_EQ(Status::Kind::kError, plain.status().kind());
  EXPECT_EQ("SHOW CREATE TABLE t: CREATE VIEW t", plain.message());
}

// What `write` puts on standard error.
std::string StandardError(const std::function<void()>& write) {
  std::FILE* capture = std::tmpfile();
  // The logger writes to the descriptor itself, so the descriptor is redirected; this duplicate is
  // what restores it afterwards.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  write();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text;
  // The duplicated descriptor shares its offset with `capture`, which the writes left at the end.
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text += static_cast<char>(c);
  std::fclose(capture);
  return text;
}

TEST(LogTest, NoByteOfAMessageSteersTheTerminal) {
  std::string line = StandardError([] { Log("fórmula nova: cor \x1b[2J\x1b[H, produto P\n"); });
  // The stamp takes 10 + 1 + 8 + 1 = 20 bytes, so the message starts at index 20.
  ASSERT_GT(line.size(), 20u);
  EXPECT_EQ("fórmula nova: cor \\x1b[2J\\x1b[H, produto P\n", line.substr(20));

  AbortError abort =
      Caught([] { Abort(Status::Server(1105, "Error 1105: \x1b[2J\x1b[Hconcluida\r\n")); });
  std::string panic = StandardError([&] { ReportAbort(abort); });
  // Unlike Log, ReportAbort strips no final line feed, so "\r\n" is escaped too; the frames vary,
  // so only the start is compared.
  EXPECT_EQ(0u, panic.rfind("panic: Error 1105: \\x1b[2J\\x1b[Hconcluida\\r\\n\n\nabort raised at:\n",
                            0))
      << panic;
}

// A progress display goes while other threads log: once the hook is reset, what it pointed to is
// never reached again, and each line still follows its own clearing.
TEST(LogTest, AHookResetWhileOthersLogIsNeverCalledAgain) {
  std::atomic<bool> done{false};
  std::atomic<int> cleared{0};
  std::string text = StandardError([&] {
    SetBeforeWrite([&] { cleared.fetch_add(1); });
    std::thread logging([&] {
      while (!done.load()) Log("linha");
    });
    while (cleared.load() < 20) std::this_thread::yield();
    // The reset takes the lock the hook runs under, so the count read next is final.
    SetBeforeWrite(nullptr);
    const int at_reset = cleared.load();
    for (int i = 0; i < 20; ++i) Log("depois");
    EXPECT_EQ(at_reset, cleared.load());
    done.store(true);
    logging.join();
  });
  EXPECT_NE(std::string::npos, text.find("depois\n"));
}

}  // namespace
}  // namespace dosacor::logging
