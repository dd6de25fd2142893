// The download worker against scripted loopback servers: what it sends, what it reports
// to the UI thread (pumped by the test), and what it leaves on disk.

#include "download/corva_file_update_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>

#include "install/partial_download.h"
#include "platform/file_identity.h"
#include "platform/sha256.h"
#include "platform/log_line.h"
#include "support/map_memory.h"
#include "support/scripted_server.h"
#include "support/signed_releases.h"
#include "support/temp_folder.h"
#include "support/transfer_failure.h"

namespace corva {
namespace {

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
  int failures = 0;                     // error reports
  std::optional<TFailureKind> failure;  // the kind the last one named
  std::uint32_t systemCode = 0;         // and its system error code
  int httpStatus = 0;                   // and its HTTP status
  int currentReports = 0;                   // decisions to start the installed client
  int heldCurrentReports = 0;               // of which handed the program over held
  std::vector<std::string> releaseDigests;  // the packages' digests of new releases
  std::vector<TDecisionReason> reasons;     // of every decision reported
  std::optional<TFailureKind> decidedAfter;  // the failure a decision to start the accepted client names
  std::vector<std::string> exchanges;       // "<LogUrl> <status>" of each request that ended
  std::vector<TDeltaOutcome> deltas;        // how each patch ended
  // The accepted program a fetch decision remembers once its client is in place, where the
  // installed client stays the accepted one until then.
  std::optional<std::string> acceptedOnceInstalled;
};

struct TRunOptions {
  std::string sha256;
  std::chrono::milliseconds stallLimit = http::kDefaultStallLimit;
  // Answer the report with this (1-based) number with a cancel; 0: never.
  std::size_t cancelAtReport = 0;
  // Answer the first report of at least this percent (below 100) with a cancel.
  std::optional<int> cancelFromPercent;
  bool throwAt100 = false;
  std::string programSha256;
  std::string releaseKey;
  // The release memory's values, kept by the test, and the machine id it gives.
  test::TMemoryValues* memory = nullptr;
  std::string machineId = "machine";
  TProgramTrust trust;  // untrusted, as when the window gives none
  std::chrono::milliseconds releaseTimeLimit = kReleaseTimeLimit;
};

const TProgramTrust kTrustedFolder{TTrustRule::kOwnedAndClosed, true, false};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RunningThreadCount(), 0u); }

  std::filesystem::path TempFile() const { return folder_ / "CorvaKelZip.temp"; }
  std::filesystem::path ZipFile() const { return folder_ / "CorvaKelZip.Zip"; }
  std::filesystem::path Program() const { return folder_ / "Trevalion.exe"; }
  TInstallFiles Files() const { return InstallFilesIn(temp_.Dir()); }

  TOutcome Run(const std::string& url, const TRunOptions& options = {}) { return Run(url, Files(), options); }

  TOutcome Run(const std::string& url, const TInstallFiles& files, const TRunOptions& options) {
    TOutcome outcome;
    TUpdateWork work;
    work.check = ChooseUpdateCheck(url, options.sha256, options.programSha256, options.releaseKey);
    work.files = files;
    if (options.memory) work.memory = std::make_unique<test::TMapMemory>(*options.memory, options.machineId);
    work.stallLimit = options.stallLimit;
    work.programTrust = options.trust;
    work.releaseTimeLimit = options.releaseTimeLimit;
    work.onProgress = [&](std::uint8_t percent, bool& cancel) {
      outcome.reports.push_back(percent);
      outcome.reportTimes.push_back(std::chrono::steady_clock::now());
      cancel = outcome.reports.size() == options.cancelAtReport ||
               (options.cancelFromPercent && percent >= *options.cancelFromPercent && percent < 100);
      if (options.throwAt100 && percent == 100) throw std::runtime_error("installation failed");
    };
    work.onError = [&](const TFailure& failure) {
      ++outcome.failures;
      outcome.failure = failure.Kind();
      outcome.systemCode = failure.SystemCode();
      outcome.httpStatus = failure.HttpStatus();
    };
    work.onDecision = [&](const TDecision& decision, std::unique_ptr<fs::HeldFile> program) {
      outcome.reasons.push_back(decision.reason);
      if (decision.action == TAction::kStartInstalled) ++outcome.currentReports;
      if (program) ++outcome.heldCurrentReports;
      if (decision.reason == TDecisionReason::kNewRelease) outcome.releaseDigests.push_back(decision.targets[0].sha256);
      if (decision.failure) outcome.decidedAfter = decision.failure->Kind();
      if (decision.rememberWithoutTargets) outcome.acceptedOnceInstalled = decision.remember.acceptedProgramSha256;
    };
    work.onDelta = [&](const TDeltaOutcome& delta) { outcome.deltas.push_back(delta); };
    work.onExchange = [&](const http::THttpExchange& exchange) {
      outcome.exchanges.push_back(LogUrl(exchange.url) + " " + std::to_string(exchange.status));
    };
    TCorvaFileUpdateThread::Start(std::move(work));
    EXPECT_TRUE(PumpSynchronizeUntil([] { return RunningThreadCount() == 0; }, kTestLimit));
    return outcome;
  }

  test::TTempFolder temp_{"corva-download"};
  const std::filesystem::path& folder_ = temp_.Root();
};

TEST_F(DownloadTest, SendsTheExactRequest) {
  TScriptedServer server({SendBytes(ResponseWithBody(200, "x"))});
  const TOutcome outcome = Run(server.Url("/dir/pkg.zip?v=1"));
  // The log is told of the request without its query string.
  EXPECT_EQ(outcome.exchanges,
            std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server.Port()) + "/dir/pkg.zip 200"});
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
  TFailureKind failure;
  std::vector<int> reports;  // empty: not checked beyond "at most 99"
  bool https = false;        // the URL names https; the stall limit is short
};

