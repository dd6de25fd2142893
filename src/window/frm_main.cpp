// TFrmMain: the window, its parts and the update flow over the worker's reports.
//
// States and what moves between them (Cancel is the answer of a progress report):
//
//   Waiting to start     --timer, URL, folder taken--> Checking (worker started)
//   Waiting to start     --folder taken, policy holds updates back, client installed in a
//                          folder whose memo may stand--> launch, Closing (nothing asked)
//   Waiting to start     --timer, URL, folder held---> Waiting for the folder (status "waiting",
//                                                      Cancel enabled)
//   Waiting to start     --timer, no URL-------------> box "no update URL", Closing
//   Waiting for the folder --folder taken-------------> Checking (Cancel disabled)
//   Waiting for the folder --Cancel click, then tick--> Closing: no box, no error page
//   Waiting for the folder --10 minutes---------------> as an error report
//   Checking, Downloading  --proxy asks for a logon--> credential prompt, back where it was
//                                                      (Closing: nothing is asked)
//   Checking             --decision: start installed-> log current or left out, launch, Closing
//   Checking, Downloading  --decision: accepted client after a failure--> log the failure, launch,
//                                                      Closing: no box, no error page
//   Checking             --decision: fetch-----------> Downloading (the target's digest kept
//                                                      for the installation)
//   Checking, Downloading  --report 0----------------> status "begin", Cancel enabled
//   Checking, Downloading  --report 1..99------------> status "downloading", Cancel := false
//   Checking, Downloading  --Cancel click------------> Cancel requested (button disabled)
//   Cancel requested     --report 0..99--------------> Cancel := true, Closing: no box, no error
//                                                      page, nothing installed
//   Downloading, Cancel requested --report 100-------> Installing, launch if it succeeded, Closing
//   not Closing          --error report--------------> box "download failed", error page, Closing
//   not Closing          --close box-----------------> Closing
//   Closing              --any report----------------> nothing but Cancel := true
//
// A cancel request stands until the download ends: a report of 0 (a new transfer, or less
// than one percent so far, or a body of unknown size) hands it over like any report below
// 100 instead of withdrawing it. The report of 100 that arrives before the hand-over still
// installs. Closing only asks the message loop to quit; reports the worker makes before the
// loop has ended must not install, show boxes or open pages any more.

#include "window/frm_main.h"

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <exception>

#include "download/corva_file_update_thread.h"
#include "download/update_check.h"
#include "install/install_recovery.h"
#include "install/installation.h"
#include "platform/ansi_text.h"
#include "platform/ascii.h"
#include "platform/config/machine_policy.h"
#include "platform/failure_log.h"
#include "platform/file_digest.h"
#include "platform/win/ansi.h"
#include "platform/win/credential_prompt.h"
#include "platform/win/system_error.h"
#include "platform/win/system_proxy_win.h"
#include "platform/win/user_release_memory.h"
#include "window/resource_ids.h"
#include "window/client_launch.h"
#include "window/error_page.h"
#include "window/install_location.h"
#include "window/texts.h"

