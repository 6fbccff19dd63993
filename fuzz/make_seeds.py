#!/usr/bin/env python3
"""Writes the hand-made seed files of the simple fuzz targets into
fuzz/corpus/<target>/. The seeds are kept in the repository; this script
only shows where they came from and remakes them after a format change.
Crash inputs that libFuzzer found are added by hand (as crash-<what>) and
are not made here."""

import os
import zlib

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
        ("punctuation", 220, 'a\\b/c:d*e?f"g<h>i|j%k'),
        ("high-bytes", 220, "Jos\xe9 \x82\xff\x01"),
        ("small-buffer", 5, "abcdef"),
        ("cut-escape", 7, "a/b/c"),
        ("empty", 220, ""),
        ("tiny", 1, "x"),
    ]:
        write("safe_file_name", name, bytes([size]) + text.encode("latin-1"))


IAC, DONT, DO, WONT, WILL, SB, GA, AYT, SE, EOR = 255, 254, 253, 252, 251, 250, 249, 246, 240, 239
ECHO, SGA, TTYPE, TEOR, NAWS, MSDP, MCCP2, GMCP = 1, 3, 24, 25, 31, 69, 86, 201
MSDP_VAR, MSDP_VAL, TABLE_OPEN, TABLE_CLOSE, ARRAY_OPEN, ARRAY_CLOSE = 1, 2, 3, 4, 5, 6


def t(*codes):
    return bytes(codes)


def sb(option, payload):
    if isinstance(payload, str):
        payload = payload.encode("latin-1")
    return t(IAC, SB, option) + payload.replace(b"\xff", b"\xff\xff") + t(IAC, SE)


def game(width, height, settings, block, page_back, page_forward, render=0):
    """The seven control bytes of the game_stream target: the screen size
    (width - 40, height - 16), the server settings (charset in bits 0-1; 4 no
    MCCP, 8 no GMCP, 16 debug log, 32 Spanish, 64 terminal type set, 128
    lines in the history), the block size (n < 128: n + 1 bytes; else
    (n - 127) * 64), the masks of blocks after which the caller pages, and
    the mask of the first eight blocks after which the screen is rendered
    (it always is at the start and at the end)."""
    return bytes([width - 40, height - 16, settings, block, page_back, page_forward, render])


def compressed(text, finish=False):
    z = zlib.compressobj(9, zlib.DEFLATED, 15)
    data = z.compress(text) + z.flush(zlib.Z_SYNC_FLUSH)
    if finish:
        data += z.flush(zlib.Z_FINISH)
    return data


