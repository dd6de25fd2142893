"""Machine policy as a Group Policy client (or an admin's reg add) writes it for the
launcher: values under HKLM\\SOFTWARE\\Policies\\CorvaSoft\\Trevalion in the 64-bit view,
REG_SZ for text, REG_DWORD for numbers.
"""
import xml.etree.ElementTree as ElementTree

import corva_wine

KEY = r"HKLM\SOFTWARE\Policies\CorvaSoft\Trevalion"
VIEW = ("/reg:64",)
ADMX = corva_wine.REPO / "policy" / "CorvaTrevalion.admx"
ADML = {language: corva_wine.REPO / "policy" / language / "CorvaTrevalion.adml" for language in ("en-US", "zh-CN")}
NAMESPACE = {"p": "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"}


def set_policy(wine, values):
    """Replaces the key's values with {name: str (REG_SZ) or int (REG_DWORD) or (type, data)}."""
    clear_policy(wine)
    for name, value in values.items():
        type_, data = value if isinstance(value, tuple) else ("REG_DWORD" if isinstance(value, int) else "REG_SZ",
                                                                value)
        wine.reg_add(KEY, name, type_, data, view=VIEW)


def clear_policy(wine):
    wine.reg_delete(KEY, view=VIEW)


def admx_policies():
    """[(policy name, key, value name, "text" or "decimal" or "enabled-value")] of the ADMX."""
    root = ElementTree.parse(ADMX).getroot()
    found = []
    for policy in root.iterfind("p:policies/p:policy", NAMESPACE):
        key = policy.get("key")
        if policy.get("valueName"):
            found.append((policy.get("name"), key, policy.get("valueName"), "enabled-value"))
        for element in policy.iterfind("p:elements/*", NAMESPACE):
            found.append((policy.get("name"), element.get("key", key), element.get("valueName"),
                          element.tag.split("}")[1]))
    return found