namespace corva {
namespace {

constexpr char kWindowClassName[] = "TFrmMain";
constexpr char kFontFace[] = "MS Sans Serif";

// The layout is drawn for 96 pixels per inch and scaled to the screen's setting.
constexpr int kDesignDpi = 96;
constexpr int kClientWidth = 469;
constexpr int kClientHeight = 79;
constexpr int kFontHeight = 11;  // 8 points
constexpr int kIconSize = 48;

constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerInterval = 500;
// Posted at creation: the first turn of the message loop, the window shown, asks the proxy
// question ahead.
constexpr UINT kAskProxyMessage = WM_APP + 1;
// While another launcher installs into the folder: look again every second, for as long
// as a slow download and its installation may take, then give up as a failed download.
constexpr UINT_PTR kFolderTimerId = 2;
constexpr UINT kFolderTimerInterval = 1000;
constexpr auto kFolderWaitLimit = std::chrono::minutes(10);

// Part identifiers; none is IDOK or IDCANCEL, so Enter and Esc never press btnCancel.
enum PartId : int { kProgressBarId = 100, kCancelButtonId, kImageId, kLabelId };

enum Anchor : unsigned { kAnchorLeft = 1, kAnchorTop = 2, kAnchorRight = 4 };

struct PartLayout {
  int left, top, width, height;
  unsigned anchors;
};

constexpr PartLayout kImage1Layout{16, 16, 48, 48, kAnchorLeft | kAnchorTop};
constexpr PartLayout kProgressBar1Layout{82, 18, 371, 17, kAnchorLeft | kAnchorTop | kAnchorRight};
constexpr PartLayout kLabel1Layout{84, 48, 285, 13, kAnchorLeft | kAnchorTop | kAnchorRight};
constexpr PartLayout kBtnCancelLayout{378, 42, 75, 25, kAnchorTop | kAnchorRight};

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kWindowExStyle = WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;

int Scale(int value, int dpi) { return ::MulDiv(value, dpi, kDesignDpi); }

int ScreenDpi() {
  const win::UniqueScreenDc screen(::GetDC(nullptr));
  const int dpi = screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
  return dpi > 0 ? dpi : kDesignDpi;
}

// A right-anchored part keeps its scaled distance to the right edge of the client area,
// so rounding never moves it off the edge.
RECT PlacePart(const PartLayout& layout, int dpi, int clientWidth) {
  const int rightMargin = Scale(kClientWidth - layout.left - layout.width, dpi);
  int left = Scale(layout.left, dpi);
  int width = Scale(layout.width, dpi);
  if (layout.anchors & kAnchorRight) {
    if (layout.anchors & kAnchorLeft)
      width = clientWidth - rightMargin - left;
    else
      left = clientWidth - rightMargin - width;
  }
  const int top = Scale(layout.top, dpi);
  return RECT{left, top, left + width, top + Scale(layout.height, dpi)};
}

HWND CreatePart(HWND parent, const char* className, const char* text, DWORD style, int id, const RECT& rect) {
  const HWND part =
      ::CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, rect.left, rect.top, rect.right - rect.left,
                        rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                        ::GetModuleHandleA(nullptr), nullptr);
  if (part == nullptr) throw win::SystemError(std::string("CreateWindowEx ") + className, ::GetLastError());
  return part;
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC windowProc) {
  WNDCLASSEXA windowClass{};
  if (::GetClassInfoExA(instance, kWindowClassName, &windowClass)) return;
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = ::LoadIconA(instance, MAKEINTRESOURCEA(IDI_MAINICON));
  windowClass.hCursor = ::LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = kWindowClassName;
  if (!::RegisterClassExA(&windowClass)) throw win::SystemError("RegisterClassEx TFrmMain", ::GetLastError());
}

// A fixed dialog frame: the system menu offers only Move and Close.
void TrimSystemMenu(HWND window) {
  const HMENU menu = ::GetSystemMenu(window, FALSE);
  for (const UINT command : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE}) ::DeleteMenu(menu, command, MF_BYCOMMAND);
}

// The framework's default error box for an error that escapes a handler.
void ShowDefaultErrorBox(HWND owner, const char* text) {
  ::MessageBoxA(owner, text, texts::kAppTitle, MB_OK | MB_ICONERROR);
}

const char* AnswerWord(TPromptAnswer answer) {
  switch (answer) {
    case TPromptAnswer::kAbort:
      return "abort";
    case TPromptAnswer::kIgnore:
      return "ignore";
    case TPromptAnswer::kRetry:
      break;
  }
  return "retry";
}

// The installation's status text and message boxes, on this window; each box and answer
// goes into the log, in the words the user read.
class TWindowPrompt : public TInstallPrompt {
 public:
  TWindowPrompt(HWND owner, HWND statusText, TLog& log) : FOwner(owner), FStatusText(statusText), FLog(log) {}

  void SetStatusText(const std::string& text) override { ::SetWindowTextA(FStatusText, text.c_str()); }
  void ShowError(const std::string& text) override {
    FLog.Write("install-error", {{"text", AnsiToUtf8(text)}});
    ::MessageBoxA(FOwner, text.c_str(), texts::kCaptionError, MB_OK);
  }
  TPromptAnswer AskAbortRetryIgnore(const std::string& text) override {
    const TPromptAnswer answer = Ask(text);
    FLog.Write("install-prompt", {{"text", AnsiToUtf8(text)}, {"answer", AnswerWord(answer)}});
    return answer;
  }

