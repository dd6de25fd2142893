#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets, so that a short run starts from real
archives and responses instead of having to discover their structure.

usage: fuzz_seeds.py <target name> <corpus folder>
"""
import io
import sys
import zipfile
import zlib
from pathlib import Path


def zip_seeds():
    program = b"MZ" + bytes(range(256)) * 8
    for name, method, options in [
        ("stored", zipfile.ZIP_STORED, {}),
        ("deflated", zipfile.ZIP_DEFLATED, {}),
        ("zip64", zipfile.ZIP_DEFLATED, {"force_zip64": True}),
    ]:
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", compression=method) as archive:
            archive.comment = b"package comment"
            archive.writestr("Trevalion_1.0.0.1/client.exe", program)
            archive.writestr("readme.txt", b"hello")
            archive.writestr("folder/", b"")
            with archive.open("big.EXE", "w", **options) as entry:
                entry.write(program)
            archive.writestr("名字.exe", b"x" * 100)  # a UTF-8 name
        yield name, buffer.getvalue()


def http_seeds():
    yield "length", b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: a=b; Path=/\r\n\r\nhello"
    yield "chunked", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
    yield "redirect", b"HTTP/1.1 302 Found\r\nLocation: /next?x=1\r\nContent-Length: 0\r\n\r\n"
    yield "range", (b'HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 900-999/1000\r\nETag: "v1"\r\n'
                    b"Content-Length: 100\r\n\r\n")
    yield "continue", b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nSet-Cookie2: c=d\r\n\r\n"
    yield "proxy-logon", (b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM Qw==, "
                          b"Basic realm=\"a, \\\"b\", Negotiate\r\nProxy-Connection: close\r\nContent-Length: 0\r\n\r\n")


def config_seeds():
    block = '{"UpdateUrl":"http://h/p.zip","ServerUrl":"trevalion://srv:9068","shortcutsName":"企业浏览器"}'
    block = block.encode("gbk")
    image = bytearray(b"MZ" + bytes(510))
    image[84:92] = (512).to_bytes(4, "little") * 2
    yield "launcher", bytes(image) + block
    yield "block", block
    yield "comments", b'/* site */ {"UpdateUrl": "u", // why\n "n": [1, {"a": null}], "UpdateUrl": "v"}'


def partial_record_seeds():
    digest = b"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    yield "record", b"CorvaPartial 1\nurl http://h/p.zip\nsize 104857600\nsha256 " + digest + b'\nvalidator "v1"\n'
    yield "date", (b"CorvaPartial 1\nurl https://h/a/b.zip\nsize 3\nsha256 " + digest +
                   b"\nvalidator Wed, 21 Oct 2015 07:28:00 GMT\n")


def control_value(value):
    return (abs(value) | (1 << 63 if value < 0 else 0)).to_bytes(8, "little")


def program_patch(triples, diff, extra):
    """A patch in the launcher's format: header, then the control, diff and extra zlib streams."""
    control = zlib.compress(b"".join(control_value(v) for triple in triples for v in triple), 9)
    diff = zlib.compress(diff, 9)
    new_size = sum(add + copy for add, copy, _ in triples)
    header = b"CRVPATCH" + (1).to_bytes(4, "little") + bytes(4)
    header += b"".join(v.to_bytes(8, "little") for v in (new_size, len(control), len(diff)))
    return header + control + diff + zlib.compress(extra, 9)


def patch_seeds():
    old = bytes(range(256)) * 4
    edit = program_patch([(400, 50, 200), (300, 0, -900), (100, 10, 0)], bytes(700) + b"\x01" * 100,
                         b"inserted bytes " * 4)
    for name, data in [("edit", edit), ("copy-only", program_patch([(0, 5, 0)], b"", b"hello"))]:
        yield name, len(old).to_bytes(2, "little") + old + data


def main():
    target, corpus = sys.argv[1], Path(sys.argv[2])
    corpus.mkdir(parents=True, exist_ok=True)
    seeds = {"zip_reader_fuzz": zip_seeds, "http_response_fuzz": http_seeds, "http_client_fuzz": http_seeds,
             "config_block_fuzz": config_seeds, "partial_download_fuzz": partial_record_seeds,
             "patch_decoder_fuzz": patch_seeds}.get(target)
    if seeds is None:
        return
    for name, data in seeds():
        (corpus / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