// What the worker makes of the transfer's failures: its reports before them, the package
// left as it was, no temporary file. The client's own tables (http_client_test) hold the
// rules that decide the kinds.

TEST_F(DownloadTest, FailuresReportTheErrorAndLeaveThePackage) {
  const std::string body = PatternBytes(100000);
  const std::vector<TFailureCase> cases = {
      {"404 with a body",
       {HeadThenBody(ResponseHead(404, {"Content-Length: 40000"}), PatternBytes(40000))},
       TFailureKind::kStatus,
       {0, 99}},
      {"short body",
       {HeadThenBody(ResponseHead(200, {"Content-Length: 100000"}), body.substr(0, 50000))},
       TFailureKind::kClosed,
       {0, 50}},
      {"largest 31-bit size, closed early",
       {HeadThenBody(ResponseHead(200, {"Content-Length: 2147483647"}), PatternBytes(300000))},
       TFailureKind::kClosed,
       {0, 0}},
      // Progress takes a length beyond 31 bits as none, yet the length frames the body.
      {"short body beyond 31 bits",
       {HeadThenBody(ResponseHead(200, {"Content-Length: 2147483648"}), "abc")},
       TFailureKind::kClosed,
       {0, 0}},
      {"cut chunk",
       {HeadThenBody(ResponseHead(200, {"Transfer-Encoding: chunked"}), "4e20\r\n" + body.substr(0, 9000))},
       TFailureKind::kClosed,
       {0}},
      // It waits for a request it can read: the handshake ends at the stall limit.
      {"https to a server that speaks no TLS", {SendBytes(ResponseWithBody(200, "x"))}, TFailureKind::kStall, {}, true},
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
    EXPECT_EQ(outcome.httpStatus, c.failure == TFailureKind::kStatus ? 404 : 0);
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
  EXPECT_EQ(outcome.failure, TFailureKind::kStall);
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
  EXPECT_EQ(outcome.failure, TFailureKind::kUnexpected);
  EXPECT_EQ(ReadFile(ZipFile()), "new");
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

// SHA-256 of "abc", the package of these tests.
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct TDigestCase {
  const char* name;
  std::string sha256;
  std::optional<TFailureKind> failure;  // nullopt: the package is put in place
};

TEST_F(DownloadTest, ChecksThePackageDigest) {
  std::string upper = kAbcSha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<TDigestCase> cases = {
      {"matching", kAbcSha256, std::nullopt},
      {"matching in upper case", upper, std::nullopt},
      {"mismatch", std::string(64, '0'), TFailureKind::kPackageDigest},
      {"not 64 hex digits", std::string(kAbcSha256).substr(1), TFailureKind::kSetting},
      {"not hex", std::string(64, 'g'), TFailureKind::kSetting},
  };
  for (const TDigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ZipFile(), "old");
    TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))}, 2s);
    TRunOptions options;
    options.sha256 = c.sha256;
    TOutcome outcome = Run(server.Url("/p.zip"), options);
    EXPECT_EQ(ReadFile(ZipFile()), c.failure ? "old" : "abc");
    EXPECT_EQ(outcome.failures, c.failure ? 1 : 0);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
}

// Release files signed for these tests (ECDSA P-256, made once with Python's
// cryptography): the package "client-2.0.zip" of size 3 with the SHA-256 of "abc", and the
// program whose content is "program 2.0".
constexpr char kReleaseKey[] =
    "faf764bba6ba352568059f65e60f4b8a09920ea26a1ac44e1ecd4fcfc8699e450bf34574c6b1eb1fb5f8cf522668644f6d18cde6cc6573b8"
    "91fefe2ec1f8428d";
constexpr char kOtherKey[] =
    "95218062f6430a4748c2221c815978a1e2c2cb49211ee4d389fe8ecf1b65bf800655b5f3ff5f1e404a4e41ddf66f45bd04742bfd153f275d"
    "f9f4d25900ff4ff6";
constexpr char kReleaseProgram[] = "program 2.0";
constexpr char kReleaseProgramSha256[] = "bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6";
const std::string kReleaseFile =
    "CorvaRelease 1\npackage client-2.0.zip\nsize 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "signature e421dab12783cd2437d194d88a15e81d523ed721f7bdfe1de81b9886119f56c2251b400a30200d12b593da1b1c4e30e8a788eecf5"
    "bc07fe0f700d9f6fff2d993\n";
// The same, naming its package by an ftp URL.
const std::string kFtpReleaseFile =
    "CorvaRelease 1\npackage ftp://host/client-2.0.zip\nsize 3\n"
    "sha256 ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
    "program-sha256 bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6\n"
    "signature fcdc4020cdf68b67ad4f5941e10a98aefe29cc12896026e93273b1263b4f15267671c070b67933f1f11c10524e07560a312c747"
    "6ea9e43cbbd64bea926e65c0e\n";

struct TReleaseCase {
  const char* name;
  std::string release;  // the release file served
  std::string package;  // served next, when asked for
  std::string key = kReleaseKey;
  std::string program = "program 1.0";  // the installed program
  std::optional<TFailureKind> failure;  // nullopt: no failure
  bool current = false;                 // the installed client starts, nothing else asked for
};