 private:
  TPromptAnswer Ask(const std::string& text) {
    switch (::MessageBoxA(FOwner, text.c_str(), texts::kCaptionError, MB_ABORTRETRYIGNORE | MB_DEFBUTTON1)) {
      case IDABORT:
        return TPromptAnswer::kAbort;
      case IDIGNORE:
        return TPromptAnswer::kIgnore;
      default:
        return TPromptAnswer::kRetry;
    }
  }

  HWND FOwner;
  HWND FStatusText;
  TLog& FLog;
};

const char* RecoveredProgramWord(TRecoveryReport::TProgram program) {
  switch (program) {
    case TRecoveryReport::TProgram::kOldPutBack:
      return "old-put-back";
    case TRecoveryReport::TProgram::kNewPutInPlace:
      return "new-put-in-place";
    case TRecoveryReport::TProgram::kBrokenReplaced:
      return "broken-replaced-by-old";
    case TRecoveryReport::TProgram::kUntouched:
      break;
  }
  return "untouched";
}

const char* CheckWord(TCheckMode mode) {
  switch (mode) {
    case TCheckMode::kSignedRelease:
      return "signed-release";
    case TCheckMode::kPinnedProgram:
      return "pinned-program";
    case TCheckMode::kNone:
      break;
  }
  return "none";
}

// Which rule judged the install folder, and what it lets the start take on trust.
TLogEvent ProgramTrustEvent(const TProgramTrust& trust) {
  TLogEvent event("program-trust");
  event.Add("rule", TrustRuleWord(trust.rule))
      .Add("memo", trust.memoAllowed ? "allowed" : "no")
      .Add("hold", trust.holdOpen ? "until-started" : "no");
  return event;
}

std::string RouteText(const http::TProxyRoute& route) {
  return route ? "proxy:" + route->host + ":" + LogNumber(route->port) : "direct";
}

// A URL as the log names it: never its query.
std::string LoggedUrl(const std::string& url) {
  const auto parsed = http::ParseUrl(url);
  return parsed ? LogUrl(*parsed) : "unreadable";
}

}  // namespace

TFrmMain::TFrmMain(TSettings settings, TLog& log) : FSettings(std::move(settings)), FLog(log) {
  const HINSTANCE instance = ::GetModuleHandleA(nullptr);
  RegisterWindowClass(instance, &TFrmMain::WindowProc);

  const int dpi = ScreenDpi();
  RECT frame{0, 0, Scale(kClientWidth, dpi), Scale(kClientHeight, dpi)};
  ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  FHandle.reset(::CreateWindowExA(kWindowExStyle, kWindowClassName, texts::kAppTitle, kWindowStyle, left, top, width,
                                  height, nullptr, nullptr, instance, this));
  if (!FHandle) throw win::SystemError("CreateWindowEx TFrmMain", ::GetLastError());
  TrimSystemMenu(Handle());
  CreateParts();
}

TFrmMain::~TFrmMain() {
  // The window and its parts go first: they still use the font and the icon.
  FHandle.reset();
}

void TFrmMain::CreateParts() {
  const int dpi = ScreenDpi();
  RECT client{};
  ::GetClientRect(Handle(), &client);
  const int clientWidth = client.right;

  FFont.reset(::CreateFontA(-Scale(kFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            kFontFace));
  FIcon.reset(static_cast<HICON>(::LoadImageA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_MAINICON), IMAGE_ICON,
                                              kIconSize, kIconSize, LR_DEFAULTCOLOR)));

  // Creation order is the tab order: progressBar1 (0), btnCancel (1); the pictures and the
  // label take no focus.
  progressBar1 =
      CreatePart(Handle(), PROGRESS_CLASSA, "", 0, kProgressBarId, PlacePart(kProgressBar1Layout, dpi, clientWidth));
  ::SendMessageA(progressBar1, PBM_SETRANGE32, 0, 100);
  ::SendMessageA(progressBar1, PBM_SETPOS, 0, 0);
  btnCancel = CreatePart(Handle(), "BUTTON", texts::kCancelCaption, WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON,
                         kCancelButtonId, PlacePart(kBtnCancelLayout, dpi, clientWidth));
  // Centred at its own size: the box grows with the screen's setting, the picture does not.
  Image1 = CreatePart(Handle(), "STATIC", "", SS_ICON | SS_CENTERIMAGE, kImageId,
                      PlacePart(kImage1Layout, dpi, clientWidth));
  ::SendMessageA(Image1, STM_SETICON, reinterpret_cast<WPARAM>(FIcon.get()), 0);
  Label1 = CreatePart(Handle(), "STATIC", "", SS_LEFTNOWORDWRAP, kLabelId, PlacePart(kLabel1Layout, dpi, clientWidth));

  for (const HWND part : {progressBar1, btnCancel, Label1})
    ::SendMessageA(part, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.get()), FALSE);
}

