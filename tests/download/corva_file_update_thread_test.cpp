// The download worker against scripted loopback servers: what it sends, what it reports
// to the UI thread (pumped by the test), and what it leaves on disk.

#include "download/corva_file_update_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "launcher/texts.h"
#include "support/scripted_server.h"

namespace corva {
namespace {

using testing::PatternBytes;
using testing::ResponseHead;
using testing::ResponseWithBody;
using testing::SendBytes;
using testing::TConnectionScript;
using testing::TScriptedServer;
using testing::TServerConnection;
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

// Sends the head, waits so that it arrives alone, then sends the body in one go.
TConnectionScript HeadThenBody(std::string head, std::string body) {
  return [head = std::move(head), body = std::move(body)](TServerConnection& connection) {
    connection.Send(head);
    connection.Pause(100ms);
    connection.Send(body);
  };
}

struct TOutcome {
  std::vector<int> reports;
  std::vector<std::string> errors;
};

struct TRunOptions {
  std::string sha256;
  std::chrono::milliseconds stallLimit = http::kDefaultStallLimit;
  // Answer the first report in 1..99 with a cancel.
  bool cancelInProgress = false;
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

  TOutcome Run(const std::string& url, const TRunOptions& options = {}) {
    TOutcome outcome;
    bool cancelled = false;
    TCorvaFileUpdateThread::Start(
        url, TempFile().string(), ZipFile().string(),
        [&](std::uint8_t percent, bool& cancel) {
          outcome.reports.push_back(percent);
          if (options.cancelInProgress && !cancelled && percent >= 1 && percent <= 99) cancel = cancelled = true;
          if (options.throwAt100 && percent == 100) throw std::runtime_error("installation failed");
        },
        [&](const std::string& message) { outcome.errors.push_back(message); }, options.sha256, options.stallLimit);
    EXPECT_TRUE(PumpSynchronizeUntil([] { return RunningThreadCount() == 0; }, kTestLimit));
    return outcome;
  }

