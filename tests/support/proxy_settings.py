"""The proxy settings of a Wine prefix, written as Internet Options writes them (the plain
values and the DefaultConnectionSettings record WinHTTP reads), and cleared again."""
import corva_wine

MACHINE_SETTINGS = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"
PROXY_POLICY = "HKLM\\Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"


def use_proxy(wine, server, bypass="", settings=corva_wine.INTERNET_SETTINGS):
    """The manual proxy: "host:port" or "scheme=host:port;..."."""
    wine.reg_add(settings, "ProxyEnable", "REG_DWORD", 1)
    wine.reg_add(settings, "ProxyServer", "REG_SZ", server)
    wine.reg_add(settings, "ProxyOverride", "REG_SZ", bypass)
    wine.reg_add(settings + "\\Connections", "DefaultConnectionSettings", "REG_BINARY",
                 corva_wine.connection_settings(corva_wine.DIRECT | corva_wine.MANUAL_PROXY, server, bypass))


def use_pac(wine, pac_url):
    """"Use automatic configuration script"."""
    wine.reg_add(corva_wine.INTERNET_SETTINGS, "AutoConfigURL", "REG_SZ", pac_url)
    wine.reg_add(corva_wine.INTERNET_SETTINGS + "\\Connections", "DefaultConnectionSettings", "REG_BINARY",
                 corva_wine.connection_settings(corva_wine.DIRECT | corva_wine.PAC_SCRIPT, pac_url=pac_url))


def clear(wine):
    """The user's and the machine's settings gone, the prefix's default record back."""
    for key in (corva_wine.INTERNET_SETTINGS, MACHINE_SETTINGS):
        for name in ("ProxyEnable", "ProxyServer", "ProxyOverride", "AutoConfigURL"):
            wine.reg_delete(key, name)
        wine.reg_delete(key + "\\Connections", "DefaultConnectionSettings")
    wine.reg_delete(PROXY_POLICY, "ProxySettingsPerUser")
    wine.reset_connection_settings()
