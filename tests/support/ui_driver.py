"""UiDriver: the end-to-end tests' hands and eyes on the running launcher, through the
Windows program tools/test/ui_driver run under Wine. Every query returns the driver's JSON as
a dict (texts UTF-8; *_hex the ANSI bytes); a wait that runs out raises UiTimeout."""
import json

import corva_wine


class UiTimeout(AssertionError):
    pass


class UiDriverEnded(RuntimeError):
    """Wine ended the driver while it started, before its main() ran: exit code 1, nothing
    printed. That was a heap over the page of Wine's shared user data, which the harness
    now keeps free (corva_wine.WINE), so this says that something else ended it."""


class UiDriver:
    def __init__(self, wine_env):
        self.wine = wine_env

    def _call(self, *args, wait=0.0):
        command = [*map(str, args), "--wait", f"{wait:g}"]
        code, out, err = self.wine.run(corva_wine.tool_exe("ui_driver"), command, timeout=wait + 60)
        lines = [line for line in out.splitlines() if line.startswith("{")]
        if not lines and "ui_driver: started" not in err:
            raise UiDriverEnded(f"ui_driver {' '.join(command)} ended before its main() ran ({code}): {err}")
        if not lines:
            raise RuntimeError(f"ui_driver {' '.join(command)} printed nothing ({code}): {err}")
        answer = json.loads(lines[-1])
        if code != 0:
            raise UiTimeout(f"ui_driver {' '.join(command)}: {answer}")
        return answer

    def state(self, wait=0.0, **until):
        """The window's state; with until, waits for fields to hold: status="开始下载",
        cancel_enabled=True, or progress_at_least=5."""
        args = ["state"]
        for key, value in until.items():
            if key.endswith("_at_least"):
                args += ["--until", f"{key[:-len('_at_least')]}>={value}"]
            else:
                text = json.dumps(value) if not isinstance(value, str) else value
                args += ["--until", f"{key}={text}"]
        return self._call(*args, wait=wait)

    def click_cancel(self, wait=10.0):
        return self._call("click-cancel", wait=wait)

    def close(self, wait=5.0):
        return self._call("close", wait=wait)

    def wait_message_box(self, timeout=30.0):
        return self._call("message-box", wait=timeout)

    def press(self, button, wait=5.0):
        """button: "OK", "Abort", "Retry", "Ignore", a label or an id."""
        return self._call("click-message-box", button, wait=wait)

    def wait_gone(self, timeout=30.0):
        return self._call("wait-gone", wait=timeout)

    def fill_credentials(self, user, password, remember=False, wait=30.0):
        """Types into the launcher's credential prompt (then press "OK" or "Cancel")."""
        return self._call("fill-credentials", user, password, "remember" if remember else "forget", wait=wait)
