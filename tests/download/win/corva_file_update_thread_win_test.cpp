// Windows-only sides of the download: the temporary file is shared with nobody, a
// temporary file held open by another program fails the download, and a
// download with a cancel through Winsock and the synchronous call's message window.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "download/corva_file_update_thread.h"
#include "platform/file_system.h"
#include "platform/win/handles.h"
#include "support/scripted_server.h"
#include "support/temp_folder.h"
#include "support/transfer_failure.h"

namespace corva {
namespace {

using namespace std::chrono_literals;

class DownloadWinTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return (folder_ / name).string(); }
  TInstallFiles Files() const { return InstallFilesIn(temp_.Dir()); }

  test::TTempFolder temp_{"corva-download-win"};
  const std::filesystem::path& folder_ = temp_.Root();
};

TEST_F(DownloadWinTest, TempFileIsSharedWithNobody) {
  const auto stream = fs::Native().CreateForWriting(Path("CorvaKelZip.temp"));
  ASSERT_TRUE(stream);
  win::UniqueHandle second(::CreateFileA(Path("CorvaKelZip.temp").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST_F(DownloadWinTest, TempFileHeldByAnotherProgramFailsTheDownload) {
  win::UniqueHandle held(::CreateFileA(Path("CorvaKelZip.temp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(held.valid());
  test::TScriptedServer server({test::SendBytes(test::ResponseWithBody(200, "abc"))}, 1s);
  int progressReports = 0;
  int errorReports = 0;
  std::optional<TFailureKind> kind;
  std::uint32_t systemCode = 0;
  TUpdateWork work;
  work.check.url = server.Url("/p.zip");
  work.files = Files();
  work.onProgress = [&](std::uint8_t, bool&) { ++progressReports; };
  work.onError = [&](const TFailure& failure) {
    ++errorReports;
    kind = failure.Kind();
    systemCode = failure.SystemCode();
  };
  TCorvaFileUpdateThread::Start(std::move(work));
  EXPECT_TRUE(PumpSynchronizeUntil([] { return RunningThreadCount() == 0; }, 20s));
  EXPECT_EQ(progressReports, 0);
  EXPECT_EQ(errorReports, 1);
  EXPECT_EQ(kind, TFailureKind::kFile);
  EXPECT_EQ(systemCode, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadWinTest, DownloadsAndCancelsThroughWinsock) {
  const std::string body = test::PatternBytes(200000);
  test::TScriptedServer server({
      test::SendBytes(test::ResponseWithBody(200, body)),
      test::SendBytes(test::ResponseWithBody(200, body)),
  });
  for (bool cancelAtFirstBlock : {false, true}) {
    SCOPED_TRACE(cancelAtFirstBlock ? "cancelled" : "complete");
    std::vector<int> reports;
    TUpdateWork work;
    work.check.url = server.Url("/p.zip");
    work.files = Files();
    work.onProgress = [&](std::uint8_t percent, bool& cancel) {
      reports.push_back(percent);
      cancel = cancelAtFirstBlock && percent > 0;
    };
    work.onError = [](const TFailure& failure) { ADD_FAILURE() << "error reported: " << failure.what(); };
    TCorvaFileUpdateThread::Start(std::move(work));
    EXPECT_TRUE(PumpSynchronizeUntil([] { return RunningThreadCount() == 0; }, 20s));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), 0);
    EXPECT_EQ(reports.back() == 100, !cancelAtFirstBlock);
    EXPECT_FALSE(fs::Native().FileExists(Path("CorvaKelZip.temp")));
    EXPECT_EQ(std::filesystem::exists(folder_ / "CorvaKelZip.Zip"), !cancelAtFirstBlock);
    std::filesystem::remove(folder_ / "CorvaKelZip.Zip");
  }
}

}  // namespace
}  // namespace corva