TEST_F(DownloadTest, ReleaseDecidesWhatIsDownloaded) {
  std::string badSignature = kReleaseFile;
  badSignature[badSignature.find("signature e4") + 10] = 'f';
  const std::vector<TReleaseCase> cases = {
      {"new release installs", kReleaseFile, "abc", kReleaseKey, "program 1.0", std::nullopt, false},
      {"installed program current", kReleaseFile, "abc", kReleaseKey, kReleaseProgram, std::nullopt, true},
      {"release file too large", std::string(kMaxReleaseFileSize + 1, 'x'), "abc", kReleaseKey, "program 1.0",
       TFailureKind::kReleaseTooLarge, false},
      {"malformed", kReleaseFile.substr(0, kReleaseFile.size() - 20), "abc", kReleaseKey, "program 1.0",
       TFailureKind::kReleaseMalformed},
      {"signed with another key", kReleaseFile, "abc", kOtherKey, "program 1.0", TFailureKind::kReleaseSignature},
      {"bad signature", badSignature, "abc", kReleaseKey, "program 1.0", TFailureKind::kReleaseSignature},
      {"key setting not hex", kReleaseFile, "abc", std::string(128, 'g'), "program 1.0", TFailureKind::kSetting},
      {"no package URL", kFtpReleaseFile, "abc", kReleaseKey, "program 1.0", TFailureKind::kReleaseMalformed},
      {"package digest mismatch", kReleaseFile, "abd", kReleaseKey, "program 1.0", TFailureKind::kPackageDigest},
      {"package size mismatch", kReleaseFile, "abcd", kReleaseKey, "program 1.0", TFailureKind::kPackageSize},
  };
  for (const TReleaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ZipFile(), "old");
    WriteFile(Program(), c.program);
    TScriptedServer server({SendBytes(ResponseWithBody(200, c.release)), SendBytes(ResponseWithBody(200, c.package))},
                           5s);
    TRunOptions options;
    options.releaseKey = c.key;
    TOutcome outcome = Run(server.Url("/site/release"), options);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.failures, c.failure ? 1 : 0);
    EXPECT_EQ(outcome.currentReports, c.current ? 1 : 0);
    const bool installs = !c.failure && !c.current;
    EXPECT_EQ(ReadFile(ZipFile()), installs ? "abc" : "old");
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
    const std::vector<std::string> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].rfind("GET /site/release ", 0), 0u) << requests[0];
    if (installs) {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].rfind("GET /site/client-2.0.zip ", 0), 0u) << requests[1];
      EXPECT_EQ(outcome.releaseDigests, std::vector<std::string>{kAbcSha256});
      ASSERT_EQ(outcome.exchanges.size(), 2u);
      EXPECT_NE(outcome.exchanges[1].find("/site/client-2.0.zip 200"), std::string::npos) << outcome.exchanges[1];
    }
    if (c.current) {
      EXPECT_EQ(requests.size(), 1u);
    }
  }
}

using test::kKeyA;
using test::kKeyB;
using test::kSerial3;
using test::kSerial5;
using test::kSerial6ByBRetiringA;
using test::kSerial6Rollout0;
using test::kSerial7ByA;

// SHA-256 of "program 1.0", an older client.
constexpr char kOldProgramSha256[] = "a2803b9aebe0ea6962cd415a27f3b7e0b91db49b47ebb831a6644d147a47a794";

TEST_F(DownloadTest, ReleaseMemoryDecides) {
  using namespace memory_value;
  using Values = test::TMemoryValues;
  const std::string keyA(kKeyA), keyB(kKeyB), both = keyA + "," + keyB;
  enum class TEnd { kInstalls, kCurrent, kRefused };
  struct Case {
    const char* name;
    Values memory;
    std::string release;
    std::string keys;
    std::string program;  // installed
    TEnd end;
    std::optional<TFailureKind> failure = std::nullopt;
    Values after = {};  // values the memory then holds
    // Why the worker's decision went as it did, where it was not refused.
    TDecisionReason reason = TDecisionReason::kNewRelease;
  };
  const std::string oldProgram = "program 1.0";
  const Case cases[] = {
      {"a first release",
       {},
       kSerial5,
       keyA,
       oldProgram,
       TEnd::kInstalls,
       std::nullopt,
       {{kHighestSerial, "5"}, {kAcceptedProgramSha256, kReleaseProgramSha256}}},
      {"a replayed older release",
       {{kHighestSerial, "5"}},
       kSerial3,
       keyA,
       oldProgram,
       TEnd::kRefused,
       TFailureKind::kReleaseOlder,
       {{kHighestSerial, "5"}}},
      {"the same serial again", {{kHighestSerial, "5"}}, kSerial5, keyA, oldProgram, TEnd::kInstalls},
      {"garbage remembered",
       {{kHighestSerial, "x9"}},
       kSerial3,
       keyA,
       oldProgram,
       TEnd::kInstalls,
       std::nullopt,
       {{kHighestSerial, "3"}}},
      {"key B retires key A",
       {{kHighestSerial, "5"}},
       kSerial6ByBRetiringA,
       both,
       kReleaseProgram,
       TEnd::kCurrent,
       std::nullopt,
       {{kHighestSerial, "6"}, {kRetiredKeys, keyA}},
       TDecisionReason::kCurrent},
      {"key A once retired",
       {{kHighestSerial, "6"}, {kRetiredKeys, keyA}},
       kSerial7ByA,
       both,
       oldProgram,
       TEnd::kRefused,
       TFailureKind::kReleaseKeyRetired,
       {{kHighestSerial, "6"}}},
      {"left out with a client it accepted",
       {{kAcceptedProgramSha256, kOldProgramSha256}},
       kSerial6Rollout0,
       keyA,
       oldProgram,
       TEnd::kCurrent,
       std::nullopt,
       {{kHighestSerial, "6"}, {kAcceptedProgramSha256, kOldProgramSha256}},
       TDecisionReason::kLeftOut},
      {"left out with a client it never accepted", {}, kSerial6Rollout0, keyA, oldProgram, TEnd::kInstalls},
      {"left out without a client",
       {{kAcceptedProgramSha256, kOldProgramSha256}},
       kSerial6Rollout0,
       keyA,
       "",
       TEnd::kInstalls},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ZipFile(), "old");
    std::filesystem::remove(Program());
    if (!c.program.empty()) WriteFile(Program(), c.program);
    TScriptedServer server({SendBytes(ResponseWithBody(200, c.release)), SendBytes(ResponseWithBody(200, "abc"))}, 5s);
    Values memory = c.memory;
    TRunOptions options;
    options.releaseKey = c.keys;
    options.memory = &memory;
    TOutcome outcome = Run(server.Url("/site/release"), options);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.currentReports, c.end == TEnd::kCurrent ? 1 : 0);
    EXPECT_EQ(ReadFile(ZipFile()), c.end == TEnd::kInstalls ? "abc" : "old");
    EXPECT_EQ(server.Requests().size(), c.end == TEnd::kInstalls ? 2u : 1u);
    for (const auto& [name, value] : c.after) EXPECT_EQ(memory[name], value) << name;
    EXPECT_EQ(outcome.reasons, c.end == TEnd::kRefused ? std::vector<TDecisionReason>{}
                                                       : std::vector<TDecisionReason>{c.reason});
  }
}