HWND TFrmMain::FindRunning() { return ::FindWindowA(kWindowClassName, texts::kAppTitle); }

void TFrmMain::Show() {
  ::ShowWindow(Handle(), SW_SHOWNORMAL);
  ::UpdateWindow(Handle());
}

void TFrmMain::Close() {
  FClosing = true;
  ::PostQuitMessage(0);
}

LRESULT CALLBACK TFrmMain::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TFrmMain*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->Handle() != hwnd) return ::DefWindowProcA(hwnd, message, wParam, lParam);
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (const std::exception& error) {
    ShowDefaultErrorBox(hwnd, error.what());
    return 0;
  }
}

LRESULT TFrmMain::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kTimerId) tmr1Timer();
      if (wParam == kFolderTimerId) tmrFolderTimer();
      return 0;
    case kAskProxyMessage:
      AskProxyAhead();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCancelButtonId && HIWORD(wParam) == BN_CLICKED) btnCancelClick();
      return 0;
    case WM_CLOSE:
      Close();
      return 0;
    default:
      return ::DefWindowProcA(Handle(), message, wParam, lParam);
  }
}

void TFrmMain::FormCreate() {
  // The half second counts from the window's creation: the install folder and the proxy
  // question are made ready meanwhile, the question once the window is shown.
  tmr1 = ::SetTimer(Handle(), kTimerId, kTimerInterval, nullptr);
  ::PostMessageA(Handle(), kAskProxyMessage, 0, 0);
  PrepareInstallPaths();
}

void TFrmMain::AskProxyAhead() {
  // Automatic proxy configuration may take a while (WPAD, a PAC script); the worker takes
  // its answer for the update URL.
  FProxyResolver = http::SystemProxyRoutesAskedAhead(FSettings.GetConfigValue(setting::kUpdateUrl));
}

void TFrmMain::PrepareInstallPaths() {
  // A value another tool wrote that names no scope: the drive, where the client always lived.
  const InstallScope scope =
      ParseInstallScope(FSettings.GetConfigValue(setting::kInstallScope)).value_or(InstallScope::kDrive);
  FFiles = InstallFilesIn(PrepareInstallFolder(scope));
  FLog.Write("install-folder",
             {{"path", AnsiToUtf8(FFiles.FInstallDir)}, {"scope", scope == InstallScope::kUser ? "user" : "drive"}});
  TakeInstallFolder();
}

bool TFrmMain::TakeInstallFolder() {
  bool busy = false;
  FFolderLock = fs::Native().HoldExclusively(FFiles.LockFile(), busy);
  if (busy) return false;
  // Held, or a folder this user cannot write (another user's, used as it is): the run goes
  // on, and the recovery comes before anything else touches the folder.
  FFolderTaken = true;
  const TRecoveryReport recovery = RecoverInterruptedRun(fs::Native(), FFiles);
  TLogEvent event("recovery");
  if (recovery.folderIsLink)
    event.Add("folder", "link-left-alone");
  else
    event.Add("program", RecoveredProgramWord(recovery.program)).Add("removed", recovery.filesRemoved);
  FLog.Write(event);
  return true;
}

