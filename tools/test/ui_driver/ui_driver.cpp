// ui_driver: looks at and acts on the running launcher for the end-to-end tests.
//
//   ui_driver state [--wait S] [--until KEY=VALUE | --until KEY>=NUMBER]...
//   ui_driver click-cancel [--wait S]        waits until Cancel can be clicked, clicks it
//   ui_driver close [--wait S]               the close box (WM_SYSCOMMAND SC_CLOSE)
//   ui_driver message-box [--wait S]         a box owned by the launcher or its process
//   ui_driver click-message-box BUTTON [--wait S]   BUTTON: id, name (OK, Abort...) or label
//   ui_driver wait-gone [--wait S]           until the launcher's window is gone
//   ui_driver fill-credentials USER PASSWORD remember|forget [--wait S]
//                                            types into a credential prompt of the launcher
//   ui_driver hold-desktop                   uses the desktop until standard input ends
//
// Each command prints one JSON object (texts UTF-8; *_hex the ANSI bytes) and exits 0, or
// prints {"error": ...} and exits 1 when what it waits for does not come within S seconds
// (default 0: one look); first it says on stderr that it started. Like a person, it clicks only what is enabled and visible.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_reading.h"

namespace {

using nlohmann::json;

constexpr DWORD kPollIntervalMs = 40;

struct Options {
  std::string command;
  std::vector<std::string> operands;
  double waitSeconds = 0;
  std::vector<std::string> until;
};

std::string Utf8(const wchar_t* wide) {
  const int count = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(count > 0 ? count - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, result.data(), count, nullptr, nullptr);
  return result;
}

std::vector<std::string> Arguments() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 1; i < count; ++i) result.push_back(Utf8(arguments[i]));
  ::LocalFree(arguments);
  return result;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--wait" && hasValue) {
      options.waitSeconds = std::stod(arguments[++i]);
    } else if (argument == "--until" && hasValue) {
      options.until.push_back(arguments[++i]);
    } else if (options.command.empty()) {
      options.command = argument;
    } else {
      options.operands.push_back(argument);
    }
  }
  if (options.command.empty()) return std::nullopt;
  return options;
}

void Print(const json& value) {
  const std::string text = value.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int Fail(const std::string& why, json detail = json::object()) {
  detail["error"] = why;
  Print(detail);
  return 1;
}

// Polls `look` until it gives a value or the wait is over; looks at least once.
template <typename T>
std::optional<T> WaitFor(double seconds, const std::function<std::optional<T>()>& look) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  for (;;) {
    if (std::optional<T> value = look()) return value;
    if (::GetTickCount64() >= deadline) return std::nullopt;
    ::Sleep(kPollIntervalMs);
  }
}

