#!/usr/bin/env python3
"""Make the benchmark corpus: an application folder shaped like the real
application the launcher is built to carry.

usage: bench/make-corpus.py OUT_DIR --stub-program PATH [--scale S]

What it makes (at scale 1.0):
  - main.exe, exactly 309,865,984 bytes: the small Windows x86-64 console
    program (or x86-64 Linux program) given by --stub-program (it must exit
    at once with code 0),
    followed by binary data up to that size; a PE file with trailing data
    still runs, so main.exe does too;
  - 43 further files at the top level: 28 native extension modules
    (_name.cp312-win_amd64.pyd), 14 DLLs and one PNG image;
  - 1,638 files in 105 directories (40 of them at the top level, at most four
    directory levels deep), the two largest top-level trees holding 832 and
    604 files: 33 further extension modules, 2 further DLLs and 1,603 small
    data and resource files, 1,229 of them without a file extension;
  - 1,682 files and 390,765,805 bytes in all; 1,568 files of at most
    32,768 bytes, the smallest 51 bytes, none empty; the longest relative
    path (backslash separators) is 84 UTF-16 units; all names plain ASCII,
    none equal to another when case is ignored.
At another scale S (0 < S <= 1) every group of files keeps
max(1, round(n * S)) of its members, the files over 32 KiB and main.exe
shrink by S (main.exe to max(stub size + 4096, round(309865984 * S)), the
others never to 32 KiB or below), small files keep their sizes, and the
smallest file, the longest name and the four-level depth are always kept.

From what: only bytes already on the machine, so that the same inputs give
byte-identical output (fixed seeds, sorted file lists, no clock):
  - binary content (the tail of main.exe, the .pyd and .dll files) is sliced
    from the real Windows PE files under
    /usr/lib/x86_64-linux-gnu/wine/x86_64-windows, sorted by name and read
    as one stream; of files whose names differ only in their digits (the
    versions of one library) only the first is taken, as a real application
    carries no such near-copies; each module starts at the start of one of
    those files; where that folder is missing, PE files from a few other
    system folders are used;
  - data and resource files are sliced from a stream of readable regular
    files under /usr/share (common-licenses, doc/*/copyright, perl, perl5,
    X11/locale, zoneinfo, i18n; the rest of /usr/share in sorted order only
    if these hold too little), skipping symlinks, compressed files and files
    whose content was already taken; the PNG image starts with a real PNG
    file found under /usr/share;
  - the tail of main.exe mixes runs of PE bytes (about 85 %) with runs of
    that text (12 %) and runs of already-compressed files under /usr/share
    (.gz manuals and change logs and the like, each content once; 3.2 %),
    so that the whole tree compresses at about 5.07 to 1 at zstd level 19
    with a 2^27 window, as the real application's payload does (the PE
    files alone compress at about 6 to 1 there, the text at about 5).
    Measured at scale 1.0 with
      tar cf - -C OUT_DIR . | zstd -19 -T2 --long=27 -c | wc -c
    390,765,805 / 77,172,862 bytes = 5.06.
The names and sizes of the files come from a seeded random generator alone
and do not depend on the machine.

At the end it prints a summary measured from the written tree.
"""

import argparse
import hashlib
import math
import os
import random
import re
import stat
import struct
import sys
import time

# ---------------------------------------------------------------- the shape

MAIN_NAME = "main.exe"
MAIN_SIZE = 309_865_984
TOTAL_SIZE = 390_765_805
SMALL_LIMIT = 32_768          # "small" files are at most this large
SMALLEST = 51                 # the smallest file, kept at every scale
LONGEST = 84                  # the longest relative path, kept at every scale
MAX_DEPTH = 4                 # directory levels below OUT_DIR
MODULE_SUFFIX = ".cp312-win_amd64.pyd"
PE_ALIGN = 512                # module sizes are whole 512-byte sectors

PLAN_SEED = 0x51_0C_0A_F1     # names and sizes
CONTENT_SEED = 0x0B_E7_C4_75  # lengths of the runs in the tail of main.exe