def game_streams():
    banner = (b"\x1b[1;33mWelcome to \x1b[31mFuzz\x1b[0m MUD!\r\n"
              b"\x1b[36m==========================\x1b[0m\r\n"
              b"By what name do you wish to be known? ")
    login = (banner + t(IAC, GA) + t(IAC, WILL, ECHO) + b"\r\nPassword: " + t(IAC, GA) +
             t(IAC, WONT, ECHO) + b"\r\n\r\nWelcome back.\r\n<100hp 50mp 80mv> " + t(IAC, EOR))
    write("game_stream", "login", game(80, 24, 0x80, 255, 0, 0) + login)
    write("game_stream", "login-bytewise", game(80, 24, 0, 0, 0x0F, 0xF0, 0xFF) + login)

    negotiation = (t(IAC, WILL, TEOR) + t(IAC, DO, TTYPE) + sb(TTYPE, "\x01") * 5 +
                   t(IAC, DO, TTYPE) + sb(TTYPE, "\x01") + t(IAC, DO, NAWS) * 2 +
                   t(IAC, WILL, SGA) + t(IAC, DO, SGA) + t(IAC, DONT, SGA) + t(IAC, AYT) +
                   t(IAC, WILL, 200) + t(IAC, DO, 200) + t(IAC, WONT, ECHO) + t(IAC, DO, ECHO) +
                   b"a" + t(IAC, IAC) + b"b" + t(IAC, 10) + b"c\r\n" +
                   t(IAC, WILL, GMCP) + t(IAC, SB, GMCP) + b"Char.Vitals {" +
                   t(IAC, WILL, ECHO) + b"after\r\n" + t(IAC, SB, TTYPE, 1, IAC, SE) +
                   t(IAC, 241, IAC, 242, IAC, 248, IAC, SE) + b"prompt> " + t(IAC, GA))
    write("game_stream", "negotiation", game(132, 50, 0x41, 63, 0, 0) + negotiation)
    write("game_stream", "negotiation-refused", game(40, 16, 0x0C, 7, 0, 0) + negotiation +
          t(IAC, WILL, MCCP2) + sb(MCCP2, ""))

    gmcp = (t(IAC, WILL, GMCP) +
            sb(GMCP, 'Char.Vitals { "hp": 95, "maxhp": 120, "mp": "40", "mv": -3, '
                     '"flag": true, "nested": {"a": [1, "]", {"b": "}"}]}, "x": null }') +
            sb(GMCP, 'char.maxstats {"maxmp":60,"maxmv":100}') +
            sb(GMCP, 'CHAR.VITALS{"hp":90,"name_that_is_far_too_long_for_it":"value that is far too '
                     'long to keep","str":"Jos\xc3\xa9 \\" \\\\ \\u00e9"}') +
            sb(GMCP, 'Char.Vitals ' + "{" + ",".join('"v%d": %d' % (i, i) for i in range(52)) + "}") +
            sb(GMCP, 'Room.Info {"num": 1}') + sb(GMCP, "Char.Vitals no brace") +
            sb(GMCP, 'Char.Vitals {"hp" : : , "mp": "unterminated') +
            b"<95hp> " + t(IAC, GA))
    write("game_stream", "gmcp", game(80, 24, 0x10, 255, 0, 0) + gmcp)

    def var(name, value):
        return t(MSDP_VAR) + name + t(MSDP_VAL) + value

    msdp = (t(IAC, WILL, MSDP) +
            sb(MSDP, var(b"HEALTH", b"95") + var(b"HEALTH_MAX", b"120") + var(b"MANA", b"") +
               var(b"ROOM", t(TABLE_OPEN) + var(b"EXITS", t(ARRAY_OPEN, MSDP_VAL) + b"n" +
                                                 t(MSDP_VAL) + b"s" + t(ARRAY_CLOSE)) +
                          t(TABLE_CLOSE)) +
               t(MSDP_VAR) + b"MOVEMENT" + var(b"MOVEMENT_MAX", b"9" * 300) +
               t(TABLE_CLOSE) + var(b"EXPERIENCE_TNL", b"\xc3\xa9\xff")) +
            sb(MSDP, var(b"DEEP", t(TABLE_OPEN) * 500 + var(b"HEALTH", b"1"))) +
            t(IAC, WILL, GMCP) + sb(GMCP, 'Char.Vitals {"hp": 7}') +
            sb(MSDP, var(b"MANA", b"3")) + b"<hp> " + t(IAC, GA))
    write("game_stream", "msdp", game(80, 24, 0x10, 255, 0, 0) + msdp)
    write("game_stream", "msdp-small-blocks", game(80, 24, 0x00, 5, 0, 0) + msdp)

    text = (b"\x1b[1;32mThe forest\x1b[0m\r\n"
            b"You stand among tall trees. Paths lead north and east. " * 4 + b"\r\n"
            b"\x1b[38;5;196mred\x1b[48;2;0;0;255m on blue\x1b[0m\r\n<100hp> ")
    plain_after = b"\r\nCompression is over; this is plain text.\r\n"
    stream = (t(IAC, WILL, MCCP2) + sb(MCCP2, "") + compressed(text + t(IAC, GA), finish=True) +
              plain_after)
    write("game_stream", "mccp", game(80, 24, 0x00, 255, 0, 0) + stream)
    write("game_stream", "mccp-small-blocks", game(100, 30, 0x10, 12, 0, 0) + stream)
    again = (stream + t(IAC, WILL, MCCP2) + sb(MCCP2, "") +
             compressed(b"Second stream.\r\n" + t(IAC, WILL, ECHO) + b"Password: "))
    write("game_stream", "mccp-restart", game(80, 25, 0x10, 200, 0, 0) + again)
    damaged = bytearray(compressed(text * 3))
    damaged[20] ^= 0xFF
    damaged[21] ^= 0x55
    write("game_stream", "mccp-damaged", game(80, 24, 0x10, 255, 0, 0) +
          t(IAC, WILL, MCCP2) + sb(MCCP2, "") + bytes(damaged) + b"after the damage\r\n")
    big = b"".join(b"%04d the quick brown fox jumps over the lazy dog\r\n" % i for i in range(600))
    write("game_stream", "mccp-inflates-big", game(200, 100, 0x00, 140, 0x55, 0x22) +
          t(IAC, WILL, MCCP2) + sb(MCCP2, "") + compressed(big))

    ansi = (b"\x1b[2J\x1b[H\x1b[1;34;47mblue on white\x1b[7m reversed\x1b[27;22m\x1b[K\r\n"
            b"\x1b[90mbright black\x1b[39;49m \x1b[38;2;300;-1;128mclamped\x1b[m\r\n"
            b"\x1b]0;window title\x07\x1b]2;other\x1b\\\x1b(B\x1b)0\x1b[?25l\x1b[1;1H"
            b"\x1b[" + b"1;" * 60 + b"31mlong\x1b[0m\r\n"
            b"\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90 box \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 "
            b"\xe2\x82 broken \xc3\r\n"
            b"tab\there\bBS\x07bell\rCR over\r\n\x00\x01\x7f\x9b[31m")
    write("game_stream", "ansi-utf8", game(80, 24, 0x00, 255, 0, 0) + ansi)
    write("game_stream", "ansi-latin1", game(81, 24, 0x02, 33, 0, 0) + ansi +
          b"caf\xe9 na\xefve \xa9\xff\r\n")
    write("game_stream", "ansi-cp437", game(79, 23, 0x01, 255, 0, 0) + ansi +
          b"\xc9\xcd\xbb \xb0\xb1\xb2\xdb\r\n")

    # A subnegotiation far past the engine's 65,535-byte buffer, sent small
    # thanks to compression.
    huge = (t(IAC, WILL, GMCP) + t(IAC, SB, GMCP) + b'Char.Vitals {"hp": "' + b"9" * 70000 +
            b'", "mp": 5}' + t(IAC, SE) + b"<hp> " + t(IAC, GA))
    write("game_stream", "mccp-huge-subnegotiation", game(80, 24, 0x00, 255, 0, 0) +
          t(IAC, WILL, MCCP2) + sb(MCCP2, "") + compressed(huge))
    greys = b"".join(b"\x1b[38;5;%dm%d \x1b[48;5;%dmbg" % (n, n, n) for n in range(0, 256, 7))
    write("game_stream", "ansi-256-colours", game(120, 40, 0x00, 255, 0, 0) + greys + b"\r\n")

    words = b"word " * 90 + b"\r\n" + b"x" * 450 + b"\r\n"
    lines = b"L\n" * 2100
    write("game_stream", "wrap-and-ring", game(40, 16, 0x00, 255, 0x3C, 0x81, 0x07) + words + lines +
          words)
    write("game_stream", "paging", game(80, 24, 0x00, 100, 0xFF, 0x0A, 0x5A) +
          b"".join(b"page line %d\r\n" % i for i in range(300)))


