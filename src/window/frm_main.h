#pragma once

// TFrmMain: the launcher's one window. It carries the whole update: install location at
// creation, the download worker 500 ms later, progress and cancel, then the installation
// (install/installation.h) and the client launch (window/client_launch.h) inside the
// report of 100. Everything runs on the UI thread. What it decides, and every request the
// worker tells it of, goes into the log it is given.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "download/update_decision.h"
#include "install/folder_trust.h"
#include "install/install_files.h"
#include "platform/config/settings.h"
#include "platform/failure.h"
#include "platform/file_system.h"
#include "platform/http/http_client.h"
#include "platform/log_file.h"
#include "platform/win/handles.h"

namespace corva {

struct TDeltaOutcome;  // download/corva_file_update_thread.h

class TFrmMain {
 public:
  // Creates the window and its parts; nothing is shown, started or written yet.
  TFrmMain(TSettings settings, TLog& log);
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;
  ~TFrmMain();

  // The creation handler: prepares the install folder, takes it for this run (unless
  // another launcher holds it: then the timer waits for it), finishes or undoes what a run
  // that was ended from outside left there, and starts the 500 ms timer.
  void FormCreate();
  // Shows the window centred on the screen.
  void Show();
  // Asks the message loop to quit and returns at once; the program ends once the running
  // handler has returned.
  void Close();
  HWND Handle() const { return FHandle.get(); }
  // The window of a launcher that runs in this session, or null.
  static HWND FindRunning();

  // The worker's callbacks and the button's handler.
  void DownloadProgress(std::uint8_t Percent, bool& Cancel);
  void DownloadError(const TFailure& Failure);
  // `Program`: the installed program held as it was hashed, or null (TDecisionEvent).
  void UpdateDecided(const TDecision& Decision, std::unique_ptr<fs::HeldFile> Program);
  void DeltaEnded(const TDeltaOutcome& Outcome);
  void btnCancelClick();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateParts();
  // The `failure` line of the log, with the system's text for its code.
  void LogFailure(const TFailure& Failure);

  void tmr1Timer();
  void tmrFolderTimer();
  void StartUpdate();
  bool GetUpdateUrl(std::string& Url);
  void PrepareInstallPaths();
  void AskProxyAhead();
  bool TakeInstallFolder();
  // True once the package's program (or the rebuilt one) is in place, or the old one kept
  // (Ignore); `held` then holds it, hashed, where the folder asks for that.
  bool InstallPackage(std::unique_ptr<fs::HeldFile>& held);
  void StartClient(std::unique_ptr<fs::HeldFile> program = nullptr);
  void LogExchange(const http::THttpExchange& exchange);
  // Windows' credential prompt for a proxy that asks for a logon, owned by the window.
  std::optional<http::TTypedCredential> PromptForProxy(const http::TProxyAddress& proxy, bool refused);

  void SetStatusText(const std::string& text);
  void SetCancelEnabled(bool enabled);
  // A message box owned by the window and modal to it; returns the button pressed.
  int ShowMessage(const std::string& text, const std::string& caption, UINT buttons);

  TSettings FSettings;
  TLog& FLog;
  // The host of the worker's last request, named by a failure's log line.
  std::string FLastHost;
  win::UniqueWindow FHandle;
  HWND Image1 = nullptr;
  HWND progressBar1 = nullptr;
  HWND Label1 = nullptr;
  HWND btnCancel = nullptr;
  UINT_PTR tmr1 = 0;
  UINT_PTR tmrFolder = 0;
  win::UniqueGdiObject FFont;
  win::UniqueIcon FIcon;

  bool FCancelRequested = false;
  std::string FUpdateUrl;
  // The package's expected digest, as the decision named it.
  std::string FPackageSha256;
  // What this user's launcher remembers once the new client is in place, where until then
  // the installed client stays the accepted one (TDecision::rememberWithoutTargets).
  std::optional<TReleaseState> FRememberOnceInstalled;
  // The program a patch rebuilt, installed instead of the package; "" when none. The
  // digest it was checked against.
  std::string FRebuiltProgram;
  std::string FRebuiltSha256;
  // Whether the install folder lets an earlier run's word stand, or asks that the program
  // be hashed held before it starts.
  TProgramTrust FProgramTrust;
  // The proxy question for the update URL, asked at the message loop's first turn; handed
  // to the worker.
  http::TProxyResolver FProxyResolver;
  // FInstallDir, FTargetExe, FTempFile and FPackageFile, put together once at creation.
  TInstallFiles FFiles;
  // The install folder's lock, held until the process ends once it is taken (or the run
  // goes on without it when the folder refuses the file).
  std::unique_ptr<fs::HeldFile> FFolderLock;
  bool FFolderTaken = false;
  std::chrono::steady_clock::time_point FFolderWaitEnd;
  // Set by Close: reports that arrive before the message loop has ended change nothing.
  bool FClosing = false;
};

}  // namespace corva