void TFrmMain::tmr1Timer() {
  ::KillTimer(Handle(), tmr1);
  tmr1 = 0;
  FUpdateUrl.clear();
  if (!GetUpdateUrl(FUpdateUrl)) {
    // The entry opens the error page before any window when there is no URL; the window
    // keeps its own answer so that it never starts a download without one.
    ShowMessage(texts::kMsgNoUpdateUrl, texts::kCaptionInfo, MB_OK);
    Close();
    return;
  }
  if (FFolderTaken) {
    StartUpdate();
    return;
  }
  // Another launcher, of this machine's other sessions, installs into the folder: wait
  // for it (it may install this very release), with Cancel.
  FLog.Write("folder-wait", {{"lock", AnsiToUtf8(FFiles.LockFile())}});
  SetStatusText(texts::kStatusWaitingForInstallation);
  SetCancelEnabled(true);
  FFolderWaitEnd = std::chrono::steady_clock::now() + kFolderWaitLimit;
  tmrFolder = ::SetTimer(Handle(), kFolderTimerId, kFolderTimerInterval, nullptr);
}

void TFrmMain::tmrFolderTimer() {
  if (!FCancelRequested && !TakeInstallFolder() && std::chrono::steady_clock::now() < FFolderWaitEnd) return;
  ::KillTimer(Handle(), tmrFolder);
  tmrFolder = 0;
  if (FCancelRequested) {
    Close();
  } else if (FFolderTaken) {
    SetCancelEnabled(false);
    StartUpdate();
  } else {
    // Waited as long as an installation may take.
    DownloadError(TFailure(TFailureKind::kFile, "the install folder stayed held by another launcher"));
  }
}

void TFrmMain::StartUpdate() {
  FProgramTrust = JudgeInstallFolder(FFiles);
  // Machine policy holds updates back: an installed client starts as it is, unasked, only
  // where an earlier run's word may stand for it. Elsewhere the update runs as without the
  // policy, so that the program is hashed held before it starts.
  if (UpdatesHeldBack(FSettings) && FProgramTrust.memoAllowed && ClientInstalled(fs::Native(), FFiles)) {
    FLog.Write(ProgramTrustEvent(FProgramTrust));
    FLog.Write("decision", {{"result", "held-back"}, {"policy", setting::kUpdatesEnabled}});
    StartClient();
    Close();
    return;
  }
  FCancelRequested = false;
  TUpdateWork work;
  work.check = UpdateCheckOf(FSettings);
  work.files = FFiles;
  work.memory = std::make_unique<win::TUserReleaseMemory>();
  work.rolloutBucket = AssignedRolloutBucket(FSettings);
  work.onProgress = [this](std::uint8_t Percent, bool& Cancel) { DownloadProgress(Percent, Cancel); };
  work.onError = [this](const TFailure& Failure) { DownloadError(Failure); };
  work.onDecision = [this](const TDecision& Decision, std::unique_ptr<fs::HeldFile> Program) {
    UpdateDecided(Decision, std::move(Program));
  };
  work.onDelta = [this](const TDeltaOutcome& Outcome) { DeltaEnded(Outcome); };
  work.onExchange = [this](const http::THttpExchange& exchange) { LogExchange(exchange); };
  work.onProxyPrompt = [this](const http::TProxyAddress& proxy, bool refused) { return PromptForProxy(proxy, refused); };
  work.programTrust = FProgramTrust;
  if (FProxyResolver) work.resolveProxy = std::move(FProxyResolver);
  FLog.Write("update", {{"url", LogOrigin(FUpdateUrl)}, {"check", CheckWord(work.check.mode)}});
  FLog.Write(ProgramTrustEvent(FProgramTrust));
  TCorvaFileUpdateThread::Start(std::move(work));
}

std::optional<http::TTypedCredential> TFrmMain::PromptForProxy(const http::TProxyAddress& proxy, bool refused) {
  if (FClosing) return std::nullopt;  // a window that closes asks nothing more
  const std::string hostAndPort = proxy.host + ":" + LogNumber(proxy.port);
  std::string message = texts::kFmtProxyLogon;
  message.replace(message.find("%s"), 2, hostAndPort);
  FLog.Write("proxy-prompt", {{"proxy", hostAndPort}, {"refused-before", refused ? "yes" : "no"}});
  std::optional<http::TTypedCredential> typed =
      win::PromptForCredential(Handle(), win::Utf8ToWide(http::ProxyCredentialTarget(proxy)),
                               {win::AnsiToWide(texts::kCaptionProxyLogon), win::AnsiToWide(message)}, refused);
  FLog.Write("proxy-prompt", {{"proxy", hostAndPort}, {"result", typed ? "typed" : "cancelled"}});
  return typed;
}