// With the client of a release this user accepted installed, no failure before a new
// package is in place reaches the error callback: the decision starts that client, names
// the failure, and keeps it the accepted one. Without it, the failed-download course.
TEST_F(DownloadTest, TheAcceptedClientStartsAfterAFailure) {
  using namespace memory_value;
  using Values = test::TMemoryValues;
  const Values accepted{{kHighestSerial, "5"}, {kAcceptedProgramSha256, kOldProgramSha256}};
  const Values notAccepted{{kHighestSerial, "5"}};
  const auto hangs = [](TServerConnection& c) { c.Pause(30s); };
  struct Case {
    const char* name;
    std::vector<TConnectionScript> scripts;
    std::string keys;
    TFailureKind failure;
    std::string acceptedAfter;  // AcceptedProgramSha256 once it ended, with the accepted client
    std::size_t requests;
  };
  const Case cases[] = {
      {"the release server answers 503",
       {SendBytes(ResponseWithBody(503, "busy"))},
       kKeyA,
       TFailureKind::kStatus,
       kOldProgramSha256,
       1},
      {"the release server never answers", {hangs}, kKeyA, TFailureKind::kStall, kOldProgramSha256, 1},
      {"a release signed by another key",
       {SendBytes(ResponseWithBody(200, kSerial5))},
       kKeyB,
       TFailureKind::kReleaseSignature,
       kOldProgramSha256,
       1},
      {"an expired release",
       {SendBytes(ResponseWithBody(200, test::kSerial8ExpiredIn2000ByC))},
       test::kKeyC,
       TFailureKind::kReleaseExpired,
       kOldProgramSha256,
       1},
      {"the new release's package answers 404",
       {SendBytes(ResponseWithBody(200, kSerial5)), SendBytes(ResponseWithBody(404, "gone"))},
       kKeyA,
       TFailureKind::kStatus,
       kOldProgramSha256,
       2},
      {"the new release's package does not match",
       {SendBytes(ResponseWithBody(200, kSerial5)), SendBytes(ResponseWithBody(200, "abd"))},
       kKeyA,
       TFailureKind::kPackageDigest,
       kOldProgramSha256,
       2},
  };
  for (const Case& c : cases) {
    for (const bool acceptedInstalled : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (acceptedInstalled ? ", the accepted client installed" : ", none"));
      WriteFile(ZipFile(), "old");
      WriteFile(Program(), "program 1.0");
      TScriptedServer server(c.scripts, 5s);
      Values memory = acceptedInstalled ? accepted : notAccepted;
      TRunOptions options;
      options.releaseKey = c.keys;
      options.memory = &memory;
      options.releaseTimeLimit = 300ms;
      const TOutcome outcome = Run(server.Url("/site/release"), options);
      EXPECT_EQ(server.Requests().size(), c.requests);
      EXPECT_EQ(ReadFile(ZipFile()), "old");
      EXPECT_FALSE(std::filesystem::exists(TempFile()));
      if (acceptedInstalled) {
        EXPECT_EQ(outcome.failures, 0);
        EXPECT_EQ(outcome.currentReports, 1);
        ASSERT_FALSE(outcome.reasons.empty());
        EXPECT_EQ(outcome.reasons.back(), TDecisionReason::kAcceptedAfterFailure);
        EXPECT_EQ(outcome.decidedAfter, c.failure);
        EXPECT_EQ(memory[kAcceptedProgramSha256], c.acceptedAfter);
      } else {
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.currentReports, 0);
        EXPECT_EQ(outcome.decidedAfter, std::nullopt);
      }
    }
  }
}

// With the accepted client installed, a new release's package in place leaves that client
// the accepted one in the memory: the new client counts once the window has installed it,
// so a run killed or an installation failed before still starts the accepted client at an
// outage. Without one installed, the new release is remembered at once.
TEST_F(DownloadTest, ANewClientCountsAsAcceptedOnceInPlace) {
  using namespace memory_value;
  for (const bool acceptedInstalled : {true, false}) {
    SCOPED_TRACE(acceptedInstalled ? "the accepted client installed" : "another client installed");
    WriteFile(ZipFile(), "old");
    WriteFile(Program(), "program 1.0");
    TScriptedServer server({SendBytes(ResponseWithBody(200, kSerial5)), SendBytes(ResponseWithBody(200, "abc"))}, 5s);
    test::TMemoryValues memory{{kHighestSerial, "3"}};
    if (acceptedInstalled) memory[kAcceptedProgramSha256] = kOldProgramSha256;
    TRunOptions options;
    options.releaseKey = kKeyA;
    options.memory = &memory;
    const TOutcome outcome = Run(server.Url("/site/release"), options);
    EXPECT_EQ(outcome.failures, 0);
    ASSERT_FALSE(outcome.reports.empty());
    EXPECT_EQ(outcome.reports.back(), 100);
    EXPECT_EQ(ReadFile(ZipFile()), "abc");
    EXPECT_EQ(memory[kHighestSerial], "5");
    EXPECT_EQ(memory[kAcceptedProgramSha256], acceptedInstalled ? kOldProgramSha256 : kReleaseProgramSha256);
    EXPECT_EQ(outcome.acceptedOnceInstalled,
              acceptedInstalled ? std::optional<std::string>(kReleaseProgramSha256) : std::nullopt);
  }
}