def hostile_games():
    """What hostile games send: MCCP2 bombs that inflate a little compressed
    data into floods of clear screens, empty lines or zero bytes, a start of
    MCCP2 followed by bad data over and over, and a game that keeps a
    subnegotiation open. Small here: the fuzzer grows them."""
    start = t(IAC, WILL, MCCP2) + sb(MCCP2, "")
    write("game_stream", "flood-clear-screens", game(200, 100, 0x00, 255, 0, 0) + start +
          compressed(b"\x1b[2J" * 20000))
    write("game_stream", "flood-empty-lines", game(200, 100, 0x00, 255, 0x01, 0) + start +
          compressed(b"\n" * 100000))
    write("game_stream", "flood-zero-bytes", game(200, 100, 0x00, 255, 0, 0) + start +
          compressed(b"text\x00" + b"\x00" * 100000 + b"\r\nafter\r\n"))
    write("game_stream", "mccp-restarts-on-bad-data", game(80, 24, 0x10, 255, 0, 0) +
          (start + b"\x00\x00") * 40)
    write("game_stream", "gmcp-never-ends", game(80, 24, 0x00, 255, 0, 0) +
          t(IAC, WILL, GMCP) + t(IAC, SB, GMCP) + b"Char.Vitals " + b"{" * 6000)


def game_fixtures():
    """The visits to real games kept as test fixtures in tests/fixtures/games/,
    as the door plays them (Latin-1), whole and a byte at a time."""
    folder = os.path.join(HERE, "..", "tests", "fixtures", "games")
    for file in sorted(os.listdir(folder)):
        if not file.endswith(".bin"):
            continue
        with open(os.path.join(folder, file), "rb") as f:
            data = f.read()
        name = file[:-len(".bin")].replace("_", "-")
        write("game_stream", name, game(80, 24, 0x02, 255, 0, 0) + data)
        if name == "tinymux-colours":
            write("game_stream", name + "-bytewise", game(40, 16, 0x02, 0, 0x0F, 0xF0) + data)