void TFrmMain::LogExchange(const http::THttpExchange& exchange) {
  FLastHost = exchange.url.host;
  TLogEvent request("request");
  request.Add("url", LogUrl(exchange.url)).Add("route", RouteText(exchange.route));
  // Through a proxy: how the request logged on to it.
  if (exchange.route)
    request.Add("proxy-auth", exchange.proxyAuth ? LowerAscii(http::SchemeName(*exchange.proxyAuth)) : "none");
  request.Add("status", exchange.status != 0 ? LogNumber(exchange.status) : "none")
      .Add("bytes", exchange.bodyBytes)
      .Add("ms", static_cast<long long>(exchange.duration.count()));
  FLog.Write(request);
}

void TFrmMain::btnCancelClick() {
  SetCancelEnabled(false);
  FCancelRequested = true;
}

void TFrmMain::DownloadProgress(std::uint8_t Percent, bool& Cancel) {
  if (FClosing) {
    Cancel = true;
    return;
  }
  ::SendMessageA(progressBar1, PBM_SETPOS, Percent, 0);
  if (Percent == 100) {
    FLog.Write("download", {{"result", "complete"}});
    std::unique_ptr<fs::HeldFile> program;
    if (InstallPackage(program)) {
      if (FRememberOnceInstalled) {
        win::TUserReleaseMemory memory;
        WriteReleaseState(memory, *FRememberOnceInstalled);
      }
      StartClient(std::move(program));
    }
    Close();
    return;
  }
  if (FCancelRequested) {
    Cancel = true;
    Close();
    return;
  }
  // A continued download's first report is its kept share, not 0: Cancel comes with any.
  SetCancelEnabled(true);
  SetStatusText(Percent == 0 ? texts::kStatusDownloadBegin : texts::kStatusDownloading);
}

void TFrmMain::UpdateDecided(const TDecision& Decision, std::unique_ptr<fs::HeldFile> Program) {
  if (FClosing) return;
  switch (Decision.reason) {
    case TDecisionReason::kCurrent:
      FLog.Write("decision", {{"result", "up-to-date"}});
      break;
    case TDecisionReason::kLeftOut:
      FLog.Write("decision", {{"result", "left-out-of-rollout"}});
      break;
    case TDecisionReason::kNewRelease: {
      // The package comes last, after the patch when there is one.
      TLogEvent event("decision");
      event.Add("result", "new-release")
          .Add("release", "signature-verified")
          .Add("package", LoggedUrl(Decision.targets.back().url));
      if (Decision.targets.front().kind == TTarget::TKind::kPatch) {
        event.Add("patch", LoggedUrl(Decision.targets.front().url));
        FRebuiltSha256 = Decision.targets.front().rebuiltSha256;
      }
      FLog.Write(event);
      break;
    }
    case TDecisionReason::kAcceptedAfterFailure:
      LogFailure(*Decision.failure);
      // A cancel the worker had not yet heard of still ends the launcher.
      if (FCancelRequested) {
        Close();
        return;
      }
      FLog.Write("decision", {{"result", "accepted-after-failure"}});
      break;
    case TDecisionReason::kPackage:
    case TDecisionReason::kFailed:
      break;
  }
  if (Decision.action == TAction::kStartInstalled) {
    StartClient(std::move(Program));
    Close();
    return;
  }
  // The package's digest, checked again by the installation.
  FPackageSha256 = Decision.targets.back().sha256;
  if (Decision.rememberWithoutTargets) FRememberOnceInstalled = Decision.remember;
}