// The release file is asked for past every cache on the way; a package, which a cache may
// keep, is not.
TEST_F(DownloadTest, SendsTheExactReleaseAndPackageRequests) {
  WriteFile(Program(), "program 1.0");
  TScriptedServer server({SendBytes(ResponseWithBody(200, kSerial5)), SendBytes(ResponseWithBody(200, "abc"))}, 5s);
  TRunOptions options;
  options.releaseKey = kKeyA;
  const TOutcome outcome = Run(server.Url("/site/release"), options);
  EXPECT_EQ(outcome.failures, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
  const std::string common = "Content-Type: text/html\r\n" + host +
                             "Accept: text/html, */*\r\n"
                             "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /site/release HTTP/1.1\r\n" + common +
                                                             "Cache-Control: no-cache\r\n"
                                                             "Pragma: no-cache\r\n"
                                                             "\r\n",
                                                         "GET /site/client-2.0.zip HTTP/1.1\r\n" + common + "\r\n"}));
}

// The release's transfer is reported at 0 percent, and a cancel then ends the worker
// before any package is asked for.
TEST_F(DownloadTest, TheReleaseTransferIsReportedAndCancelled) {
  for (const std::size_t cancelAt : {0u, 1u}) {
    SCOPED_TRACE(cancelAt ? "cancelled" : "not cancelled");
    WriteFile(ZipFile(), "old");
    WriteFile(Program(), "program 1.0");
    TScriptedServer server(
        {HeadThenBody(ResponseHead(200, {"Content-Length: " + std::to_string(kSerial5.size())}), kSerial5),
         SendBytes(ResponseWithBody(200, "abc"))},
        5s);
    TRunOptions options;
    options.releaseKey = kKeyA;
    options.cancelAtReport = cancelAt;
    TOutcome outcome = Run(server.Url("/site/release"), options);
    ASSERT_FALSE(outcome.reports.empty());
    EXPECT_EQ(outcome.reports[0], 0);
    EXPECT_EQ(outcome.currentReports, 0);
    if (cancelAt) {
      EXPECT_EQ(outcome.reports.size(), 1u);
      EXPECT_TRUE(outcome.failures == 0 || outcome.failure == TFailureKind::kCancelled);
      EXPECT_EQ(server.Requests().size(), 1u);
      EXPECT_EQ(ReadFile(ZipFile()), "old");
    } else {
      EXPECT_EQ(outcome.reports.back(), 100);
      EXPECT_EQ(server.Requests().size(), 2u);
    }
  }
}

// A release's patch for the installed program comes before its package: rebuilt, it is
// handed to the window and the package is not asked for; a patch that fails for any reason
// but a cancel is handed over with its failure, remembered, and the package follows.
TEST_F(DownloadTest, APatchRebuildsTheProgramOrThePackageFollows) {
  using namespace memory_value;
  std::string corrupt = test::kProgram1To2Patch;
  corrupt[corrupt.size() / 2] ^= 0x20;
  const std::string patchPath = std::string("/site/") + test::kProgram1To2PatchName;
  struct Case {
    const char* name;
    std::string program;              // installed
    test::TMemoryValues memory;       // before
    std::vector<std::string> served;  // after the release file: "" for a 404
    std::vector<std::string> asked;   // after the release file
    std::optional<TFailureKind> patchFailure;
    bool rebuilt;
  };
  const Case cases[] = {
      {"the patch applies", "program 1.0", {}, {test::kProgram1To2Patch}, {patchPath}, std::nullopt, true},
      {"a corrupt patch",
       "program 1.0",
       {},
       {corrupt, "abc"},
       {patchPath, "/site/client-2.0.zip"},
       TFailureKind::kPackageDigest,
       false},
      {"a missing patch",
       "program 1.0",
       {},
       {"", "abc"},
       {patchPath, "/site/client-2.0.zip"},
       TFailureKind::kStatus,
       false},
      {"another program installed", "program 1.1", {}, {"abc"}, {"/site/client-2.0.zip"}, std::nullopt, false},
      {"this release's patch failed before",
       "program 1.0",
       {{kFailedDeltaProgramSha256, kReleaseProgramSha256}},
       {"abc"},
       {"/site/client-2.0.zip"},
       std::nullopt,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ZipFile(), "old");
    WriteFile(Program(), c.program);
    std::vector<TConnectionScript> scripts = {SendBytes(ResponseWithBody(200, test::kSerial8WithPatch))};
    for (const std::string& body : c.served)
      scripts.push_back(SendBytes(ResponseWithBody(body.empty() ? 404 : 200, body)));
    TScriptedServer server(std::move(scripts), 5s);
    test::TMemoryValues memory = c.memory;
    TRunOptions options;
    options.releaseKey = test::kKeyD;
    options.memory = &memory;
    TOutcome outcome = Run(server.Url("/site/release"), options);
    EXPECT_EQ(outcome.failures, 0);
    ASSERT_FALSE(outcome.reports.empty());
    EXPECT_EQ(outcome.reports.back(), 100);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), c.asked.size() + 1);
    for (std::size_t i = 0; i < c.asked.size(); ++i)
      EXPECT_EQ(requests[i + 1].rfind("GET " + c.asked[i] + " ", 0), 0u) << requests[i + 1];
    const bool patched = c.asked.front() == patchPath;
    ASSERT_EQ(outcome.deltas.size(), patched ? 1u : 0u);
    if (patched) {
      const TDeltaOutcome& delta = outcome.deltas.front();
      EXPECT_EQ(delta.patchUrl, server.Url(patchPath));
      EXPECT_EQ(delta.failure ? std::optional(delta.failure->Kind()) : std::nullopt, c.patchFailure);
      EXPECT_EQ(!delta.rebuiltProgram.empty(), c.rebuilt);
      if (c.rebuilt) {
        EXPECT_EQ(ReadFile(delta.rebuiltProgram), "program 2.0");
        std::filesystem::remove(delta.rebuiltProgram);
        // The bar: the patch's download below half, the rebuild above it.
        const auto rebuilding = [](int percent) { return percent >= 50 && percent < 100; };
        EXPECT_NE(std::find_if(outcome.reports.begin(), outcome.reports.end(), rebuilding), outcome.reports.end());
      }
    }
    EXPECT_EQ(ReadFile(ZipFile()), c.rebuilt ? "old" : "abc");
    EXPECT_EQ(ReadFile(Program()), c.program);
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
    const bool failedPatch = c.patchFailure || c.memory.count(kFailedDeltaProgramSha256);
    EXPECT_EQ(memory[kFailedDeltaProgramSha256], failedPatch ? kReleaseProgramSha256 : "");
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      EXPECT_FALSE(entry.path().filename().string().starts_with("crv")) << entry.path();
  }
}

