"""Packages as the tests serve them: ZIP archives built in memory, in the entries' order,
and the faults a test puts into one."""
import io
import zipfile

# A fixed time stamp: the same entries make the same bytes in every run.
ENTRY_TIME = (2025, 1, 1, 12, 0, 0)


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: [(name, bytes or text)] or [(name, data, unix mode)]."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as package:
        for name, data, *mode in entries:
            info = zipfile.ZipInfo(name, ENTRY_TIME)
            info.compress_type = compression
            if mode:
                info.create_system = 3
                info.external_attr = mode[0] << 16
            package.writestr(info, data)
    return buffer.getvalue()


def make_package(program, folder="Trevalion_1.2.3.4", readme=None, compression=zipfile.ZIP_DEFLATED):
    """A package as a site publishes it: the program under the client's own name in a
    folder, and beside it a readme, which is no program, when one is given."""
    entries = [(f"{folder}/TrevalionClient.exe", program)]
    if readme is not None:
        entries.append((f"{folder}/readme.txt", readme))
    return zip_bytes(entries, compression)


def with_bad_crc(package):
    """The package with the CRC of its first entry changed in both headers."""
    data = bytearray(package)
    for signature, crc_at in ((b"PK\x03\x04", 14), (b"PK\x01\x02", 16)):
        data[data.find(signature) + crc_at] ^= 0xFF
    return bytes(data)