void TFrmMain::DeltaEnded(const TDeltaOutcome& Outcome) {
  if (Outcome.failure) {
    FLog.Write("delta", {{"failure", FailureWord(Outcome.failure->Kind())}, {"patch", LoggedUrl(Outcome.patchUrl)}});
    // As the worker remembered it: this release's patch, the one of its program, is not
    // tried again, also once the package has put that program in place.
    if (FRememberOnceInstalled)
      FRememberOnceInstalled->failedDeltaProgramSha256 = FRememberOnceInstalled->acceptedProgramSha256;
    return;
  }
  FLog.Write("delta", {{"result", "applied"}, {"patch", LoggedUrl(Outcome.patchUrl)}});
  FRebuiltProgram = Outcome.rebuiltProgram;
}

void TFrmMain::StartClient(std::unique_ptr<fs::HeldFile> program) {
  const TClientLaunch launch = LaunchBrowser(FFiles.FTargetExe, FSettings, std::move(program));
  if (!launch.programFound) {
    FLog.Write("client", {{"started", "no"}, {"reason", "no-program"}});
    return;
  }
  if (launch.shortcut.empty())
    FLog.Write("shortcut", {{"written", "no"}});
  else
    FLog.Write("shortcut", {{"path", AnsiToUtf8(launch.shortcut)}});
  const std::string path = AnsiToUtf8(FFiles.FTargetExe);
  if (launch.started)
    FLog.Write("client", {{"started", "yes"}, {"path", path}});
  else
    FLog.Write("client", {{"started", "no"}, {"path", path}, {"code", LogNumber(launch.systemCode)}});
}

void TFrmMain::LogFailure(const TFailure& Failure) {
  const std::string systemText = Failure.SystemCode() != 0 ? win::SystemErrorText(Failure.SystemCode()) : "";
  FLog.Write(FailureEvent(Failure, FLastHost, AnsiToUtf8(systemText), AnsiToUtf8(Failure.what())));
}

void TFrmMain::DownloadError(const TFailure& Failure) {
  LogFailure(Failure);
  if (FClosing) return;
  ShowMessage(texts::kMsgDownloadFailed, texts::kCaptionInfo, MB_OK);
  OpenErrorPage(FSettings);
  Close();
}

bool TFrmMain::GetUpdateUrl(std::string& Url) {
  Url = FSettings.GetConfigValue(setting::kUpdateUrl);
  return !Url.empty();
}

bool TFrmMain::InstallPackage(std::unique_ptr<fs::HeldFile>& held) {
  SetStatusText(texts::kStatusInstallBegin);
  SetCancelEnabled(false);
  FLog.Write("install", {{"step", "begin"}});
  TWindowPrompt prompt(Handle(), Label1, FLog);
  TInstallation installation(FFiles, FPackageSha256, texts::kInstallTexts, prompt);
  if (FProgramTrust.holdOpen) installation.HashProgramAsWritten();
  const bool installed =
      FRebuiltProgram.empty() ? installation.ExtractAndReplace() : installation.ReplaceWithRebuilt(FRebuiltProgram);
  FLog.Write("install", {{"step", "end"}, {"result", installed ? "completed" : "not-completed"}});
  if (!installed || !FProgramTrust.holdOpen) return installed;
  // Others may change this folder: what starts is the program as it was written, held
  // from its hash until the client's process has started.
  THeldDigest hashed = HoldAndHash(FFiles.FTargetExe);
  const std::string& written = FRebuiltProgram.empty() ? installation.ProgramSha256() : FRebuiltSha256;
  if (installation.ProgramReplaced() && (hashed.sha256.empty() || hashed.sha256 != written)) {
    DownloadError(TFailure(TFailureKind::kFile, "the installed program changed before it started: " +
                                                    FFiles.FTargetExe));
    return false;
  }
  held = std::move(hashed.file);
  return true;
}

void TFrmMain::SetStatusText(const std::string& text) { ::SetWindowTextA(Label1, text.c_str()); }

void TFrmMain::SetCancelEnabled(bool enabled) { ::EnableWindow(btnCancel, enabled ? TRUE : FALSE); }

int TFrmMain::ShowMessage(const std::string& text, const std::string& caption, UINT buttons) {
  return ::MessageBoxA(Handle(), text.c_str(), caption.c_str(), buttons);
}

}  // namespace corva