# Shares of text and of already-compressed bytes in the tail of main.exe;
# the rest is PE bytes.  Chosen by measuring the whole corpus at scale 1.0
# with zstd -19 --long=27: the PE files alone compress at about 6 to 1 there.
TEXT_SHARE = 0.12
DENSE_SHARE = 0.032
PE_RUN = (256 * 1024, 2 * 1024 * 1024)

FIXED_MTIME = 1_704_067_200   # 2024-01-01 00:00:00 UTC, for every entry

PE_PRIMARY = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
PE_FALLBACKS = [
    "/usr/lib/wine/x86_64-windows",
    "/usr/lib64/wine/x86_64-windows",
    "/usr/lib/x86_64-linux-gnu/wine",
    "/usr/lib/i386-linux-gnu/wine",
    "/usr/lib/wine",
    "/usr/x86_64-w64-mingw32",
    "/usr/i686-w64-mingw32",
    "/usr/lib/gcc/x86_64-w64-mingw32",
    "/usr/share/wine",
]
PE_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl", ".acm",
               ".ax", ".tlb", ".ds", ".com")
TEXT_ROOTS = [
    ("/usr/share/common-licenses", None),
    ("/usr/share/doc", "copyright"),
    ("/usr/share/perl", None),
    ("/usr/share/perl5", None),
    ("/usr/share/X11/locale", None),
    ("/usr/share/zoneinfo", None),
    ("/usr/share/i18n", None),
    ("/usr/share", None),       # the rest, only if those hold too little
]
DENSE_ROOTS = [
    ("/usr/share/doc", None),
    ("/usr/share/man", None),
    ("/usr/share/info", None),
    ("/usr/share/i18n", None),
    ("/usr/share/icons", None),
    ("/usr/share", None),
]
PNG_ROOTS = ["/usr/share/pixmaps", "/usr/share/icons"]

RESERVED = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | \
    {f"{p}{i}" for p in ("COM", "LPT") for i in range(1, 10)}

DATA_EXTENSIONS = [".txt", ".json", ".dat", ".xml", ".cfg", ".ini", ".csv",
                   ".tab", ".map", ".enc", ".msg", ".res", ".idx", ".css"]


def fail(message, code=1):
    print(f"make-corpus: {message}", file=sys.stderr)
    sys.exit(code)


# ---------------------------------------------------------------- names

_ONSETS = ["b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s",
           "t", "v", "w", "z", "br", "cr", "dr", "gl", "pl", "tr", "st",
           "sk", "qu", "th", "ch", "sl", "fr"]
_VOWELS = ["a", "e", "i", "o", "u", "ai", "ea", "io", "ou", "y", "a", "e",
           "o"]
_CODAS = ["", "", "", "", "n", "r", "l", "s", "x", "m", "nd", "rt", "st",
          "k"]


def word(rng, lo, hi):
    target = rng.randint(lo, hi)
    w = ""
    while len(w) < target:
        w += rng.choice(_ONSETS) + rng.choice(_VOWELS) + rng.choice(_CODAS)
    return w[:target]


def words_to_length(rng, length, sep="_", capital=False):
    """Words joined by sep, exactly `length` characters."""
    parts = []
    while len(sep.join(parts)) < length:
        w = word(rng, 3, 9)
        parts.append(w.capitalize() if capital else w)
    name = sep.join(parts)[:length]
    if name[-1] in "_-.":
        name = name[:-1] + "x"
    return name


def shorten(name, maxlen):
    """Trim the stem of a name (the part before its first dot)."""
    if len(name) <= maxlen:
        return name
    stem, dot, rest = name.partition(".")
    keep = maxlen - len(rest) - len(dot)
    if keep < 1:
        return name[:maxlen]
    stem = stem[:keep].rstrip("_-") or stem[:1]
    return stem + dot + rest


def reserved(name):
    return name.split(".")[0].upper() in RESERVED


