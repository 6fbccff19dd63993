#!/usr/bin/env python3
"""Writes the hand-made seed files of the simple fuzz targets into
fuzz/corpus/<target>/. The seeds are kept in the repository; this script
only shows where they came from and remakes them after a format change.
Crash inputs that libFuzzer found are added by hand (as crash-<what>) and
are not made here."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def drop_files():
    # First byte: how the command line names the file (0 folder, 1 folder/,
    # 2 the .sys file, 3 the upper-case name).
    mystic = ["2", "5", "38400", "Mystic BBS v1.12", "1", "Joe Caller", "joe", "100", "57",
              "1", "3"]
    write("drop_file", "telnet-lf", "\x00" + "\n".join(mystic) + "\n")
    write("drop_file", "telnet-crlf", "\x01" + "\r\n".join(mystic) + "\r\n")
    write("drop_file", "sys-path", "\x02" + "\r\n".join(mystic))
    local = ["0", "0", "0", "Synchronet", "7", "Sysop", "Sysop", "255", "-1", "1", "1"]
    write("drop_file", "local-upper-name", "\x03" + "\r\n".join(local) + "\r\n")
    write("drop_file", "short", "\x00" + "2\r\n12\r\n")
    odd = ["  2  ", "99999999999", "", "", "", "", "   ", "", "+30x", "", "-4"]
    write("drop_file", "odd-values", "\x00" + "\r\n".join(odd) + "\r\n")
    long_alias = ["2", "-7", "0", "x" * 300, "1", "r", "  " + "A" * 90 + "  ", "0",
                  "2147483648", "1", "99999999999"]
    write("drop_file", "long-lines", "\x01" + "\n".join(long_alias) + "\n")


def server_lists():
    write("server_list", "typical", """; taliver.ini: the games this BBS offers
[taliver]
Idle=30
Debug=0

[aardwolf]
Name=Aardwolf MUD
NameES=Aardwolf (ingl\x82s)
Host=aardmud.org
Port=4000
MCCP=1
GMCP=yes

[discworld]
Name=Discworld
Host=discworld.starturtle.net
Port=4242
Charset=LATIN1
TermType=ansi

[local]
Host=127.0.0.1
Port=4000
Charset=cp437
MCCP=0
GMCP=n
""")
    write("server_list", "broken-crlf",
          "[taliver]\r\nIdle=-5\r\nDebug=Y\r\n[nohost]\r\nPort=23\r\n[badport\r\nHost=x\r\n"
          "Port=70000\r\n[zero]\r\nHost=h\r\nPort=0\r\n[ spaced ]\r\n  Host =  a.b  \r\n"
          "Port=+23junk\r\n=novalue\r\nnoequals\r\n# comment\r\n[]\r\nHost=empty.section\r\n")
    many = "".join("[s%d]\nHost=h%d\nPort=%d\n" % (i, i, 1000 + i) for i in range(205))
    write("server_list", "too-many", many)
    write("server_list", "long-fields",
          "[" + "S" * 60 + "]\nName=" + "n" * 300 + "\nHost=" + "h" * 200 +
          "\nTermType=" + "t" * 80 + "\nPort=99999999999999\nPort=1\n[AARDWOLF]\nHost=a\n"
          "[aardwolf]\nHost=b\n")


def histories():
    write("history_file", "typical", "look\nsay hello\nnorth\nkill rat\nlook\n")
    write("history_file", "crlf-blank-dup", "look\r\n\r\nlook\r\nlook\r\nscore\r\n\n\nscore")
    write("history_file", "long-line", "x" * 2500 + "\nshort\n" + "y" * 1003 + "\n" +
          "z" * 1004 + "\n")
    write("history_file", "many-lines", "".join("command %d\n" % i for i in range(130)))
    write("history_file", "control-bytes", "a\x01b\x1b[31mc\xff\xfe\n\x00hidden\nend\x00tail\n"
          "tab\there\n\r\rcr\n")


def file_names():
    # First byte: the output buffer's size.
    for name, size, text in [
        ("alias", 220, "Joe Caller"),
        ("section", 140, "aardwolf"),
        ("dot-dot-slash", 220, "../etc/passwd"),
        ("dots-blanks", 220, ".hidden. "),
        ("devices", 140, "com1.txt"),
        ("device-con", 140, "CON"),
        ("specials", 220, 'a\\b/c:d*e?f"g<h>i|j%k'),
        ("high-bytes", 220, "Jos\xe9 \x82\xff\x01"),
        ("small-buffer", 5, "abcdef"),
        ("cut-escape", 7, "a/b/c"),
        ("empty", 220, ""),
        ("tiny", 1, "x"),
    ]:
        write("safe_file_name", name, bytes([size]) + text.encode("latin-1"))


if __name__ == "__main__":
    drop_files()
    server_lists()
    histories()
    file_names()
