#pragma once

// TFrmMain: the launcher's one window. It carries the whole update: install location at
// creation, the download worker 500 ms later, progress and cancel, then installation,
// shortcut and client start inside the report of 100.
//
// Its operations are spread over files by concern:
//   frm_main.cpp           window, parts, handlers, download callbacks
//   install_location.cpp   ChooseInstallDrive, PrepareInstallPaths
//   install_package.cpp    InstallPackage, ExtractAndReplace and the archive events
//   launch_browser.cpp     LaunchBrowser
// Everything runs on the UI thread.

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/win/handles.h"

namespace corva {

class TFrmMain {
 public:
  // Creates the window and its parts and runs FormCreate; the window is not shown yet.
  TFrmMain();
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;
  ~TFrmMain();

  // Shows the window centred on the screen.
  void Show();
  // Asks the message loop to quit and returns at once; the program ends once the running
  // handler has returned.
  void Close();
  HWND Handle() const { return FHandle.get(); }

  // Part handlers.
  void FormCreate();
  void tmr1Timer();
  void btnCancelClick();
  void DownloadProgress(std::uint8_t Percent, bool& Cancel);
  void DownloadError(const std::string& Msg);
  bool GetUpdateUrl(std::string& Url);

  // Install location.
  std::string ChooseInstallDrive();
  void PrepareInstallPaths();

  // Installation.
  bool InstallPackage();
  bool ExtractAndReplace();
  // Archive events; Item is the entry's stored name (decoded to ANSI).
  void ArchiveItemProgress(const std::string& ItemName, std::uint8_t Progress, bool& Abort);
  void ArchiveProgress(std::uint8_t Progress, bool& Abort);

  // Launch.
  void LaunchBrowser();

  // The status text Label1 and the button btnCancel, for the operations above.
  void SetStatusText(const std::string& text);
  void SetCancelEnabled(bool enabled);
  // A message box owned by the window and modal to it; returns the button pressed.
  int ShowMessage(const std::string& text, const std::string& caption, UINT buttons);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateParts();

  win::UniqueWindow FHandle;
  HWND Image1 = nullptr;
  HWND progressBar1 = nullptr;
  HWND Label1 = nullptr;
  HWND btnCancel = nullptr;
  UINT_PTR tmr1 = 0;
  win::UniqueGdiObject FFont;
  win::UniqueIcon FIcon;

  std::string FTempFile;
  bool FCancelRequested = false;
  std::string FUpdateUrl;
  std::string FInstallDir;
  std::string FTargetExe;
  std::string FPackageFile;
  std::string FExtractedFile;
  // Set by Close: reports that arrive before the message loop has ended change nothing.
  bool FClosing = false;
};

}  // namespace corva