// A cancel during the rebuild ends the run as cancelled: no package, nothing remembered.
TEST_F(DownloadTest, ACancelDuringTheRebuildTakesNoPackage) {
  using namespace memory_value;
  WriteFile(ZipFile(), "old");
  WriteFile(Program(), "program 1.0");
  TScriptedServer server(
      {SendBytes(ResponseWithBody(200, test::kSerial8WithPatch)),
       SendBytes(ResponseWithBody(200, test::kProgram1To2Patch)), SendBytes(ResponseWithBody(200, "abc"))},
      5s);
  test::TMemoryValues memory;
  TRunOptions options;
  options.releaseKey = test::kKeyD;
  options.memory = &memory;
  options.cancelFromPercent = 50;  // the rebuild's first report
  TOutcome outcome = Run(server.Url("/site/release"), options);
  ASSERT_FALSE(outcome.reports.empty());
  EXPECT_GE(outcome.reports.back(), 50);
  EXPECT_LT(outcome.reports.back(), 100);
  EXPECT_EQ(outcome.failure, TFailureKind::kCancelled);
  EXPECT_EQ(outcome.deltas.size(), 0u);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(ReadFile(ZipFile()), "old");
  EXPECT_EQ(ReadFile(Program()), "program 1.0");
  EXPECT_EQ(memory[kFailedDeltaProgramSha256], "");
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("crv")) << entry.path();
}

// The installed program's digest comes from the memo while its identity is unchanged and
// the folder lets the memo stand: a memo that says the current program is installed is
// believed even though the file holds another; any change to the file's size, time or id
// makes it read again, and so does a folder another account can write, where a program
// rewritten in place with its time put back keeps its identity. There the program is
// handed over held, and no memo stays.
TEST_F(DownloadTest, ProgramMemoSparesTheRead) {
  using namespace memory_value;
  const TProgramTrust otherOwner{TTrustRule::kOtherOwner, false, true};
  struct Case {
    const char* label;
    std::string installed;
    bool changed;
    TProgramTrust trust;
    bool current;
    bool held;
  };
  const Case cases[] = {
      {"the file as remembered", "program 1.0", false, kTrustedFolder, true, false},
      {"the file changed since", "program 1.0", true, kTrustedFolder, false, false},
      {"rewritten in place with its time put back, another's folder", "program 1.0", false, otherOwner, false, false},
      {"the current program in another's folder", kReleaseProgram, false, otherOwner, true, true},
      {"the current program hashed in a trusted folder", kReleaseProgram, true, kTrustedFolder, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(ZipFile(), "old");
    WriteFile(Program(), c.installed);
    TFileIdentity identity = *ReadFileIdentity(Program().string());
    if (c.changed) ++identity.writeTime;
    test::TMemoryValues memory{
        {kProgramMemo, ProgramMemoText({Program().string(), identity, kReleaseProgramSha256})}};
    TScriptedServer server({SendBytes(ResponseWithBody(200, kSerial5)), SendBytes(ResponseWithBody(200, "abc"))}, 5s);
    TRunOptions options;
    options.releaseKey = kKeyA;
    options.memory = &memory;
    options.trust = c.trust;
    TOutcome outcome = Run(server.Url("/site/release"), options);
    EXPECT_EQ(outcome.currentReports, c.current ? 1 : 0);
    EXPECT_EQ(outcome.heldCurrentReports, c.held ? 1 : 0);
    EXPECT_EQ(server.Requests().size(), c.current ? 1u : 2u);
    // A package about to replace the program leaves no memo behind, nor does a folder that
    // lets none stand; a program hashed in a trusted folder is remembered as it is now.
    const auto after = ParseProgramMemo(memory[kProgramMemo]);
    EXPECT_EQ(after.has_value(), c.current && c.trust.memoAllowed);
    if (after) {
      EXPECT_EQ(after->identity, *ReadFileIdentity(Program().string()));
    }
  }
}

TEST_F(DownloadTest, PinnedProgramDigest) {
  struct Case {
    const char* name;
    std::string programSha256;
    std::optional<TFailureKind> failure;
    bool current;
  };
  // SHA-256 of "program 2.0".
  const std::string installed = "bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6";
  const Case cases[] = {
      {"installed program current", installed, std::nullopt, true},
      {"another program", std::string(64, '0'), std::nullopt, false},
      {"not hex", std::string(64, 'g'), TFailureKind::kSetting, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Program(), kReleaseProgram);
    TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))}, 2s);
    TRunOptions options;
    options.programSha256 = c.programSha256;
    TOutcome outcome = Run(server.Url("/p.zip"), options);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.currentReports, c.current ? 1 : 0);
    EXPECT_EQ(server.Requests().size(), !c.failure && !c.current ? 1u : 0u);
    const std::vector<TDecisionReason> reported{c.current ? TDecisionReason::kCurrent : TDecisionReason::kPackage};
    EXPECT_EQ(outcome.reasons, c.failure ? std::vector<TDecisionReason>{} : reported);
  }
}

