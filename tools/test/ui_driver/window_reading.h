#pragma once

// Reading another process's windows: texts as UTF-8 and as the raw ANSI bytes, rectangles
// in the parent's client coordinates, and the launcher's window and message boxes.

#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>

namespace ui_driver {

// The launcher's window: class TFrmMain, or else a top-level window titled with the
// launcher's title that is not a dialog box. nullptr when there is none.
HWND FindLauncherWindow();

// A visible dialog box (#32770) owned by `launcher` or belonging to its process.
HWND FindMessageBox(HWND launcher);

// {caption, text, buttons: [{id, name, label, enabled, default}], labels (the texts of
//  other static parts), icon, owner_is_launcher, launcher_enabled}; texts UTF-8 with *_hex holding the ANSI bytes.
nlohmann::json DescribeMessageBox(HWND box, HWND launcher);

// The launcher window: title, class, style flags, client size, window and screen
// rectangles, dpi, the background's colour beside the button-face colour, and `parts`
// (Image1, progressBar1, Label1, btnCancel: rect in client coordinates, state, texts) in
// `z_order`; status, progress, progress_range and cancel_enabled repeated at the top; `now`
// in seconds since 1970.
nlohmann::json DescribeLauncher(HWND launcher);

// The button of `box` named by an id ("1"), a name ("OK", "Abort", ...) or its label.
HWND FindBoxButton(HWND box, const std::string& which);

// Fills a credential prompt owned by the launcher (a box with a user name field, a
// password field and a box to keep them): `user` into the first field that is not a
// password, `password` into the password field, the check box ticked when `remember`.
// False when the box has no password field.
bool FillCredentialBox(HWND box, const std::wstring& user, const std::wstring& password, bool remember);
// The part of the launcher of the given kind ("btnCancel", ...), or nullptr.
HWND FindPart(HWND launcher, const std::string& name);

}  // namespace ui_driver
