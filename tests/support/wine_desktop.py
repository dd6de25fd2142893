"""The desktop folder of a Wine prefix as the launcher finds it: the "Desktop" value under
HKCU's Explorer "Shell Folders" key. Wine links that folder to $HOME; desktop_folder makes
it a real folder inside the prefix, so shortcuts written by tests and the demo stay there.
"""
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"


def desktop_win_path(wine):
    code, out, err = wine.run("reg", ["query", SHELL_FOLDERS, "/v", "Desktop"])
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if code == 0 and len(parts) == 3 and parts[0] == "Desktop" and parts[1].startswith("REG_"):
            return parts[2]
    raise RuntimeError(f"no Desktop shell folder in the registry: {out} {err}")


def desktop_folder(wine):
    win_path = desktop_win_path(wine)
    if win_path[:3].upper() != "C:\\":
        raise RuntimeError(f"the desktop {win_path} is not on drive C:")
    desktop = wine.drive_c.joinpath(*[part for part in win_path[3:].split("\\") if part])
    if desktop.is_symlink():
        desktop.unlink()
    desktop.mkdir(parents=True, exist_ok=True)
    return desktop