// A cancel that the transfer cannot end cleanly (a chunked body stops inside a chunk) fails
// it: reported as cancelled, after which the window asks nothing.
TEST_F(DownloadTest, FailureAfterACancelIsReportedAsCancelled) {
  TScriptedServer server({[](TServerConnection& c) {
    c.Send(ResponseHead(200, {"Transfer-Encoding: chunked"}) + "100000\r\n");
    for (int i = 0; i < 1000; ++i) {
      c.Send(PatternBytes(50));
      c.Pause(10ms);
    }
  }});
  WriteFile(ZipFile(), "old");
  TRunOptions options;
  options.cancelAtReport = 3;
  TOutcome outcome = Run(server.Url("/p.zip"), options);
  EXPECT_EQ(outcome.reports.size(), 3u);
  EXPECT_EQ(outcome.failures, 1);
  EXPECT_EQ(outcome.failure, TFailureKind::kCancelled);
  EXPECT_EQ(ReadFile(ZipFile()), "old");
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

// Files the worker cannot create or move fail it with the system's code.
TEST_F(DownloadTest, FileErrorsCarryTheSystemCode) {
  {
    SCOPED_TRACE("package cannot be put in place");
    std::filesystem::create_directories(ZipFile() / "in_the_way");
    TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))});
    TOutcome outcome = Run(server.Url("/p.zip"));
    EXPECT_EQ(outcome.reports, (std::vector<int>{0, 99}));
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.failure, TFailureKind::kFile);
    EXPECT_NE(outcome.systemCode, 0u);
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
  {
    SCOPED_TRACE("no folder for the temporary file: no request");
    TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))}, 1s);
    TInstallFiles files = Files();
    files.FTempFile = (folder_ / "missing" / "CorvaKelZip.temp").string();
    TOutcome outcome = Run(server.Url("/p.zip"), files, {});
    EXPECT_TRUE(outcome.reports.empty());
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.failure, TFailureKind::kFile);
    EXPECT_NE(outcome.systemCode, 0u);
    EXPECT_TRUE(server.Requests().empty());
  }
}

// A package that continues where it broke: what is asked for, what is taken, what stays.

const std::string kPackage = PatternBytes(100000);
const std::string kStrongTag = "ETag: \"v1\"";

std::string PackageSha256() {
  Sha256 hash;
  hash.Update(kPackage.data(), kPackage.size());
  return hash.HexDigest();
}

// The package's head and its first `sent` bytes, then the connection closes.
TConnectionScript CutAfter(std::size_t sent, std::string tag = kStrongTag) {
  return HeadThenBody(ResponseHead(200, {"Content-Length: 100000", tag}), kPackage.substr(0, sent));
}

// The value of a request header, "" when it has none.
std::string RequestHeader(const std::string& request, const std::string& name) {
  const std::size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 4;
  return request.substr(from, request.find("\r\n", from) - from);
}

// A server that honours Range and If-Range, for a package of version `tag`; its 206 may
// claim another first byte or total, and it may close after `cut` bytes of its body.
TConnectionScript Ranged(std::string tag = kStrongTag, std::int64_t offsetError = 0, std::int64_t totalError = 0,
                         std::size_t cut = std::string::npos) {
  return [=](TServerConnection& c) {
    const std::string range = RequestHeader(c.Request(), "Range");
    const std::string ifRange = RequestHeader(c.Request(), "If-Range");
    std::size_t from = 0;
    std::string head = ResponseHead(200, {tag, "Content-Length: 100000"});
    if (!range.empty() && (ifRange.empty() || "ETag: " + ifRange == tag)) {
      from = std::stoul(range.substr(range.find('=') + 1));
      if (from >= kPackage.size()) {
        c.Send(ResponseWithBody(416, "", {"Content-Range: bytes */100000"}));
        return;
      }
      head = ResponseHead(206, {tag, "Content-Length: " + std::to_string(kPackage.size() - from),
                                "Content-Range: bytes " + std::to_string(from + offsetError) + "-" +
                                    std::to_string(kPackage.size() - 1 + offsetError) + "/" +
                                    std::to_string(kPackage.size() + totalError)});
    }
    HeadThenBody(head, kPackage.substr(from, cut))(c);
  };
}

// The whole package, 50 bytes every 10 ms: slow enough to be cancelled.
TConnectionScript TrickledPackage() {
  return [](TServerConnection& c) {
    c.Send(ResponseHead(200, {kStrongTag, "Content-Length: 100000"}));
    for (std::size_t sent = 0; sent < kPackage.size(); sent += 50) {
      c.Send(kPackage.substr(sent, 50));
      c.Pause(10ms);
    }
  };
}

struct TContinueCase {
  const char* name;
  std::vector<TConnectionScript> scripts;
  std::optional<std::string> kept;       // a temporary download left by an earlier run
  std::optional<TPartialRecord> record;  // beside it
  std::optional<TFailureKind> failure;   // nullopt: the package is in place
  std::vector<std::string> ranges;       // the Range each request asked ("" for none)
  std::vector<std::string> ifRanges;     // and its If-Range
  bool keeps = false;                    // a failed run leaves the download and its record
  bool cancel = false;                   // cancel at the third report
  std::string digest = PackageSha256();
};