def caller(width, height, settings, block, lines, history, render=0):
    """The seven control bytes of the caller_stream target: the screen size,
    the settings (charset in bits 0-1; 4 Spanish, 8 the game echoes, 16
    vitals, 32 a prompt is showing, 64 it asks for a password), the block
    size (n < 128: n + 1; else (n - 127) * 4), the scrollback lines (n < 200:
    n; else 2000 + (n - 200) * 5), the history entries kept already, and the
    mask of the first eight blocks after which the screen is rendered."""
    lines = lines if lines < 200 else 200 + (lines - 2000) // 5
    return bytes([width - 40, height - 16, settings, block, lines, history, render])


def caller_streams():
    write("caller_stream", "typing", caller(80, 24, 0x20, 255, 90, 0) +
          b"look\r\nsay hello there\r\x00north\r\nsouth\n\r\n")
    edit = (b"abc def ghi\x1b[D\x1b[D\x1bOD\x1b[3~\x1b[H\x1b[1~X\x1b[F\x1b[4~Y"
            b"\x00K\x00M\x00G\x00O\x00S\x08\x7f\x01\x05\x04\x17\x17 w\x15again\x19"
            b"\x1b[7~\x1b[8~\x1b[C\x1bOC\x1bOH\x1bOF\x1b[2~\x1b[15~\x0c\r")
    write("caller_stream", "editing", caller(80, 24, 0x00, 255, 0, 0) + edit)
    write("caller_stream", "editing-bytewise", caller(41, 17, 0x01, 0, 0, 0, 0xFF) + edit)
    browse = (b"\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[B\x1b[B\x10\x10\x0e typed\x1b[A\x1b[B"
              b"\x1b[B\x1b[B\r\x1b[A\r")
    write("caller_stream", "history", caller(80, 24, 0x00, 255, 0, 119) + browse)
    write("caller_stream", "history-secret", caller(80, 24, 0x08, 255, 0, 30) + browse +
          b"secret\r")
    write("caller_stream", "password-prompt", caller(80, 24, 0x60, 255, 20, 5) +
          b"hunter2\r\x1b[Aconnect bob pass\rnew password\r")
    paging = b"\x1b[5~\x1b[5~\x1b[5~\x1b[6~\x02\x02\x06\x1b[V\x1b[U" + b"\x1b[5~" * 100 + b"\r"
    write("caller_stream", "paging", caller(80, 24, 0x10, 255, 2275, 0) + paging)
    write("caller_stream", "paging-short", caller(200, 100, 0x14, 3, 18, 0, 0xAA) + paging)
    telnet = (bytes([255, 251, 24, 255, 253, 1, 255, 250, 31, 0, 80, 0, 24, 255, 240]) +
              b"\x1b[24;80R\x1b[999;999R\x1b[;5R\x1b[M !!\x1b[Mab" + b"\x1b[" + b"1" * 40 + b"~" +
              b"\x1b\x1b[A\x1b[[A\x1b[[[x\x1bx\xff\xff\xfe\x80\xb0\r\x00")
    write("caller_stream", "telnet-and-reports", caller(80, 24, 0x00, 255, 0, 0) + telnet)
    write("caller_stream", "long-line", caller(60, 20, 0x02, 255, 0, 0) +
          b"".join(bytes([32 + i % 95]) for i in range(1100)) + b"\x1b[H" + b"\x1b[C" * 30 +
          b"\x1b[D" * 5 + b"\r")
    write("caller_stream", "leave", caller(40, 24, 0x04, 0, 0, 0, 0x3F) +
          b"\x11n\x1d\x1b[A\x11s\x11y")
    write("caller_stream", "high-bytes", caller(80, 24, 0x01, 255, 0, 0) +
          bytes(range(128, 256)) + b"\r" + bytes(range(1, 32)) + b"\r")
    # A caller's client that opens a subnegotiation and never ends it, then
    # tries to leave.
    write("caller_stream", "subnegotiation-never-ends", caller(80, 24, 0x00, 255, 0, 0) +
          bytes([255, 250, 24]) + b"x" * 1500 + b"\x11y")


if __name__ == "__main__":
    game_streams()
    hostile_games()
    game_fixtures()
    caller_streams()
    drop_files()
    server_lists()
    histories()
    file_names()