std::string ScalarText(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// KEY=VALUE compares the top-level field's text; KEY>=NUMBER compares a number.
bool Holds(const json& state, const std::string& condition) {
  const std::size_t atLeast = condition.find(">=");
  if (atLeast != std::string::npos) {
    const json& value = state.value(condition.substr(0, atLeast), json());
    return value.is_number() && value.get<double>() >= std::stod(condition.substr(atLeast + 2));
  }
  const std::size_t equals = condition.find('=');
  if (equals == std::string::npos) return false;
  const auto field = state.find(condition.substr(0, equals));
  return field != state.end() && ScalarText(*field) == condition.substr(equals + 1);
}

int State(const Options& options) {
  json last;
  const auto state = WaitFor<json>(options.waitSeconds, [&]() -> std::optional<json> {
    const HWND launcher = ui_driver::FindLauncherWindow();
    if (!launcher) return std::nullopt;
    last = ui_driver::DescribeLauncher(launcher);
    for (const std::string& condition : options.until)
      if (!Holds(last, condition)) return std::nullopt;
    return last;
  });
  if (!state) return Fail(last.is_null() ? "no launcher window" : "condition not met", {{"last", last}});
  Print(*state);
  return 0;
}

// The launcher's part `name` once it and the window can take a click.
std::optional<HWND> ClickablePart(const std::string& name) {
  const HWND launcher = ui_driver::FindLauncherWindow();
  if (!launcher || !::IsWindowEnabled(launcher)) return std::nullopt;
  const HWND part = ui_driver::FindPart(launcher, name);
  if (!part || !::IsWindowEnabled(part) || !::IsWindowVisible(part)) return std::nullopt;
  return part;
}

int ClickCancel(const Options& options) {
  const auto button = WaitFor<HWND>(options.waitSeconds, [] { return ClickablePart("btnCancel"); });
  if (!button) return Fail("Cancel cannot be clicked");
  ::PostMessageA(*button, BM_CLICK, 0, 0);
  Print({{"clicked", "btnCancel"}});
  return 0;
}

int Close(const Options& options) {
  const auto launcher = WaitFor<HWND>(options.waitSeconds, []() -> std::optional<HWND> {
    const HWND window = ui_driver::FindLauncherWindow();
    if (!window || !::IsWindowEnabled(window)) return std::nullopt;
    return window;
  });
  if (!launcher) return Fail("no launcher window that takes input");
  ::PostMessageA(*launcher, WM_SYSCOMMAND, SC_CLOSE, 0);
  Print({{"closed", true}});
  return 0;
}

std::optional<std::pair<HWND, HWND>> LauncherAndBox() {
  // No launcher window: a box of a start-up error, which has no owner.
  const HWND launcher = ui_driver::FindLauncherWindow();
  const HWND box = ui_driver::FindMessageBox(launcher);
  if (!box) return std::nullopt;
  return std::make_pair(launcher, box);
}

int DescribeBox(const Options& options) {
  const auto found = WaitFor<std::pair<HWND, HWND>>(options.waitSeconds, LauncherAndBox);
  if (!found) return Fail("no message box");
  Print(ui_driver::DescribeMessageBox(found->second, found->first));
  return 0;
}

int ClickMessageBox(const Options& options) {
  if (options.operands.size() != 1) return Fail("usage: click-message-box BUTTON");
  const std::string& which = options.operands[0];
  const auto button = WaitFor<HWND>(options.waitSeconds, [&]() -> std::optional<HWND> {
    const auto found = LauncherAndBox();
    if (!found) return std::nullopt;
    const HWND child = ui_driver::FindBoxButton(found->second, which);
    if (!child || !::IsWindowEnabled(child)) return std::nullopt;
    return child;
  });
  if (!button) return Fail("no message box with button " + which);
  const int id = ::GetDlgCtrlID(*button);
  ::PostMessageA(*button, BM_CLICK, 0, 0);
  Print({{"pressed", id}});
  return 0;
}

int FillCredentials(const Options& options) {
  if (options.operands.size() != 3) return Fail("usage: fill-credentials USER PASSWORD remember|forget");
  const auto found = WaitFor<std::pair<HWND, HWND>>(options.waitSeconds, LauncherAndBox);
  if (!found) return Fail("no credential prompt");
  const auto wide = [](const std::string& text) {
    std::wstring out(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), static_cast<int>(out.size()));
    out.resize(out.size() - 1);
    return out;
  };
  if (!ui_driver::FillCredentialBox(found->second, wide(options.operands[0]), wide(options.operands[1]),
                                    options.operands[2] == "remember"))
    return Fail("the box has no password field");
  Print({{"filled", true}});
  return 0;
}

int WaitGone(const Options& options) {
  const auto gone = WaitFor<bool>(options.waitSeconds, []() -> std::optional<bool> {
    if (ui_driver::FindLauncherWindow()) return std::nullopt;
    return true;
  });
  if (!gone) return Fail("the launcher window is still there");
  Print({{"gone", true}});
  return 0;
}

// Wine closes a desktop a second after its last user leaves, and the next program to need it
// starts its explorer again. The harness keeps one user on it for the prefix's life: a
// message-only window, which no look for the launcher's windows finds.
int HoldDesktop() {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window) return Fail("no window on the desktop");
  Print({{"holding", true}});
  char byte = 0;
  DWORD read = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read > 0) {
  }
  ::DestroyWindow(window);
  return 0;
}

}  // namespace

int main() {
  // On stderr, so that a run that ends without its answer tells whether it came this far: a
  // program Wine ends while it starts (its X display gone, the session shutting down) does not.
  std::fputs("ui_driver: started\n", stderr);
  std::fflush(stderr);
  // Physical pixels, whatever the screen's setting: the launcher is DPI-aware as well.
  ::SetProcessDPIAware();
  const std::optional<Options> options = ParseOptions(Arguments());
  if (!options) return Fail("usage: ui_driver COMMAND [--wait S] ...");
  try {
    if (options->command == "state") return State(*options);
    if (options->command == "click-cancel") return ClickCancel(*options);
    if (options->command == "close") return Close(*options);
    if (options->command == "message-box") return DescribeBox(*options);
    if (options->command == "click-message-box" || options->command == "press") return ClickMessageBox(*options);
    if (options->command == "wait-gone") return WaitGone(*options);
    if (options->command == "fill-credentials") return FillCredentials(*options);
    if (options->command == "hold-desktop") return HoldDesktop();
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  return Fail("unknown command " + options->command);
}
