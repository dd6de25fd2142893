// The download worker against scripted loopback servers: what it sends, what it reports
// to the UI thread (pumped by the test), and what it leaves on disk.

#include "download/corva_file_update_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "support/scripted_server.h"
#include "support/transfer_failure.h"

namespace corva {
namespace {

using net::TErrorKind;
using test::PatternBytes;
using test::ResponseHead;
using test::ResponseWithBody;
using test::SendBytes;
using test::TConnectionScript;
using test::TScriptedServer;
using test::TServerConnection;
using namespace std::chrono_literals;

constexpr auto kTestLimit = 20s;
constexpr std::chrono::milliseconds kShortStall{300};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sends the head, waits so that it arrives alone, then sends the body (or the part of it
// that comes before the server closes) in one go.
TConnectionScript HeadThenBody(std::string head, std::string body) {
  return [head = std::move(head), body = std::move(body)](TServerConnection& connection) {
    connection.Send(head);
    connection.Pause(100ms);
    connection.Send(body);
  };
}

struct TOutcome {
  std::vector<int> reports;
  std::vector<std::chrono::steady_clock::time_point> reportTimes;
  int failures = 0;  // error reports
  std::optional<TErrorKind> failure;  // the kind the last one named
};

struct TRunOptions {
  std::string sha256;
  std::chrono::milliseconds stallLimit = http::kDefaultStallLimit;
  // Answer the report with this (1-based) number with a cancel; 0: never.
  std::size_t cancelAtReport = 0;
  bool throwAt100 = false;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunningThreadCount(), 0u);
    folder_ = std::filesystem::temp_directory_path() /
              ("corva_download_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path TempFile() const { return folder_ / "CorvaKelZip.temp"; }
  std::filesystem::path ZipFile() const { return folder_ / "CorvaKelZip.Zip"; }
  TInstallFiles Files() const { return InstallFilesIn((folder_ / "").string()); }

  TOutcome Run(const std::string& url, const TRunOptions& options = {}) {
    TOutcome outcome;
    TCorvaFileUpdateThread::Start(
        url, Files(),
        [&](std::uint8_t percent, bool& cancel) {
          outcome.reports.push_back(percent);
          outcome.reportTimes.push_back(std::chrono::steady_clock::now());
          cancel = outcome.reports.size() == options.cancelAtReport;
          if (options.throwAt100 && percent == 100) throw std::runtime_error("installation failed");
        },
        [&](std::optional<TErrorKind> kind) {
          ++outcome.failures;
          outcome.failure = kind;
        },
        options.sha256, options.stallLimit);
    EXPECT_TRUE(PumpSynchronizeUntil([] { return RunningThreadCount() == 0; }, kTestLimit));
    return outcome;
  }

  std::filesystem::path folder_;
};

TEST_F(DownloadTest, SendsTheExactRequest) {
  TScriptedServer server({SendBytes(ResponseWithBody(200, "x"))});
  Run(server.Url("/dir/pkg.zip?v=1"));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /dir/pkg.zip?v=1 HTTP/1.1\r\n"
            "Content-Type: text/html\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.Port()) +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "\r\n");
}

struct TProgressCase {
  const char* name;
  std::vector<TConnectionScript> scripts;
  std::vector<int> reports;
  std::string package;
};

// Reports as expected where timing decides nothing: the same first and last reports, and
// the expected ones in order; a machine too busy to gather a burst within the block's
// time budget may add reports between them, never lower ones.
void ExpectReports(const std::vector<int>& actual, const std::vector<int>& expected) {
  ASSERT_FALSE(expected.empty());
  ASSERT_FALSE(actual.empty());
  EXPECT_EQ(actual.front(), expected.front()) << ::testing::PrintToString(actual);
  EXPECT_EQ(actual.back(), expected.back()) << ::testing::PrintToString(actual);
  EXPECT_TRUE(std::is_sorted(actual.begin(), actual.end())) << ::testing::PrintToString(actual);
  auto next = actual.begin();
  for (int report : expected) next = std::find(next, actual.end(), report);
  EXPECT_NE(next, actual.end()) << ::testing::PrintToString(actual);
}

TEST_F(DownloadTest, ReportsProgressAndPutsThePackageInPlace) {
  const std::string body = PatternBytes(100000);
  const std::string chunked =
      "1388\r\n" + body.substr(0, 5000) + "\r\nbb8;ext=1\r\n" + body.substr(5000, 3000) + "\r\n0\r\nTrailer: x\r\n\r\n";
  const std::vector<TProgressCase> cases = {
      // The body arrives in one burst: one block.
      {"announced length", {HeadThenBody(ResponseHead(200, {"Content-Length: 100000"}), body)}, {0, 99, 100}, body},
      // The first 1000 bytes arrive with the head and are reported once the block's time is
      // up, long before the rest comes.
      {"bytes with the head",
       {[&](TServerConnection& c) {
         c.Send(ResponseHead(200, {"Content-Length: 100000"}) + body.substr(0, 1000));
         c.Pause(500ms);
         c.Send(body.substr(1000));
       }},
       {0, 1, 99, 100},
       body},
      {"read up to the close", {HeadThenBody(ResponseHead(200), body.substr(0, 70000))}, {0, 0, 100}, body.substr(0, 70000)},
      // One transfer of unknown size, whatever the number of chunks.
      {"chunked", {HeadThenBody(ResponseHead(200, {"Transfer-Encoding: chunked"}), chunked)}, {0, 0, 100}, body.substr(0, 8000)},
      {"status 204", {SendBytes(ResponseHead(204))}, {100}, ""},
      {"Content-Length 0", {SendBytes(ResponseWithBody(200, ""))}, {100}, ""},
      {"status 100 first",
       {SendBytes("HTTP/1.1 100 Continue\r\n\r\n" + ResponseWithBody(200, body.substr(0, 10)))},
       {0, 99, 100},
       body.substr(0, 10)},
  };
  for (const TProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server(c.scripts);
    TOutcome outcome = Run(server.Url("/p.zip"));
    ExpectReports(outcome.reports, c.reports);
    EXPECT_EQ(outcome.failures, 0);
    EXPECT_EQ(ReadFile(ZipFile()), c.package);
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
}

struct TFailureCase {
  const char* name;
  std::vector<TConnectionScript> scripts;
  TErrorKind failure;
  std::vector<int> reports;  // empty: not checked beyond "at most 99"
  bool https = false;        // the URL names https; the stall limit is short
};

TEST_F(DownloadTest, FailuresReportTheErrorAndLeaveThePackage) {
  const std::string body = PatternBytes(100000);
  const std::vector<TFailureCase> cases = {
      {"404 with a body",
       {HeadThenBody(ResponseHead(404, {"Content-Length: 40000"}), PatternBytes(40000))},
       TErrorKind::kStatus,
       {0, 99}},
      {"short body",
       {HeadThenBody(ResponseHead(200, {"Content-Length: 100000"}), body.substr(0, 50000))},
       TErrorKind::kClosed,
       {0, 50}},
      {"largest 31-bit size, closed early",
       {HeadThenBody(ResponseHead(200, {"Content-Length: 2147483647"}), PatternBytes(300000))},
       TErrorKind::kClosed,
       {0, 0}},
      // Progress takes a length beyond 31 bits as none, yet the length frames the body.
      {"short body beyond 31 bits",
       {HeadThenBody(ResponseHead(200, {"Content-Length: 2147483648"}), "abc")},
       TErrorKind::kClosed,
       {0, 0}},
      {"conflicting lengths",
       {SendBytes(ResponseHead(200, {"Content-Length: 3", "Content-Length: 4"}) + "abcd")},
       TErrorKind::kFraming,
       {}},
      {"cut chunk",
       {HeadThenBody(ResponseHead(200, {"Transfer-Encoding: chunked"}), "4e20\r\n" + body.substr(0, 9000))},
       TErrorKind::kClosed,
       {0}},
      {"garbage status line", {SendBytes("HTTP/1.1 OK\r\n\r\n")}, TErrorKind::kHeadMalformed, {}},
      {"not HTTP at all", {SendBytes("SSH-2.0-OpenSSH\r\n")}, TErrorKind::kHeadMalformed, {}},
      {"header line of megabytes",
       {SendBytes("HTTP/1.1 200 OK\r\nX: " + std::string(2 << 20, 'a'))},
       TErrorKind::kHeadTooLarge,
       {}},
      {"endless headers",
       {[](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\n");
         for (int i = 0; i < 100000; ++i) c.Send("X-Filler: 1\r\n");
       }},
       TErrorKind::kHeadTooLarge,
       {}},
      {"negative chunk size",
       {SendBytes(ResponseHead(200, {"Transfer-Encoding: chunked"}) + "-5\r\nabc")},
       TErrorKind::kFraming,
       {}},
      {"overflowing chunk size",
       {SendBytes(ResponseHead(200, {"Transfer-Encoding: chunked"}) + "100000000\r\nabc")},
       TErrorKind::kFraming,
       {}},
      {"chunk size line without end",
       {SendBytes(ResponseHead(200, {"Transfer-Encoding: chunked"}) + std::string(100000, '1'))},
       TErrorKind::kFraming,
       {}},
      {"nothing at all", {SendBytes("")}, TErrorKind::kClosed, {}},
      // It waits for a request it can read: the handshake ends at the stall limit.
      {"https to a server that speaks no TLS", {SendBytes(ResponseWithBody(200, "x"))}, TErrorKind::kStall, {}, true},
      {"endless interim responses",
       {[](TServerConnection& c) {
         for (int i = 0; i < 1000; ++i) c.Send("HTTP/1.1 100 Continue\r\n\r\n");
       }},
       TErrorKind::kInterimLimit,
       {}},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ZipFile(), "old");
    TScriptedServer server(c.scripts);
    TRunOptions options;
    if (c.https) options.stallLimit = kShortStall;
    TOutcome outcome =
        Run(c.https ? "https://localhost:" + std::to_string(server.Port()) + "/p.zip" : server.Url("/p.zip"), options);
    if (!c.reports.empty()) ExpectReports(outcome.reports, c.reports);
    for (int report : outcome.reports) EXPECT_LE(report, 99);
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(ReadFile(ZipFile()), "old");
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
}

TEST_F(DownloadTest, FailsWhenTheServerStalls) {
  TScriptedServer server({[](TServerConnection& c) {
    c.Send(ResponseHead(200, {"Content-Length: 100000"}) + PatternBytes(1000));
    c.Pause(10s);
  }});
  WriteFile(ZipFile(), "old");
  TRunOptions options;
  options.stallLimit = kShortStall;
  TOutcome outcome = Run(server.Url("/p.zip"), options);
  EXPECT_EQ(outcome.reports, (std::vector<int>{0, 1}));
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_EQ(outcome.failure, TErrorKind::kStall);
  EXPECT_EQ(ReadFile(ZipFile()), "old");
}

// A slow link: a few bytes every 10 ms, for far longer than the test lasts.
TConnectionScript Trickle(std::size_t size) {
  return [size](TServerConnection& c) {
    c.Send(ResponseHead(200, {"Content-Length: " + std::to_string(size)}));
    for (std::size_t sent = 0; sent < size; sent += 50) {
      c.Send(PatternBytes(50));
      c.Pause(10ms);
    }
  };
}

TEST_F(DownloadTest, TrickleKeepsReportsComingAndCancelEndsIt) {
  TScriptedServer server({Trickle(1'000'000)});
  WriteFile(ZipFile(), "old");
  TRunOptions options;
  options.cancelAtReport = 12;
  const auto start = std::chrono::steady_clock::now();
  TOutcome outcome = Run(server.Url("/p.zip"), options);
  // The report of 0, then one per block: nothing after the cancel.
  ASSERT_EQ(outcome.reports.size(), 12u);
  EXPECT_EQ(outcome.reports.front(), 0);
  for (std::size_t i = 2; i < outcome.reportTimes.size(); ++i)
    EXPECT_LT(outcome.reportTimes[i] - outcome.reportTimes[i - 1], 1s) << "report " << i;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(outcome.failures, 0);
  EXPECT_EQ(ReadFile(ZipFile()), "old");
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

TEST_F(DownloadTest, BodyLargerThanABlockIsReportedPerBlock) {
  const std::string body = PatternBytes(3 * http::kBlockSizeBudget + 1000);
  TScriptedServer server({HeadThenBody(ResponseHead(200, {"Content-Length: " + std::to_string(body.size())}), body)});
  TOutcome outcome = Run(server.Url("/p.zip"));
  ExpectReports(outcome.reports, {0, 99, 100});
  // The report of 0, at least one per block of the body, and 100.
  EXPECT_GE(outcome.reports.size(), 6u);
  EXPECT_EQ(ReadFile(ZipFile()), body);
}

TEST_F(DownloadTest, ErrorFromTheReportOfOneHundredFails) {
  TScriptedServer server({SendBytes(ResponseWithBody(200, "new"))});
  TRunOptions options;
  options.throwAt100 = true;
  TOutcome outcome = Run(server.Url("/p.zip"), options);
  EXPECT_EQ(outcome.reports, (std::vector<int>{0, 99, 100}));
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_EQ(outcome.failure, std::nullopt);
  EXPECT_EQ(ReadFile(ZipFile()), "new");
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

struct TDigestCase {
  const char* name;
  std::string sha256;
  bool succeeds;
};

TEST_F(DownloadTest, ChecksThePackageDigest) {
  // SHA-256 of "abc".
  const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<TDigestCase> cases = {
      {"matching", digest, true},
      {"matching in upper case", upper, true},
      {"mismatch", std::string(64, '0'), false},
      {"not 64 hex digits", digest.substr(1), false},
      {"not hex", std::string(64, 'g'), false},
  };
  for (const TDigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ZipFile(), "old");
    TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))}, 2s);
    TRunOptions options;
    options.sha256 = c.sha256;
    TOutcome outcome = Run(server.Url("/p.zip"), options);
    EXPECT_EQ(ReadFile(ZipFile()), c.succeeds ? "abc" : "old");
    EXPECT_EQ(outcome.failures == 0, c.succeeds);
    EXPECT_EQ(outcome.failure, std::nullopt);  // the worker's own check, not the transfer
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
}

TEST_F(DownloadTest, PackageThatCannotBePutInPlaceFails) {
  std::filesystem::create_directories(ZipFile() / "in_the_way");
  TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))});
  TOutcome outcome = Run(server.Url("/p.zip"));
  EXPECT_EQ(outcome.reports, (std::vector<int>{0, 99}));
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

TEST_F(DownloadTest, NoTempFileFailsTheDownloadBeforeAnyRequest) {
  TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))}, 1s);
  TOutcome outcome;
  TCorvaFileUpdateThread::Start(
      server.Url("/p.zip"),
      TInstallFiles{Files().FInstallDir, Files().FTargetExe, (folder_ / "missing" / "CorvaKelZip.temp").string(),
                    ZipFile().string()},
      [&](std::uint8_t percent, bool&) { outcome.reports.push_back(percent); },
      [&](std::optional<TErrorKind> kind) {
        ++outcome.failures;
        outcome.failure = kind;
      });
  EXPECT_TRUE(PumpSynchronizeUntil([] { return RunningThreadCount() == 0; }, kTestLimit));
  EXPECT_TRUE(outcome.reports.empty());
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace corva