TEST_F(DownloadTest, ContinuesAPackageWhereItBroke) {
  const std::string url = "/pkg.zip";
  const std::string digest = PackageSha256();
  const std::string v1 = "\"v1\"";
  const std::vector<TContinueCase> cases = {
      {"cut once: the rest from the byte it stopped at",
       {CutAfter(40000), Ranged()},
       {},
       {},
       {},
       {"", "bytes=40000-"},
       {"", v1}},
      {"weak ETag: the rest without If-Range",
       {CutAfter(40000, "ETag: W/\"v1\""), Ranged("ETag: W/\"v1\"")},
       {},
       {},
       {},
       {"", "bytes=40000-"},
       {"", ""}},
      {"200 instead of 206 starts again",
       {CutAfter(40000), SendBytes(ResponseWithBody(200, kPackage, {kStrongTag}))},
       {},
       {},
       {},
       {"", "bytes=40000-"},
       {"", v1}},
      {"206 at another byte refused",
       {CutAfter(40000), Ranged(kStrongTag, 1)},
       {},
       {},
       TFailureKind::kPackageRange,
       {"", "bytes=40000-"},
       {"", v1}},
      {"206 of another total refused",
       {CutAfter(40000), Ranged(kStrongTag, 0, 1)},
       {},
       {},
       TFailureKind::kPackageRange,
       {"", "bytes=40000-"},
       {"", v1}},
      {"three times at most, then kept",
       {CutAfter(10000), Ranged(kStrongTag, 0, 0, 10000), Ranged(kStrongTag, 0, 0, 10000),
        Ranged(kStrongTag, 0, 0, 10000)},
       {},
       {},
       TFailureKind::kClosed,
       {"", "bytes=10000-", "bytes=20000-", "bytes=30000-"},
       {"", v1, v1, v1},
       true},
      {"no progress: no second request, nothing kept", {CutAfter(0)}, {}, {}, TFailureKind::kClosed, {""}, {""}},
      {"a Content-Length other than the kept record's size",
       {SendBytes(ResponseWithBody(200, kPackage + "x"))},
       kPackage.substr(0, 10),
       TPartialRecord{"", 100000, digest, v1},
       TFailureKind::kPackageSize,
       {"bytes=10-"},
       {v1}},
      {"next start continues the kept download",
       {Ranged()},
       kPackage.substr(0, 60000),
       TPartialRecord{"", 100000, digest, v1},
       {},
       {"bytes=60000-"},
       {v1}},
      {"another validator starts over",
       {Ranged()},
       kPackage.substr(0, 60000),
       TPartialRecord{"", 100000, digest, "\"v0\""},
       {},
       {"bytes=60000-"},
       {"\"v0\""}},
      {"another package drops the kept download",
       {Ranged()},
       kPackage.substr(0, 60000),
       TPartialRecord{"", 100000, std::string(64, '0'), v1},
       {},
       {""},
       {""}},
      {"416 with the whole package kept",
       {Ranged()},
       kPackage,
       TPartialRecord{"", 100000, digest, v1},
       {},
       {"bytes=100000-"},
       {v1}},
      {"416 with other bytes kept starts over",
       {Ranged(), Ranged()},
       std::string(100000, 'x'),
       TPartialRecord{"", 100000, digest, v1},
       {},
       {"bytes=100000-", ""},
       {v1, ""}},
      {"a kept download longer than the package starts over",
       {Ranged()},
       kPackage + "x",
       TPartialRecord{"", 100000, digest, v1},
       {},
       {""},
       {""}},
      {"cancel keeps the download", {TrickledPackage()}, {}, {}, {}, {""}, {""}, true, true},
      {"without a digest nothing is kept or continued",
       {CutAfter(40000)},
       {},
       {},
       TFailureKind::kClosed,
       {""},
       {""},
       false,
       false,
       ""},
  };
  for (const TContinueCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(TempFile());
    std::filesystem::remove(ZipFile());
    std::filesystem::remove(folder_ / kPartialRecordName);
    TScriptedServer server(c.scripts, 10s);
    if (c.kept) WriteFile(TempFile(), *c.kept);
    if (c.record) {
      TPartialRecord record = *c.record;
      record.url = server.Url(url);
      WriteFile(folder_ / kPartialRecordName, FormatPartialRecord(record));
    }
    TRunOptions options;
    options.sha256 = c.digest;
    options.cancelAtReport = c.cancel ? 3 : 0;
    TOutcome outcome = Run(server.Url(url), options);
    EXPECT_EQ(outcome.failure, c.failure);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), c.ranges.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(RequestHeader(requests[i], "Range"), c.ranges[i]) << i;
      EXPECT_EQ(RequestHeader(requests[i], "If-Range"), c.ifRanges[i]) << i;
      EXPECT_EQ(RequestHeader(requests[i], "Accept-Encoding"), c.ranges[i].empty() ? "" : "identity") << i;
    }
    const bool installed = !c.failure && !c.cancel;
    EXPECT_EQ(std::filesystem::exists(ZipFile()), installed);
    if (installed) {
      EXPECT_TRUE(ReadFile(ZipFile()) == kPackage);
    }
    EXPECT_EQ(std::filesystem::exists(TempFile()), c.keeps);
    EXPECT_EQ(std::filesystem::exists(folder_ / kPartialRecordName), c.keeps);
    if (c.keeps) {
      const auto record = ParsePartialRecord(ReadFile(folder_ / kPartialRecordName));
      ASSERT_TRUE(record);
      EXPECT_EQ(*record, (TPartialRecord{server.Url(url), 100000, digest, v1}));
      EXPECT_EQ(ReadFile(TempFile()), kPackage.substr(0, std::filesystem::file_size(TempFile())));
    }
  }
}

// The bar goes on from the kept bytes: a continued download never reports less than it had.
TEST_F(DownloadTest, ProgressCountsTheKeptBytes) {
  TScriptedServer server({Ranged()}, 10s);
  WriteFile(TempFile(), kPackage.substr(0, 60000));
  WriteFile(folder_ / kPartialRecordName,
            FormatPartialRecord({server.Url("/p.zip"), 100000, PackageSha256(), "\"v1\""}));
  TRunOptions options;
  options.sha256 = PackageSha256();
  TOutcome outcome = Run(server.Url("/p.zip"), options);
  ASSERT_FALSE(outcome.reports.empty());
  EXPECT_EQ(outcome.reports.front(), 60);
  ExpectReports(outcome.reports, {60, 99, 100});
}

}  // namespace
}  // namespace corva
