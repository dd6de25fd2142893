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


def http_client_seeds():
    """The response seeds, and GETs through a proxy with a logon and continuing a download:
    the last byte is the mode (http_client_fuzz.cpp), here the last byte of a body."""
    yield from http_seeds()

    def ending(mode):
        return b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + bytes([mode])

    ntlm = (b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
            b"Proxy-Authenticate: Basic realm=\"corp\"\r\nContent-Length: 0\r\n\r\n"
            b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM Qw==\r\nContent-Length: 0\r\n\r\n")
    basic = b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n\r\n"
    yield "proxy", b"HTTP/1.1 302 Found\r\nLocation: /b.zip\r\nContent-Length: 0\r\n\r\n" + ending(0b10)
    yield "proxy-ntlm", ntlm + ending(0b110)
    yield "proxy-basic-closed", basic + ending(0b110)
    yield "tunnel-ntlm", ntlm + b"HTTP/1.1 200 Connection established\r\n\r\n" + bytes([0b10110])
    yield "tunnel-refused", b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 1\r\n\r\n" + bytes([0b10010])
    rest = b"x" * 99 + bytes([0b1000])
    yield "continued", (b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 900-999/1000\r\nETag: \"v1\"\r\n"
                        b"Content-Length: 100\r\n\r\n" + rest)
    yield "continued-chunked", (b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 900-999/1000\r\n"
                                b"Transfer-Encoding: chunked\r\n\r\n64\r\n" + rest + b"\r\n0\r\n\r\n")
    yield "continued-whole", (b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"y" * 999 + bytes([0b1000]))
    yield "continued-through-logon", (ntlm + b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 900-999/1000\r\n"
                                      b"Content-Length: 100\r\n\r\n" + b"z" * 99 + bytes([0b1110]))


def provided(*values):
    """Strings as FuzzedDataProvider's ConsumeRandomLengthString reads them in turn."""
    return b"".join(value.replace(b"\\", b"\\\\") + b"\\\n" for value in values)


RELEASE_PACKAGE_SHA256 = b"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
RELEASE_PROGRAM_SHA256 = b"bc8b24d3c8c0309789d03858e907c72d83ee801a7988fd18e6ebc827dd4280c6"
RETIRED_KEY = (b"082ebaf23d9769dffaa41f59ea047517d8bb0ea36fb2bf1f77c90687a5e6663a"
               b"62ce02b6d0898371be54cc459fd9a449b28d713e5a0b1684900f7b4b87b557d6")


def release_seeds():
    """Files signed with the key release_fuzz.cpp verifies with (made once with Python's
    cryptography), and one whose signature is not that key's."""
    fields = b"size 3\nsha256 " + RELEASE_PACKAGE_SHA256 + b"\nprogram-sha256 " + RELEASE_PROGRAM_SHA256 + b"\n"
    format2 = (b"CorvaRelease 2\npackage https://cdn.example.com/Trevalion_2.0.zip\n" + fields +
               b"serial 7\nrollout 25\nretire " + RETIRED_KEY + b"\n")
    format1 = (b"CorvaRelease 1\npackage client-2.0.zip\nsize 183\nsha256 " + RELEASE_PACKAGE_SHA256 +
               b"\nprogram-sha256 " + RELEASE_PROGRAM_SHA256 + b"\n")
    yield "format2", format2 + (b"signature 649a7f62af0a4e1f1bfe276d9265e642a6014d91726fa2a628684b6a439c173e"
                                b"739fff463687ead2cd5063e42722b1a52caa341bfdb5ca8210cc02b9e50510d6\n")
    yield "format1", format1 + (b"signature ae0af879f54fd2bc967ef75181f09edf808d467f25e21020fef6c6dcb7fa5dc6"
                                b"12fa05e606080abf635ac89e2f0aee333723118975a4889dfa6ae479d36ae4fd\n")
    yield "unsigned", (b"CorvaRelease 2\npackage ../p/Trevalion_2.0.zip?x=1\n" + fields +
                       b"serial 18446744073709551615\nrollout 0\nsignature " + b"0" * 128 + b"\n")


def release_state_seeds():
    memo = (b"104857600 134104000000000000 305441741 281474976721471 " + RELEASE_PROGRAM_SHA256 +
            b" D:\\CorvaSoft\\Trevalion\\Trevalion.exe")
    yield "values", provided(b"42", RETIRED_KEY + b"," + RETIRED_KEY.upper(), RELEASE_PROGRAM_SHA256, memo)
    yield "memo-only", provided(b"", b"", b"", b"0 0 0 0 " + RELEASE_PACKAGE_SHA256 + b" C:\\a b\\Trevalion.exe")


def http_proxy_seeds():
    yield "pac", provided(b"proxy-a.corp:8080; DIRECT;[::1]:3128", b"http=proxy:3128;https=secure:8443",
                          b"<local>;*.corp;10.*;https://[::1]:443", b"https://h.example.com/p.zip")
    yield "manual", provided(b"DIRECT", b"proxy:3128 socks=s:1080", b"*.example.com:8080 ; intranet",
                             b"http://10.1.2.3:8080/p")


def proxy_auth_seeds():
    ntlm = b"\x02Proxy-Authenticate: NTLM"
    challenge = b"\x0aProxy-Authenticate: NTLM Qw==\r\nProxy-Authenticate: Basic realm=\"x\""
    basic = b"\x02Proxy-Authenticate: Basic realm=\"corp\"\r\nProxy-Connection: close"
    yield "ntlm-logon", provided(b"\x01", b"\x00", ntlm, challenge, b"\x04", b"\x00")
    yield "basic-typed", provided(b"\x00a b", b"\x00", basic, basic, b"\x04", b"\x01", basic, b"\x04", b"\x00")
    yield "two-proxies", provided(b"\x03c", b"\x00", basic, b"\x03", b"\x04", b"\x01", basic, basic, basic)


def package_answer_seeds():
    yield "continuation", provided(b"206Content-Range: bytes 900-999/1000\r\nContent-Length: 100\r\nETag: \"v1\"",
                                   b"900", b"1000", b"\"v1\"")
    yield "whole", provided(b"200Content-Length: 1000\r\nLast-Modified: Wed, 21 Oct 2015 07:28:00 GMT", b"900",
                            b"1000", b"Wed, 21 Oct 2015 07:28:00 GMT")
    yield "chunked", provided(b"206Content-Range: bytes 1-9223372036854775806/9223372036854775807\r\n"
                              b"Transfer-Encoding: chunked", b"1", b"9223372036854775807", b"")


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


def machine_policy_seeds():
    # The first byte picks the policy (its index modulo their count) and, with 0x80, REG_DWORD.
    yield "update-url", bytes([0]) + "https://policy.example/release\0".encode("utf-16-le")
    yield "server-url", bytes([1]) + "trevalion://srv:9068\0".encode("utf-16-le")
    yield "shortcut", bytes([3]) + "企业浏览器\0".encode("utf-16-le")
    yield "updates-off", bytes([0x80 | 4]) + (0).to_bytes(4, "little")
    yield "bucket", bytes([0x80 | 5]) + (99).to_bytes(4, "little")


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
    seeds = {"zip_reader_fuzz": zip_seeds, "http_response_fuzz": http_seeds, "http_client_fuzz": http_client_seeds,
             "config_block_fuzz": config_seeds, "partial_download_fuzz": partial_record_seeds,
             "release_fuzz": release_seeds, "release_state_fuzz": release_state_seeds,
             "http_proxy_fuzz": http_proxy_seeds, "proxy_auth_fuzz": proxy_auth_seeds,
             "package_answer_fuzz": package_answer_seeds, "machine_policy_fuzz": machine_policy_seeds,
             "patch_decoder_fuzz": patch_seeds}.get(target)
    if seeds is None:
        return
    for name, data in seeds():
        (corpus / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main()
