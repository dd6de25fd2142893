/*
 * Reads the windows of another process through Win32 calls, turns what they show into JSON, and
 * finds the buttons and parts a driver acts on. FindLauncherWindow supplies the handle that
 * FindMessageBox, DescribeLauncher and FindPart work from, and the box found goes on to
 * DescribeMessageBox, FindBoxButton or FillCredentialBox. PartName tells the launcher's children
 * apart by window class and style, so describing and finding agree on the names. Nothing is kept
 * between calls: each one reads the live windows, and a later call may see a different state.
 */
#include "window_reading.h"

#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "window/texts.h"

namespace ui_driver {
namespace {

using nlohmann::json;

std::string Utf8(const std::wstring& wide) {
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered here.
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // The first call only measures. As the length is passed explicitly, the count includes no
  // terminator and the result needs no trimming.
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(count), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, result.data(), count, nullptr, nullptr);
  return result;
}

std::wstring WideText(HWND window) {
  // One extra character leaves room for the terminator, and the resize to the count really copied
  // drops it again. It also trims the buffer when the reported length was larger than the text.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string AnsiText(HWND window) {
  // The length in characters bounds the ANSI length in bytes only loosely: be generous.
  std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(window)) * 2 + 2, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  // The bytes must be unsigned: a signed 0xE9 would be widened to a negative int and print as
  // "ffffffe9" instead of "e9".
  for (const unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// A text as UTF-8 under `key` and its ANSI bytes under `key`_hex.
void PutText(json& out, const std::string& key, HWND window) {
  out[key] = Utf8(WideText(window));
  out[key + "_hex"] = Hex(AnsiText(window));
}

std::string ClassName(HWND window) {
  char name[256] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

LONG Style(HWND window) { return ::GetWindowLongA(window, GWL_STYLE); }

// Left, top, width, height in the parent's client coordinates.
json ChildRect(HWND child) {
  // The RECT is mapped as two POINTs, from screen to parent coordinates. With the parent's client
  // origin at (100, 200), a child at screen (110, 220) to (210, 240) gives [10, 20, 100, 20].
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return json::array({rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top});
}

// Seconds since 1970, on the clock the tests' servers use as well.
double UnixTime() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  // FILETIME holds the count in two 32-bit halves. Ticks of 116444736010000000 are 10000000 past
  // the 1970 offset, which gives 1.0 second.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr ULONGLONG kEpochTicks = 116444736000000000ULL;  // 1601 to 1970 in 100 ns
  return static_cast<double>(ticks - kEpochTicks) / 1e7;
}

json Rgb(COLORREF color) { return json::array({GetRValue(color), GetGValue(color), GetBValue(color)}); }

json ScreenPixel(int x, int y) {
  const HDC screen = ::GetDC(nullptr);
  const COLORREF color = ::GetPixel(screen, x, y);
  ::ReleaseDC(nullptr, screen);
  // GetPixel fails for a point outside the visible screen. Without the null, CLR_INVALID would
  // pass through Rgb as plain white, [255, 255, 255].
  return color == CLR_INVALID ? json(nullptr) : Rgb(color);
}

// The static type is a number in the low style bits, not a set of flags, so it has to be masked
// and compared as a whole.
bool IsIconStatic(HWND window) { return ClassName(window) == "Static" && (Style(window) & SS_TYPEMASK) == SS_ICON; }

// The launcher's parts, told apart by their kind.
std::string PartName(HWND child) {
  // The names serve both as keys under "parts" and as the argument of FindPart. Any button counts
  // as btnCancel, and a child of an unknown class goes by its class name.
  const std::string className = ClassName(child);
  if (className == PROGRESS_CLASSA) return "progressBar1";
  if (className == "Button") return "btnCancel";
  if (className == "Static") return IsIconStatic(child) ? "Image1" : "Label1";
  return className;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  // GW_CHILD starts at the top of the Z order and GW_HWNDNEXT moves down, so the list runs from
  // top to bottom; DescribeLauncher relies on this for "z_order". Only direct children are
  // included.
  for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  return children;
}

json DescribePart(HWND part) {
  const LONG style = Style(part);
  // "visible" is the part's own style bit, so it stays true while the launcher itself is hidden;
  // IsWindowVisible would also take the parents into account.
  json out{{"class", ClassName(part)},
           {"rect", ChildRect(part)},
           {"style", static_cast<unsigned long>(style)},
           {"visible", (style & WS_VISIBLE) != 0},
           {"enabled", ::IsWindowEnabled(part) != FALSE},
           {"tabstop", (style & WS_TABSTOP) != 0},
           {"id", ::GetDlgCtrlID(part)}};
  const std::string name = PartName(part);
  if (name == "progressBar1") {
    // No structure pointer across processes: the limits come back one at a time.
    out["position"] = ::SendMessageA(part, PBM_GETPOS, 0, 0);
    // TRUE asks for the low limit and FALSE for the high one, so the array reads [low, high].
    out["range"] =
        json::array({::SendMessageA(part, PBM_GETRANGE, TRUE, 0), ::SendMessageA(part, PBM_GETRANGE, FALSE, 0)});
    out["smooth"] = (style & PBS_SMOOTH) != 0;
    out["vertical"] = (style & PBS_VERTICAL) != 0;
  } else if (name == "Image1") {
    // Icons and fonts of another process cannot be measured from here; screenshots show them.
    out["has_icon"] = ::SendMessageA(part, STM_GETICON, 0, 0) != 0;
  } else {
    PutText(out, "text", part);
    if (name == "btnCancel") out["default"] = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  }
  return out;
}

// Carries the search through EnumWindows by way of its LPARAM; `found` stays null unless
// FindBoxProc accepts a window.
struct BoxSearch {
  HWND launcher;
  DWORD launcherProcess;
  HWND found;
};

BOOL CALLBACK FindBoxProc(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<BoxSearch*>(lParam);
  // Returning TRUE continues the enumeration and FALSE ends it, so the first visible dialog that
  // passes the test below wins.
  if (!::IsWindowVisible(window) || ClassName(window) != "#32770") return TRUE;
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  // Without a launcher window (a start-up error) any box will do: the test started only one program.
  const bool ours = search->launcher == nullptr || ::GetWindow(window, GW_OWNER) == search->launcher ||
                    process == search->launcherProcess;
  if (!ours) return TRUE;
  search->found = window;
  return FALSE;
}

// Standard names of message-box buttons, as tests call them.
struct ButtonName {
  int id;
  const char* name;
};
constexpr ButtonName kButtonNames[] = {{IDOK, "OK"},       {IDCANCEL, "Cancel"}, {IDABORT, "Abort"},
                                       {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}, {IDYES, "Yes"},
                                       {IDNO, "No"}};

// An id without a standard name comes back as its decimal text, so an id of 100 is called "100".
std::string NameOfId(int id) {
  for (const ButtonName& entry : kButtonNames)
    if (entry.id == id) return entry.name;
  return std::to_string(id);
}

// "&Retry" and the Chinese "Retry(&R)" both read without their accelerator marks.
std::string WithoutAccelerator(std::string label) {
  // Everything from "(&" onwards is cut before the remaining ampersands are dropped; otherwise
  // "Retry(&R)" would end up as "Retry(R)".
  const std::size_t open = label.find("(&");
  if (open != std::string::npos) label.erase(open);
  std::string plain;
  for (const char c : label)
    if (c != '&') plain += c;
  return plain;
}

}  // namespace

HWND FindLauncherWindow() {
  if (const HWND byClass = ::FindWindowA("TFrmMain", nullptr)) return byClass;
  for (HWND window = ::FindWindowExA(nullptr, nullptr, nullptr, corva::texts::kAppTitle); window;
       window = ::FindWindowExA(nullptr, window, nullptr, corva::texts::kAppTitle)) {
    // A dialog box can carry the same title as the launcher, so dialogs are passed over and the
    // search resumes behind them.
    if (ClassName(window) != "#32770") return window;
  }
  return nullptr;
}

HWND FindMessageBox(HWND launcher) {
  // With a null launcher the process id stays 0, and FindBoxProc then accepts any visible dialog.
  BoxSearch search{launcher, 0, nullptr};
  ::GetWindowThreadProcessId(launcher, &search.launcherProcess);
  ::EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

json DescribeMessageBox(HWND box, HWND launcher) {
  json out;
  PutText(out, "caption", box);
  // Set in advance so that these keys exist even when the box has no matching child.
  out["text"] = "";
  out["text_hex"] = "";
  out["buttons"] = json::array();
  out["labels"] = json::array();  // the other texts of a dialog box (a prompt's message, ...)
  out["icon"] = false;
  for (const HWND child : Children(box)) {
    if (!::IsWindowVisible(child)) continue;
    const std::string className = ClassName(child);
    if (className == "Button") {
      json button{{"id", ::GetDlgCtrlID(child)},
                  {"name", NameOfId(::GetDlgCtrlID(child))},
                  {"enabled", ::IsWindowEnabled(child) != FALSE},
                  {"default", (Style(child) & BS_TYPEMASK) == BS_DEFPUSHBUTTON}};
      PutText(button, "label", child);
      out["buttons"].push_back(button);
    } else if (IsIconStatic(child)) {
      // Once an icon has been seen the flag stays true, whatever later icon controls report.
      out["icon"] = out["icon"].get<bool>() || ::SendMessageA(child, STM_GETICON, 0, 0) != 0;
    } else if (className == "Static" && ::GetDlgCtrlID(child) == 0xFFFF) {
      // The static with id 0xFFFF is taken as the message itself; statics with other ids are
      // collected as labels below.
      PutText(out, "text", child);
    } else if (className == "Static") {
      json label;
      PutText(label, "text", child);
      out["labels"].push_back(label["text"]);
    }
  }
  out["owner_is_launcher"] = ::GetWindow(box, GW_OWNER) == launcher;
  // A modal box normally disables its owner while it is open, which this field lets a test check.
  out["launcher_enabled"] = ::IsWindowEnabled(launcher) != FALSE;
  out["window"] = reinterpret_cast<std::uintptr_t>(box);  // tells apart boxes of the same text
  return out;
}

json DescribeLauncher(HWND launcher) {
  json out;
  out["now"] = UnixTime();
  PutText(out, "title", launcher);
  out["class"] = ClassName(launcher);
  DWORD process = 0;
  ::GetWindowThreadProcessId(launcher, &process);
  out["pid"] = process;

  const LONG style = Style(launcher);
  const LONG exStyle = ::GetWindowLongA(launcher, GWL_EXSTYLE);
  out["style"] = static_cast<unsigned long>(style);
  out["exstyle"] = static_cast<unsigned long>(exStyle);
  // WS_CAPTION consists of two bits, one of them WS_BORDER. Testing for non-zero would report a
  // caption on a window that merely has a border.
  out["caption"] = (style & WS_CAPTION) == WS_CAPTION;
  out["sysmenu"] = (style & WS_SYSMENU) != 0;
  out["minimizebox"] = (style & WS_MINIMIZEBOX) != 0;
  out["maximizebox"] = (style & WS_MAXIMIZEBOX) != 0;
  out["sizable"] = (style & WS_THICKFRAME) != 0;
  out["dialog_frame"] = (exStyle & WS_EX_DLGMODALFRAME) != 0;
  out["visible"] = ::IsWindowVisible(launcher) != FALSE;
  out["enabled"] = ::IsWindowEnabled(launcher) != FALSE;

  RECT client{};
  ::GetClientRect(launcher, &client);
  // A client rectangle starts at (0, 0), so right and bottom are its width and height.
  out["client"] = json::array({client.right, client.bottom});
  RECT frame{};
  ::GetWindowRect(launcher, &frame);
  out["window"] = json::array({frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top});
  // Also the base for the background sample below: with an origin of (100, 200) and a client
  // height of 300, the pixel read is (104, 496).
  POINT clientOrigin{0, 0};
  ::ClientToScreen(launcher, &clientOrigin);
  out["client_origin"] = json::array({clientOrigin.x, clientOrigin.y});
  out["screen"] = json::array({::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)});
  const HDC screen = ::GetDC(nullptr);
  // Together with the pixel coordinates above, this relies on main having called
  // SetProcessDPIAware first; otherwise Windows may report scaled values to this process.
  out["dpi"] = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  // The class brush of another process cannot be read; its paint can. A point of the
  // client area that no part covers, beside the system's button-face colour.
  out["background_rgb"] = ScreenPixel(clientOrigin.x + 4, clientOrigin.y + client.bottom - 4);
  out["btnface_rgb"] = Rgb(::GetSysColor(COLOR_BTNFACE));

  out["parts"] = json::object();
  out["z_order"] = json::array();
  for (const HWND child : Children(launcher)) {
    const std::string name = PartName(child);
    // Parts are keyed by name, so of two children with the same name the later one stays here,
    // while "z_order" lists both.
    out["parts"][name] = DescribePart(child);
    out["z_order"].push_back(name);
  }
  // The figures tests look at most, at the top.
  const json& parts = out["parts"];
  if (parts.contains("Label1")) {
    // A missing part leaves its top-level fields out altogether, and an --until condition on such
    // a field then counts as not met. Adding keys to `out` does not invalidate `parts`, since the
    // default json object is a std::map.
    out["status"] = parts["Label1"]["text"];
    out["status_hex"] = parts["Label1"]["text_hex"];
  }
  if (parts.contains("progressBar1")) {
    out["progress"] = parts["progressBar1"]["position"];
    out["progress_range"] = parts["progressBar1"]["range"];
  }
  if (parts.contains("btnCancel")) out["cancel_enabled"] = parts["btnCancel"]["enabled"];
  return out;
}

HWND FindBoxButton(HWND box, const std::string& which) {
  for (const HWND child : Children(box)) {
    if (ClassName(child) != "Button" || !::IsWindowVisible(child)) continue;
    const int id = ::GetDlgCtrlID(child);
    // Any of the three forms matches: the OK button answers to "1", to "OK" and to its visible
    // label, which may be localised. Disabled buttons are returned too, so the caller has to check
    // for that.
    if (which == std::to_string(id) || which == NameOfId(id) || which == WithoutAccelerator(Utf8(WideText(child))))
      return child;
  }
  return nullptr;
}

namespace {

BOOL CALLBACK CollectDescendant(HWND window, LPARAM lParam) {
  reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(window);
  return TRUE;
}

}  // namespace

bool FillCredentialBox(HWND box, const std::wstring& user, const std::wstring& password, bool remember) {
  // EnumChildWindows descends through all levels, unlike Children, which matters for fields nested
  // inside other controls.
  std::vector<HWND> descendants;
  ::EnumChildWindows(box, CollectDescendant, reinterpret_cast<LPARAM>(&descendants));
  // The user name field may be a combo box around an edit field: each level gets the text.
  std::vector<HWND> userField;
  HWND passwordField = nullptr;
  HWND checkBox = nullptr;
  for (const HWND child : descendants) {
    if (!::IsWindowVisible(child)) continue;
    const std::string className = ClassName(child);
    if (className == "Edit" && (Style(child) & ES_PASSWORD) != 0) {
      if (!passwordField) passwordField = child;
    } else if (className == "Edit" || className == "ComboBox" || className == "ComboBoxEx32") {
      userField.push_back(child);
    } else if (className == "Button" && (Style(child) & BS_TYPEMASK) == BS_AUTOCHECKBOX && !checkBox) {
      checkBox = child;
    }
  }
  // Checked before anything is written, so a box without a password field is left untouched.
  if (!passwordField) return false;
  // The system copies WM_SETTEXT strings across processes, so a pointer into this process works
  // here. SendMessage waits for each control, so the fields are filled on return; no button is
  // pressed, which remains a separate step.
  for (const HWND level : userField) ::SendMessageW(level, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(user.c_str()));
  ::SendMessageW(passwordField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(password.c_str()));
  if (checkBox) ::SendMessageW(checkBox, BM_SETCHECK, remember ? BST_CHECKED : BST_UNCHECKED, 0);
  return true;
}

HWND FindPart(HWND launcher, const std::string& name) {
  for (const HWND child : Children(launcher))
    if (PartName(child) == name) return child;
  return nullptr;
}

}  // namespace ui_driver