class Namer:
    """Hands out names unique (case ignored) within each directory."""

    def __init__(self, rng):
        self.rng = rng
        self.used = {}

    def claim(self, parent, name):
        s = self.used.setdefault(parent, set())
        key = name.lower()
        if key in s:
            return False
        s.add(key)
        return True

    def new(self, parent, maker, maxlen=255):
        for _ in range(10_000):
            name = shorten(maker(), maxlen)
            if (not name or reserved(name) or name[-1] in ". "
                    or not name.isascii() or "/" in name or "\\" in name):
                continue
            if self.claim(parent, name):
                return name
        raise RuntimeError(f"no free name in {parent}")


# ---------------------------------------------------------------- the plan

class Entry:
    __slots__ = ("path", "kind", "size", "group", "big")

    def __init__(self, path, kind, size, group, big):
        self.path = path      # tuple of components
        self.kind = kind      # main | pe | png | data
        self.size = size      # size at scale 1.0
        self.group = group    # files are kept per group at other scales
        self.big = big        # larger than SMALL_LIMIT

    @property
    def rel(self):
        return "\\".join(self.path)


def build_plan():
    """Every file of the corpus at scale 1.0: names, kinds, sizes, groups."""
    rng = random.Random(PLAN_SEED)
    namer = Namer(rng)
    root = ()
    namer.claim(root, MAIN_NAME)

    def lower_name():
        r = rng.random()
        if r < 0.25:
            return word(rng, 3, 7) + "_" + word(rng, 3, 7)
        if r < 0.35:
            return word(rng, 3, 8) + str(rng.randint(1, 99))
        return word(rng, 3, 10)

    def cap_name():
        if rng.random() < 0.3:
            return word(rng, 3, 8).capitalize() + "_" + \
                word(rng, 3, 8).capitalize()
        return word(rng, 3, 10).capitalize()

    def dir_name():
        return word(rng, 3, 10) if rng.random() < 0.8 else \
            word(rng, 3, 5) + "_" + word(rng, 3, 4)

    def module_name():
        return "_" + word(rng, 3, 12) + MODULE_SUFFIX

    def dll_name():
        r = rng.random()
        if r < 0.3:
            return word(rng, 3, 8) + str(rng.randint(1, 3)) + ".dll"
        if r < 0.45:
            return "lib" + word(rng, 3, 8) + "-" + str(rng.randint(1, 9)) + \
                ".dll"
        return word(rng, 3, 10) + ".dll"

    def data_name(ext, style):
        base = cap_name() if style == "cap" else lower_name()
        return base + (ext or "")

    # -- directories
    top_a = namer.new(root, lambda: word(rng, 6, 9))
    top_b = namer.new(root, lambda: word(rng, 6, 9).capitalize())
    tops_o = [namer.new(root, dir_name) for _ in range(38)]

    def subdirs(parents, count, maker):
        made = []
        for _ in range(count):
            parent = rng.choice(parents)
            made.append(parent + (namer.new(parent, maker),))
        return made

    a1 = [(top_a,)]
    a2 = subdirs(a1, 8, dir_name)
    a3 = subdirs(a2, 14, dir_name)
    a4 = subdirs(a3, 8, dir_name)
    b1 = [(top_b,)]
    b2 = subdirs(b1, 9, cap_name)
    b3 = subdirs(b2, 3, cap_name)
    o1 = [(t,) for t in tops_o]
    o2 = subdirs(o1, 17, dir_name)
    o3 = subdirs(o2, 5, dir_name)
    o4 = subdirs(o3, 1, dir_name)
    dirs_a = a1 + a2 + a3 + a4
    dirs_b = b1 + b2 + b3
    dirs_o = o1 + o2 + o3 + o4
    assert len(dirs_a) + len(dirs_b) + len(dirs_o) == 105

    entries = []

    def room(parent):
        # longest name allowed in parent so that the path stays below LONGEST
        used = sum(len(c) + 1 for c in parent)
        return LONGEST - 1 - used

    def add(parent, maker, kind, group, big):
        name = namer.new(parent, maker, room(parent))
        entries.append(Entry(parent + (name,), kind, 0, group, big))

    # -- top level: 28 modules, 14 DLLs, one image
    for i in range(28):
        add(root, module_name, "pe", "top-module-" + ("big" if i < 24 else
                                                      "small"), i < 24)
    for i in range(14):
        add(root, dll_name, "pe", "top-dll-" + ("big" if i < 13 else "small"),
            i < 13)
    add(root, lambda: word(rng, 4, 8) + "_icon.png", "png", "top-image",
        False)

    # -- the special files: the longest name and the smallest file
    deepest = max(a4, key=lambda d: (sum(len(c) + 1 for c in d), d))
    need = LONGEST - sum(len(c) + 1 for c in deepest)
    longest = deepest + (words_to_length(rng, need),)
    assert namer.claim(deepest, longest[-1])
    entries.append(Entry(longest, "data", 0, "special-longest", False))

    def spread(dirs, specs, weights_power=2.0):
        """Place specs (maker, kind, group, big) in dirs, each dir >= 1."""
        weights = [rng.random() ** weights_power + 0.02 for _ in dirs]
        order = list(specs)
        rng.shuffle(order)
        for i, spec in enumerate(order):
            parent = dirs[i] if i < len(dirs) else \
                rng.choices(dirs, weights)[0]
            add(parent, *spec)

    def data_specs(n, ext, style, group, big):
        def maker():
            e = rng.choice(DATA_EXTENSIONS) if ext else ""
            return data_name(e, style)
        return [(maker, "data", group, big)] * n

    # -- tree A (832 files): 20 modules, 2 DLLs, 810 data files
    #    (560 without extension, 12 of them big; 250 with one, 18 big)
    for i in range(20):
        add(rng.choice(a1 + a2), module_name, "pe",
            "a-module-" + ("big" if i < 16 else "small"), i < 16)
    for _ in range(2):
        add(rng.choice(a1 + a2), dll_name, "pe", "a-dll", True)
    spread(dirs_a,
           data_specs(547, False, "lower", "a-data-small-bare", False)
           + data_specs(12, False, "lower", "a-data-big", True)
           + data_specs(232, True, "lower", "a-data-small-ext", False)
           + data_specs(18, True, "lower", "a-data-big", True))

    # -- tree B (604 files, none with an extension; 3 big)
    smallest_at = len(entries)
    add(rng.choice(b2), cap_name, "data", "special-smallest", False)
    spread(dirs_b,
           data_specs(600, False, "cap", "b-data-small", False)
           + data_specs(3, False, "cap", "b-data-big", True))

    # -- the other 38 trees (202 files): 13 modules, 189 data files
    #    (65 without extension; 124 with one, 14 of them big)
    for i, top in enumerate(rng.sample(o1, 13)):
        add(top, module_name, "pe",
            "o-module-" + ("big" if i < 11 else "small"), i < 11)
    spread(dirs_o,
           data_specs(65, False, "lower", "o-data-small-bare", False)
           + data_specs(110, True, "lower", "o-data-small-ext", False)
           + data_specs(14, True, "lower", "o-data-big", True),
           weights_power=4.0)

    # -- sizes
    for e in entries:
        if e.big:
            continue
        if e.kind == "pe":
            e.size = rng.randint(18, SMALL_LIMIT // PE_ALIGN) * PE_ALIGN
        elif e.kind == "png":
            e.size = rng.randint(9_000, 24_000)
        else:
            s = int(rng.lognormvariate(math.log(2200), 1.25))
            e.size = min(SMALL_LIMIT, max(SMALLEST + 1, s))
    entries[smallest_at].size = SMALLEST
    big_data = [e for e in entries if e.big and e.kind == "data"]
    for e in big_data:
        e.size = int(math.exp(rng.uniform(math.log(40_000),
                                          math.log(600_000))))
    big_pe = [e for e in entries if e.big and e.kind == "pe"]
    raw = [min(7e6, max(40e3, rng.lognormvariate(math.log(550_000), 1.1)))
           for _ in big_pe]
    rest = TOTAL_SIZE - MAIN_SIZE - sum(e.size for e in entries
                                        if not (e.big and e.kind == "pe"))
    factor = rest / sum(raw)
    for e, r in zip(big_pe, raw):
        e.size = max(SMALL_LIMIT + PE_ALIGN,
                     round(r * factor / PE_ALIGN) * PE_ALIGN)
    # the last few bytes go to the largest big data file
    biggest = max(big_data, key=lambda e: (e.size, e.path))
    biggest.size += rest - sum(e.size for e in big_pe)
    entries.append(Entry((MAIN_NAME,), "main", MAIN_SIZE, "main", True))

    # -- checks of the shape at scale 1.0
    assert len(entries) == 1682
    assert sum(e.size for e in entries) == TOTAL_SIZE
    assert sum(1 for e in entries if e.size <= SMALL_LIMIT) == 1568
    assert min(e.size for e in entries) == SMALLEST
    assert all(e.big == (e.size > SMALL_LIMIT) for e in entries)
    lengths = sorted(len(e.rel) for e in entries)
    assert lengths[-1] == LONGEST and lengths[-2] < LONGEST
    assert max(len(e.path) - 1 for e in entries) == MAX_DEPTH
    assert sum(1 for e in entries if len(e.path) > 1) == 1638
    assert sum(1 for e in entries if len(e.path) > 1
               and "." not in e.path[-1]) == 1229
    keys = [e.rel.lower() for e in entries]
    assert len(set(keys)) == len(keys)
    entries.sort(key=lambda e: e.path)
    return entries


def scale_plan(entries, scale, stub_size):
    """The files kept at `scale`, each with its size there."""
    groups = {}
    for e in entries:
        groups.setdefault(e.group, []).append(e)
    kept = []
    for members in groups.values():
        n = len(members)
        k = n if scale >= 1 else min(n, max(1, round(n * scale)))
        # spread the kept members over the group (members are in path order)
        for i in range(k):
            kept.append(members[(2 * i + 1) * n // (2 * k)])
    out = []
    for e in sorted(kept, key=lambda e: e.path):
        if e.kind == "main":
            size = max(stub_size + 4096, round(MAIN_SIZE * scale))
        elif not e.big or scale >= 1:
            size = e.size
        elif e.kind == "pe":
            size = max(SMALL_LIMIT + PE_ALIGN,
                       round(e.size * scale / PE_ALIGN) * PE_ALIGN)
        else:
            size = max(SMALL_LIMIT + 1, round(e.size * scale))
        out.append((e, size))
    return out


# ---------------------------------------------------------------- the sources

def is_pe(path):
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 64 or head[:2] != b"MZ":
                return False
            off = struct.unpack_from("<I", head, 0x3C)[0]
            f.seek(off)
            return f.read(4) == b"PE\0\0"
    except OSError:
        return False


def regular_size(path):
    """Size of a readable, non-empty regular file (no symlink), else 0."""
    try:
        st = os.lstat(path)
    except OSError:
        return 0
    if not stat.S_ISREG(st.st_mode) or st.st_size == 0:
        return 0
    if not os.access(path, os.R_OK):
        return 0
    return st.st_size


def sorted_walk(root):
    """Every file path under root, in a sorted order, no symlinked folders."""
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            yield os.path.join(dirpath, name)


def find_pe_files():
    files = []
    if os.path.isdir(PE_PRIMARY):
        families = set()
        for name in sorted(os.listdir(PE_PRIMARY)):
            path = os.path.join(PE_PRIMARY, name)
            family = re.sub(r"[0-9]+", "#", name.lower())
            size = regular_size(path)
            if size and family not in families and is_pe(path):
                families.add(family)
                files.append((path, size))
    if files:
        return files, PE_PRIMARY
    seen = set()
    for root in PE_FALLBACKS:
        if not os.path.isdir(root):
            continue
        for path in sorted_walk(root):
            if not path.lower().endswith(PE_SUFFIXES) or path in seen:
                continue
            size = regular_size(path)
            if size and is_pe(path):
                seen.add(path)
                files.append((path, size))
    if not files:
        fail("no Windows PE files found (looked in " + PE_PRIMARY + " and "
             + ", ".join(PE_FALLBACKS) + "); install Wine's 64-bit DLLs, "
             "e.g. the wine64 package")
    return files, "fallback folders"


COMPRESSED_MAGIC = (b"\x1f\x8b", b"BZh", b"\xfd7zXZ", b"\x28\xb5\x2f\xfd",
                    b"PK\x03\x04", b"\x89PNG", b"\xff\xd8\xff", b"GIF8",
                    b"\x5d\x00\x00")


def looks_compressed(path):
    try:
        with open(path, "rb") as f:
            head = f.read(6)
    except OSError:
        return True
    return head.startswith(COMPRESSED_MAGIC)


def collect(roots, compressed, need):
    """Readable regular files under roots (in the order given, each walked in
    sorted order, no symlinks), only compressed ones or only others, each
    content once, until they hold `need` bytes."""
    files, total, seen_paths, seen_data = [], 0, set(), set()
    for root, only in roots:
        if total >= need:
            break
        if not os.path.isdir(root):
            continue
        for path in sorted_walk(root):
            if only is not None and os.path.basename(path) != only:
                continue
            if path in seen_paths:
                continue
            seen_paths.add(path)
            if not regular_size(path):
                continue
            try:
                with open(path, "rb") as f:
                    head = f.read(8)
                    if head.startswith(COMPRESSED_MAGIC) != compressed:
                        continue
                    data = head + f.read()
            except OSError:
                continue
            digest = hashlib.sha256(data).digest()
            if digest in seen_data:
                continue
            seen_data.add(digest)
            files.append((path, len(data)))
            total += len(data)
            if total >= need:
                break
    return files, total


def find_png(max_size):
    """The largest PNG file of at most max_size bytes (the first if tied)."""
    best = None
    for root in PNG_ROOTS:
        if not os.path.isdir(root):
            continue
        for path in sorted_walk(root):
            if not path.endswith(".png"):
                continue
            size = regular_size(path)
            if not size or size > max_size or (best and size <= best[1]):
                continue
            try:
                with open(path, "rb") as f:
                    if f.read(8) != b"\x89PNG\r\n\x1a\n":
                        continue
            except OSError:
                continue
            best = (path, size)
    return best


class Stream:
    """The files of a list read one after the other as one endless stream."""

    def __init__(self, files, label):
        self.files = files
        self.label = label
        self.index = -1
        self.data = b""
        self.offset = 0
        self.wrapped = False
        self._next()

    def _next(self):
        for _ in range(len(self.files) + 1):
            self.index += 1
            if self.index >= len(self.files):
                self.index = 0
                self.wrapped = True
            try:
                with open(self.files[self.index][0], "rb") as f:
                    self.data = memoryview(f.read())
            except OSError:
                self.data = b""
            self.offset = 0
            if len(self.data):
                return
        fail(f"none of the {self.label} files could be read")

    def copy_to(self, out, n, at_file_start=False):
        if at_file_start and self.offset:
            self._next()
        while n > 0:
            chunk = self.data[self.offset:self.offset + n]
            out.write(chunk)
            n -= len(chunk)
            self.offset += len(chunk)
            if self.offset >= len(self.data):
                self._next()


# ---------------------------------------------------------------- writing

def bytes_needed(plan, stub_size):
    """Bytes of text and of compressed files the plan takes, with a margin."""
    text = dense = 0
    for e, size in plan:
        if e.kind in ("data", "png"):
            text += size
        elif e.kind == "main":
            text += int((size - stub_size) * TEXT_SHARE * 1.1)
            dense += int((size - stub_size) * DENSE_SHARE * 1.1)
    return text + 65536, dense + 65536


def write_corpus(out_dir, plan, stub, pe, text, dense, png):
    rng = random.Random(CONTENT_SEED)
    made = set()
    # main.exe first: it takes the bulk of both streams
    for e, size in sorted(plan, key=lambda p: p[0].kind != "main"):
        parent = os.path.join(out_dir, *e.path[:-1])
        if parent not in made:
            os.makedirs(parent, exist_ok=True)
            made.add(parent)
        path = os.path.join(out_dir, *e.path)
        with open(path, "xb") as out:
            if e.kind == "main":
                out.write(stub)
                left = size - len(stub)
                pe_share = 1 - TEXT_SHARE - DENSE_SHARE
                while left > 0:
                    n = min(left, rng.randint(*PE_RUN))
                    pe.copy_to(out, n)
                    left -= n
                    for stream, share in ((text, TEXT_SHARE),
                                          (dense, DENSE_SHARE)):
                        m = min(left, round(n * share / pe_share
                                            * rng.uniform(0.5, 1.5)))
                        if stream is not None:
                            stream.copy_to(out, m)
                            left -= m
            elif e.kind == "pe":
                pe.copy_to(out, size, at_file_start=True)
            elif e.kind == "png":
                left = size
                if png:
                    with open(png[0], "rb") as f:
                        head = f.read(size)
                    out.write(head)
                    left -= len(head)
                text.copy_to(out, left)
            else:
                text.copy_to(out, size)
            out_size = out.tell()
        if out_size != size:
            fail(f"internal error: {e.rel} has {out_size} bytes, not {size}")
    # fixed modes and times, so that nothing depends on the umask or clock
    for dirpath, dirnames, filenames in os.walk(out_dir, topdown=False):
        for name in filenames:
            p = os.path.join(dirpath, name)
            os.chmod(p, 0o755 if name == MAIN_NAME else 0o644)
            os.utime(p, (FIXED_MTIME, FIXED_MTIME))
        if dirpath != out_dir:
            os.chmod(dirpath, 0o755)
        os.utime(dirpath, (FIXED_MTIME, FIXED_MTIME))


def summarise(out_dir):
    files = dirs = total = small = deepest = 0
    smallest = longest = None
    for dirpath, dirnames, filenames in os.walk(out_dir):
        dirnames.sort()
        dirs += len(dirnames)
        rel_dir = os.path.relpath(dirpath, out_dir)
        parts = [] if rel_dir == "." else rel_dir.split(os.sep)
        for name in sorted(filenames):
            size = os.lstat(os.path.join(dirpath, name)).st_size
            rel = "\\".join(parts + [name])
            units = len(rel.encode("utf-16-le")) // 2
            files += 1
            total += size
            small += size <= SMALL_LIMIT
            deepest = max(deepest, len(parts))
            if smallest is None or size < smallest[0]:
                smallest = (size, rel)
            if longest is None or units > longest[0]:
                longest = (units, rel)
    main = os.path.join(out_dir, MAIN_NAME)
    return {
        "files": files, "bytes": total, "dirs": dirs, "deepest": deepest,
        "smallest": smallest, "small": small, "longest": longest,
        "main": os.path.getsize(main) if os.path.exists(main) else 0,
    }


def main():
    ap = argparse.ArgumentParser(
        description="Make the benchmark corpus: an application folder shaped "
                    "like the real application the launcher carries.")
    ap.add_argument("out_dir", metavar="OUT_DIR",
                    help="folder to create (must not exist or be empty)")
    ap.add_argument("--scale", type=float, default=1.0, metavar="S",
                    help="size relative to the real application, 0 < S <= 1 "
                         "(default 1.0: 1,682 files, ~391 MB)")
    ap.add_argument("--stub-program", required=True, metavar="PATH",
                    help="small Windows x86-64 console program that exits "
                         "at once with code 0; main.exe starts with it")
    args = ap.parse_args()
    started = time.monotonic()

    if not (0 < args.scale <= 1) or math.isnan(args.scale):
        fail(f"--scale must be above 0 and at most 1, not {args.scale}", 2)
    out_dir = args.out_dir
    if os.path.lexists(out_dir):
        if not os.path.isdir(out_dir) or os.path.islink(out_dir):
            fail(f"{out_dir} exists and is not a folder; "
                 "give a new or empty folder", 2)
        if os.listdir(out_dir):
            fail(f"{out_dir} is not empty; refusing to write into it "
                 "(remove it or give a new or empty folder)", 2)
    try:
        with open(args.stub_program, "rb") as f:
            stub = f.read()
    except OSError as err:
        fail(f"cannot read --stub-program {args.stub_program}: "
             f"{err.strerror}", 2)
    # An x86-64 ELF program (the Linux benchmark's) runs with data after
    # it just as a PE program does.
    elf = stub[:4] == b"\x7fELF" and len(stub) >= 20 and \
        struct.unpack_from("<H", stub, 18)[0] == 62
    pe_off = struct.unpack_from("<I", stub, 0x3C)[0] \
        if len(stub) >= 0x40 else len(stub)
    if elf:
        pass
    elif stub[:2] != b"MZ" or stub[pe_off:pe_off + 4] != b"PE\0\0" or \
            len(stub) < pe_off + 6:
        fail(f"--stub-program {args.stub_program} is not a Windows PE "
             "program", 2)
    elif struct.unpack_from("<H", stub, pe_off + 4)[0] != 0x8664:
        fail(f"--stub-program {args.stub_program} is not an x86-64 "
             "program", 2)

    plan = scale_plan(build_plan(), args.scale, len(stub))
    pe_files, pe_from = find_pe_files()
    text_need, dense_need = bytes_needed(plan, len(stub))
    text_files, text_total = collect(TEXT_ROOTS, False, text_need)
    if text_files:
        text = Stream(text_files, "text")
    else:
        print("make-corpus: no text files under /usr/share; data files "
              "take PE bytes instead", file=sys.stderr)
        text = Stream(pe_files, "PE")
    dense_files, dense_total = collect(DENSE_ROOTS, True, dense_need)
    if dense_files:
        dense = Stream(dense_files, "compressed")
    else:
        print("make-corpus: no compressed files under /usr/share; main.exe "
              "takes PE bytes instead", file=sys.stderr)
        dense = None
    pe = Stream(pe_files, "PE")
    png_size = next((s for e, s in plan if e.kind == "png"), 0)
    png = find_png(png_size) if png_size else None

    os.makedirs(out_dir, exist_ok=True)
    write_corpus(out_dir, plan, stub, pe, text, dense, png)
    for stream in (pe, text, dense):
        if stream is not None and stream.wrapped:
            print(f"make-corpus: note: the {stream.label} files ran out and "
                  "were read again from the start", file=sys.stderr)

    s = summarise(out_dir)
    elapsed = time.monotonic() - started
    print(f"corpus:            {out_dir} (scale {args.scale:g})")
    print(f"files:             {s['files']}")
    print(f"total bytes:       {s['bytes']}")
    print(f"directories:       {s['dirs']}")
    print(f"deepest level:     {s['deepest']} (backslashes in a file's name)")
    print(f"smallest file:     {s['smallest'][0]} bytes ({s['smallest'][1]})")
    print(f"files <= {SMALL_LIMIT}:  {s['small']}")
    print(f"longest name:      {s['longest'][0]} UTF-16 units "
          f"({s['longest'][1]})")
    print(f"main program:      {s['main']} bytes ({MAIN_NAME})")
    print(f"sources:           {len(pe_files)} PE files ({pe_from}), "
          f"{len(text_files)} text files ({text_total} bytes), "
          f"{len(dense_files)} compressed files ({dense_total} bytes)"
          + (f", image {png[0]}" if png else ""))
    print(f"time:              {elapsed:.1f} s")


if __name__ == "__main__":
    main()
