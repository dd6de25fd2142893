// The window's answers to the worker's reports below 100 and to Cancel, on a real window.
// The report of 100 runs the installation and is exercised end to end instead.

#include "window/frm_main.h"

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "window/texts.h"

namespace corva {
namespace {

struct Click {};
using Step = std::variant<Click, std::uint8_t>;

struct ReportCase {
  const char* name;
  std::vector<Step> steps;
  bool lastCancel;     // the answer to the last report
  const char* status;  // Label1 afterwards
  bool cancelEnabled;  // btnCancel afterwards
  bool closed;         // the window asked the message loop to quit
};

std::string TextOf(HWND window) {
  char text[256] = {};
  ::GetWindowTextA(window, text, sizeof text);
  return text;
}

// Label1: the text static, not the icon.
HWND FindLabel(HWND window) {
  for (HWND part = ::FindWindowExA(window, nullptr, "Static", nullptr); part;
       part = ::FindWindowExA(window, part, "Static", nullptr)) {
    if ((::GetWindowLongA(part, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) return part;
  }
  return nullptr;
}

// Takes the quit request Close posts, so the next case starts clean.
bool TakeQuitRequest() {
  MSG message;
  return ::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
}

TEST(FrmMain, CancelStandsUntilHandedOverWithAnyReportBelow100) {
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  using texts::kStatusDownloadBegin;
  using texts::kStatusDownloading;
  const std::vector<ReportCase> cases = {
      {"begin_enables_cancel", {std::uint8_t{0}}, false, kStatusDownloadBegin, true, false},
      {"progress_without_request", {std::uint8_t{0}, std::uint8_t{5}}, false, kStatusDownloading, true, false},
      {"continued_download_enables_cancel", {std::uint8_t{60}}, false, kStatusDownloading, true, false},
      {"unknown_size_keeps_reporting_0",
       {std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}},
       false,
       kStatusDownloadBegin,
       true,
       false},
      {"request_handed_over_by_0",
       {std::uint8_t{0}, Click{}, std::uint8_t{0}},
       true,
       kStatusDownloadBegin,
       false,
       true},
      {"request_handed_over_by_37",
       {std::uint8_t{0}, std::uint8_t{12}, Click{}, std::uint8_t{37}},
       true,
       kStatusDownloading,
       false,
       true},
      {"reports_after_closing_only_cancel",
       {std::uint8_t{0}, Click{}, std::uint8_t{0}, std::uint8_t{50}},
       true,
       kStatusDownloadBegin,
       false,
       true},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLog log;
    TFrmMain window{TSettings(), log};
    const HWND label = FindLabel(window.Handle());
    const HWND button = ::FindWindowExA(window.Handle(), nullptr, "Button", nullptr);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(button, nullptr);
    bool cancel = false;
    for (const Step& step : c.steps) {
      if (std::holds_alternative<Click>(step)) {
        window.btnCancelClick();
        continue;
      }
      cancel = false;
      window.DownloadProgress(std::get<std::uint8_t>(step), cancel);
    }
    EXPECT_EQ(cancel, c.lastCancel);
    EXPECT_EQ(TextOf(label), c.status);
    EXPECT_EQ(::IsWindowEnabled(button) != FALSE, c.cancelEnabled);
    EXPECT_EQ(TakeQuitRequest(), c.closed);
  }
}

}  // namespace
}  // namespace corva