  std::filesystem::path folder_;
};

const std::vector<std::string> kFailed = {texts::kMsgDownloadFailed};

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

TEST_F(DownloadTest, ReportsProgressAndPutsThePackageInPlace) {
  const std::string body = PatternBytes(100000);
  const std::string chunked =
      "1388\r\n" + body.substr(0, 5000) + "\r\nbb8;ext=1\r\n" + body.substr(5000, 3000) + "\r\n0\r\nTrailer: x\r\n\r\n";
  const std::vector<TProgressCase> cases = {
      // Blocks of 32768: 32768, 65536, 98304, 100000 of 100000.
      {"announced length",
       {HeadThenBody(ResponseHead(200, {"Content-Length: 100000"}), body)},
       {0, 32, 65, 98, 99, 100},
       body},
      // The first 1000 bytes arrive with the head and form the first block.
      {"bytes with the head",
       {[&](TServerConnection& c) {
         c.Send(ResponseHead(200, {"Content-Length: 100000"}) + body.substr(0, 1000));
         c.Pause(100ms);
         c.Send(body.substr(1000));
       }},
       {0, 1, 33, 66, 99, 99, 100},
       body},
      {"read up to the close",
       {HeadThenBody(ResponseHead(200), body.substr(0, 70000))},
       {0, 0, 0, 0, 100},
       body.substr(0, 70000)},
      {"chunked",
       {HeadThenBody(ResponseHead(200, {"Transfer-Encoding: chunked"}), chunked)},
       {0, 99, 0, 99, 100},
       body.substr(0, 8000)},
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
    EXPECT_EQ(outcome.reports, c.reports);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(ReadFile(ZipFile()), c.package);
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
}

std::vector<TConnectionScript> RedirectChain(const TScriptedServer* const& server, int redirects,
                                             const std::string& finalBody) {
  std::vector<TConnectionScript> scripts;
  for (int i = 0; i < redirects; ++i) {
    // Relative, absolute-path and absolute Locations in turn.
    std::string next = "r" + std::to_string(i + 1);
    scripts.push_back([&server, i, next](TServerConnection& c) {
      std::string location = i % 3 == 0 ? next : i % 3 == 1 ? "/d/" + next : server->Url("/d/" + next);
      c.Send(ResponseWithBody(i % 2 == 0 ? 302 : 301, "moved", {"Location: " + location}));
    });
  }
  scripts.push_back(SendBytes(ResponseWithBody(200, finalBody)));
  return scripts;
}

TEST_F(DownloadTest, FollowsFourteenRedirects) {
  const TScriptedServer* serverRef = nullptr;
  TScriptedServer server(RedirectChain(serverRef, 14, "final"));
  serverRef = &server;
  TOutcome outcome = Run(server.Url("/d/start"));
  std::vector<int> expected;
  for (int i = 0; i < 14; ++i) expected.insert(expected.end(), {0, 99});
  expected.insert(expected.end(), {0, 99, 100});
  EXPECT_EQ(outcome.reports, expected);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(ReadFile(ZipFile()), "final");
  ASSERT_EQ(server.Requests().size(), 15u);
  EXPECT_EQ(server.Requests()[14].substr(0, 17), "GET /d/r14 HTTP/1");
}

TEST_F(DownloadTest, FailsOnTheFifteenthRedirect) {
  const TScriptedServer* serverRef = nullptr;
  std::vector<TConnectionScript> scripts = RedirectChain(serverRef, 15, "final");
  TScriptedServer server(std::move(scripts));
  serverRef = &server;
  WriteFile(ZipFile(), "old");
  TOutcome outcome = Run(server.Url("/d/start"));
  EXPECT_EQ(outcome.errors, kFailed);
  EXPECT_EQ(ReadFile(ZipFile()), "old");
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
  EXPECT_EQ(server.Requests().size(), 15u);
}

TEST_F(DownloadTest, SendsCookiesBack) {
  TScriptedServer server({
      SendBytes(ResponseWithBody(302, "",
                                 {"Location: /next", "Set-Cookie: session=abc; Path=/",
                                  "Set-cookie2: token=\"q\"; Version=1", "Set-Cookie: other=1; Path=/elsewhere"})),
      SendBytes(ResponseWithBody(200, "ok")),
  });
  Run(server.Url("/start"));
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(server.Requests()[1].find("\r\nCookie: session=abc; token=\"q\"\r\n"), std::string::npos)
      << server.Requests()[1];
}

struct TFailureCase {
  const char* name;
  std::vector<TConnectionScript> scripts;
  std::vector<int> reports;  // empty: not checked beyond "at most 99"
};

TConnectionScript CutAfter(std::string head, std::string part) {
  return [head = std::move(head), part = std::move(part)](TServerConnection& c) {
    c.Send(head);
    c.Pause(100ms);
    c.Send(part);
  };
}

TEST_F(DownloadTest, FailuresReportTheErrorAndLeaveThePackage) {
  const std::string body = PatternBytes(100000);
  const std::vector<TFailureCase> cases = {
      {"404 with a body",
       {HeadThenBody(ResponseHead(404, {"Content-Length: 40000"}), PatternBytes(40000))},
       {0, 81, 99}},
      {"401", {SendBytes(ResponseWithBody(401, "", {"WWW-Authenticate: Basic realm=\"x\""}))}, {}},
      {"304 without Location", {SendBytes(ResponseHead(304))}, {}},
      {"1xx other than 100", {SendBytes(ResponseHead(101))}, {}},
      {"short body", {CutAfter(ResponseHead(200, {"Content-Length: 100000"}), body.substr(0, 50000))}, {0, 32, 50}},
      {"cut chunk",
       {CutAfter(ResponseHead(200, {"Transfer-Encoding: chunked"}), "4e20\r\n" + body.substr(0, 9000))},
       {0, 45}},
      {"garbage status line", {SendBytes("HTTP/1.1 OK\r\n\r\n")}, {}},
      {"not HTTP at all", {SendBytes("SSH-2.0-OpenSSH\r\n")}, {}},
      {"header line of megabytes", {SendBytes("HTTP/1.1 200 OK\r\nX: " + std::string(2 << 20, 'a'))}, {}},
      {"endless headers",
       {[](TServerConnection& c) {
         c.Send("HTTP/1.1 200 OK\r\n");
         for (int i = 0; i < 100000; ++i) c.Send("X-Filler: 1\r\n");
       }},
       {}},
      {"negative chunk size", {SendBytes(ResponseHead(200, {"Transfer-Encoding: chunked"}) + "-5\r\nabc")}, {}},
      {"overflowing chunk size",
       {SendBytes(ResponseHead(200, {"Transfer-Encoding: chunked"}) + "100000000\r\nabc")},
       {}},
      {"chunk size line without end",
       {SendBytes(ResponseHead(200, {"Transfer-Encoding: chunked"}) + std::string(100000, '1'))},
       {}},
      {"Location with another scheme", {SendBytes(ResponseWithBody(302, "", {"Location: ftp://127.0.0.1/p"}))}, {}},
      {"nothing at all", {SendBytes("")}, {}},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(ZipFile(), "old");
    TScriptedServer server(c.scripts);
    TOutcome outcome = Run(server.Url("/p.zip"));
    if (!c.reports.empty()) {
      EXPECT_EQ(outcome.reports, c.reports);
    }
    for (int report : outcome.reports) EXPECT_LE(report, 99);
    EXPECT_EQ(outcome.errors, kFailed);
    EXPECT_EQ(ReadFile(ZipFile()), "old");
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
}

TEST_F(DownloadTest, FailsAnHttpsUrlWhoseServerSpeaksNoTls) {
  TScriptedServer server({SendBytes(ResponseWithBody(200, "x"))}, 2s);
  TRunOptions options;
  options.stallLimit = kShortStall;
  TOutcome outcome = Run("https://localhost:" + std::to_string(server.Port()) + "/p.zip", options);
  EXPECT_TRUE(outcome.reports.empty());
  EXPECT_EQ(outcome.errors, kFailed);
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
  EXPECT_EQ(outcome.errors, kFailed);
  EXPECT_EQ(ReadFile(ZipFile()), "old");
}

TEST_F(DownloadTest, LargestAnnouncedSizeStaysBelowOneHundred) {
  TScriptedServer server({CutAfter(ResponseHead(200, {"Content-Length: 2147483647"}), PatternBytes(300000))});
  TOutcome outcome = Run(server.Url("/p.zip"));
  ASSERT_FALSE(outcome.reports.empty());
  for (int report : outcome.reports) EXPECT_LE(report, 99);
  EXPECT_EQ(outcome.errors, kFailed);  // the server closed before the announced length
}

TEST_F(DownloadTest, OverflowingContentLengthIsReadUpToTheClose) {
  TScriptedServer server({HeadThenBody(ResponseHead(200, {"Content-Length: 2147483648"}), "abc")});
  TOutcome outcome = Run(server.Url("/p.zip"));
  EXPECT_EQ(outcome.reports, (std::vector<int>{0, 0, 100}));
  EXPECT_EQ(ReadFile(ZipFile()), "abc");
}

TEST_F(DownloadTest, CancelInProgressEndsSilently) {
  const std::string body = PatternBytes(1 << 20);
  TScriptedServer server({HeadThenBody(ResponseHead(200, {"Content-Length: " + std::to_string(body.size())}), body)});
  WriteFile(ZipFile(), "old");
  TRunOptions options;
  options.cancelInProgress = true;
  TOutcome outcome = Run(server.Url("/p.zip"), options);
  EXPECT_EQ(outcome.reports, (std::vector<int>{0, 3}));
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(ReadFile(ZipFile()), "old");
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

TEST_F(DownloadTest, ErrorFromTheReportOfOneHundredFails) {
  TScriptedServer server({SendBytes(ResponseWithBody(200, "new"))});
  TRunOptions options;
  options.throwAt100 = true;
  TOutcome outcome = Run(server.Url("/p.zip"), options);
  EXPECT_EQ(outcome.reports, (std::vector<int>{0, 99, 100}));
  EXPECT_EQ(outcome.errors, kFailed);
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
    EXPECT_EQ(outcome.errors.empty(), c.succeeds);
    EXPECT_FALSE(std::filesystem::exists(TempFile()));
  }
}

TEST_F(DownloadTest, PackageThatCannotBePutInPlaceFails) {
  std::filesystem::create_directories(ZipFile() / "in_the_way");
  TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))});
  TOutcome outcome = Run(server.Url("/p.zip"));
  EXPECT_EQ(outcome.reports, (std::vector<int>{0, 99}));
  EXPECT_EQ(outcome.errors, kFailed);
  EXPECT_FALSE(std::filesystem::exists(TempFile()));
}

TEST_F(DownloadTest, NoTempFileMeansNoReportAtAll) {
  TScriptedServer server({SendBytes(ResponseWithBody(200, "abc"))}, 1s);
  TCorvaFileUpdateThread::Start(
      server.Url("/p.zip"), (folder_ / "missing" / "CorvaKelZip.temp").string(), ZipFile().string(),
      [](std::uint8_t, bool&) { ADD_FAILURE() << "progress reported"; },
      [](const std::string&) { ADD_FAILURE() << "error reported"; });
  EXPECT_TRUE(PumpSynchronizeUntil([] { return RunningThreadCount() == 0; }, kTestLimit));
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace corva
