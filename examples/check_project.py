#!/usr/bin/env python3
"""Checks that an HMI project folder for the Tolvaric control is complete and consistent.

    check_project.py PROJECT_DIR

It reads the project the way the control and the runtime will: Runtime.ini, Parameter/Program.ini
(with the rules of the Windows profile functions), Tolvaric/Tolvaric.ini (with the control's own INI
line model), the texts, the definition database and every picture the control will ask for, at every
screen width and password level and for every machine. It prints every problem found and exits with 1
when there is one. Only the Python 3 standard library (and wmf2svg of libwmf for the metafiles) is used.
"""
import os
import re
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile

OCX = "Tolvaric"  # component name: the base name of Tolvaric.so
WIDTHS = (800, 1024, 1280)
FACTORS = {800: (0.625, 0.5859375), 1024: (0.8, 0.75), 1280: (1.0, 1.0)}
LEVELS = range(0, 6)
DESIGNATION = re.compile(r"^[A-Za-z0-9_]+$")
VARIABLE_TYPES = ("bool", "int16", "int32", "double", "text")
INITIAL_KEYS = {"schalter1": 1, "schalter2": 2, "schalter21": 3, "schalter22": 4}
INITIAL_BLOCKS = {"input": 1, "input2": 2, "output": 1, "output2": 2}


class Project:
    def __init__(self, root):
        self.root = os.path.abspath(root)
        self.errors = []
        self.pictures_checked = 0

    def error(self, text):
        self.errors.append(text)

    def resolve(self, name):
        """The file a relative project name stands for: backslashes are separators, every component
        matches without regard to letter case, and nothing outside the project is reached."""
        parts = [p for p in name.replace("\\", "/").split("/") if p]
        if not parts or name.startswith(("/", "\\")) or any(p in (".", "..") for p in parts):
            self.error(f"name {name!r} does not stay inside the project")
            return None
        path = self.root
        for part in parts:
            try:
                entries = os.listdir(path)
            except OSError:
                return None
            hits = [e for e in entries if e.lower() == part.lower()]
            if len(hits) > 1:
                self.error(f"name {name!r} is ambiguous: {', '.join(sorted(hits))} differ only in letter case")
            if not hits:
                return None
            path = os.path.join(path, sorted(hits)[0])
        return path


# ---------------------------------------------------------------------------------------------------
# Files

def read_runtime_ini(pr):
    path = os.path.join(pr.root, "Runtime.ini")
    sections, current = {}, None
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        pr.error(f"Runtime.ini: {e}")
        return {}
    for number, line in enumerate(lines, start=1):
        if not line.strip():
            continue
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            if current in sections:
                pr.error(f"Runtime.ini:{number}: section [{current}] appears twice")
            sections.setdefault(current, {})
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            if key in sections[current]:
                pr.error(f"Runtime.ini:{number}: {key} appears twice in [{current}]")
            sections[current][key] = (number, value)
        else:
            pr.error(f"Runtime.ini:{number}: neither a section header nor key=value inside a section: {line!r}")
    return sections


def parse_typed(pr, name, number, text):
    kind, sep, value = text.partition(":")
    if not sep or kind not in VARIABLE_TYPES:
        pr.error(f"Runtime.ini:{number}: {name}: value {text!r} is not TYPE:VALUE with TYPE one of "
                 f"{', '.join(VARIABLE_TYPES)}")
        return None
    try:
        if kind == "bool":
            if value not in ("true", "false"):
                raise ValueError(value)
            return kind, value == "true"
        if kind in ("int16", "int32"):
            v = int(value)
            limit = 1 << (15 if kind == "int16" else 31)
            if not -limit <= v < limit:
                raise ValueError(value)
            return kind, v
        if kind == "double":
            return kind, float(value)
        return kind, value
    except ValueError:
        pr.error(f"Runtime.ini:{number}: {name}: {value!r} is not a valid {kind}")
        return None


def read_profile(pr, rel):
    """Sections of an INI file as the Windows profile functions see them: names without regard to
    letter case, blanks around names and values dropped, ';' lines ignored, the first occurrence
    of a section or key wins."""
    path = pr.resolve(rel)
    if path is None:
        pr.error(f"{rel}: missing")
        return {}
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(b"\xef\xbb\xbf"):
        pr.error(f"{rel}: starts with a UTF-8 byte order mark, which breaks its first section header")
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        pr.error(f"{rel}: not plain ASCII (the profile functions read the ANSI code page)")
        text = raw.decode("latin-1")
    sections, current, seen = {}, None, set()
    for line in re.split(r"\r\n|\r|\n", text):
        s = line.strip()
        if not s or s.startswith(";"):
            continue
        if s.startswith("["):
            name = s[1:].split("]", 1)[0].strip().lower()
            current = None if name in seen else sections.setdefault(name, {})
            seen.add(name)
        elif current is not None and "=" in s:
            key, value = s.split("=", 1)
            current.setdefault(key.strip().lower(), value.strip())
    return sections


def profile_int(sections, section, key):
    """GetPrivateProfileInt with the default -1, cut to a signed 16-bit number; None when absent."""
    value = sections.get(section.lower(), {}).get(key.lower())
    if value is None:
        return None
    m = re.match(r"[+-]?\d+", value)
    v = int(m.group(0)) if m else 0
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


class LineModel:
    """The control's own INI reader: lines end at CR or CRLF, a header is exactly "[name]" (letter case
    aside), an entry is a line starting with "name=", its value untrimmed, first match wins."""

    def __init__(self, data):
        self.lines = re.split(r"\r\n|\r", data) if data else []
        if self.lines and self.lines[-1] == "":
            self.lines.pop()

    def find(self, section, entry):
        head = "[" + section.upper() + "]"
        for h, line in enumerate(self.lines):
            if line.upper() == head:
                for body in self.lines[h + 1:]:
                    if body.startswith("["):
                        break
                    if body[:len(entry) + 1].upper() == entry.upper() + "=":
                        return body[len(entry) + 1:]
                return None
        return None


# ---------------------------------------------------------------------------------------------------
# Pictures

def gif_decode(data):
    """Decodes the first image of a GIF: (width, height, palette size, pixel indexes). Raises
    ValueError on any defect."""
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        raise ValueError("no GIF signature")
    if len(data) < 13:
        raise ValueError("truncated header")
    width, height, packed = struct.unpack_from("<HHB", data, 6)
    pos = 13
    palette = 0
    if packed & 0x80:
        palette = 2 << (packed & 7)
        pos += 3 * palette
    while True:
        if pos >= len(data):
            raise ValueError("no image before the end of the file")
        block = data[pos]
        if block == 0x21:  # extension: label, then sub-blocks
            pos += 2
            while True:
                if pos >= len(data):
                    raise ValueError("truncated extension")
                n = data[pos]
                pos += 1 + n
                if n == 0:
                    break
        elif block == 0x2C:
            x, y, w, h, ipacked = struct.unpack_from("<HHHHB", data, pos + 1)
            pos += 10
            if x + w > width or y + h > height:
                raise ValueError("image outside the logical screen")
            if ipacked & 0x80:
                palette = 2 << (ipacked & 7)
                pos += 3 * palette
            if ipacked & 0x40:
                raise ValueError("interlaced images are not drawn here")
            if palette == 0:
                raise ValueError("no colour table")
            min_size = data[pos]
            pos += 1
            stream = bytearray()
            while True:
                if pos >= len(data):
                    raise ValueError("truncated image data")
                n = data[pos]
                stream += data[pos + 1:pos + 1 + n]
                pos += 1 + n
                if n == 0:
                    break
            pixels = lzw_decode(bytes(stream), min_size, w * h)
            if len(pixels) != w * h:
                raise ValueError(f"{len(pixels)} pixels decoded, {w * h} expected")
            if max(pixels, default=0) >= palette:
                raise ValueError("pixel index beyond the colour table")
            if data.find(b"\x3B", pos) < 0:
                raise ValueError("no trailer")
            return width, height, palette, pixels
        else:
            raise ValueError(f"unknown block 0x{block:02X}")


def lzw_decode(stream, min_size, expected):
    if not 2 <= min_size <= 11:
        raise ValueError(f"LZW minimum code size {min_size}")
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    size = min_size + 1
    table = None
    prev = None
    out = bytearray()
    bitpos, total = 0, len(stream) * 8
    while True:
        if bitpos + size > total:
            raise ValueError("LZW data ends without an end code")
        code = 0
        for i in range(size):
            if stream[(bitpos + i) >> 3] & (1 << ((bitpos + i) & 7)):
                code |= 1 << i
        bitpos += size
        if code == clear:
            table = [bytes([i]) for i in range(clear)] + [b"", b""]
            size, prev = min_size + 1, None
            continue
        if code == eoi:
            return bytes(out)
        if table is None:
            raise ValueError("LZW data does not start with a clear code")
        if prev is None:
            if code >= clear:
                raise ValueError("first LZW code is not a colour")
            entry = table[code]
        elif code < len(table):
            entry = table[code]
            if len(table) < 4096:
                table.append(prev + entry[:1])
        elif code == len(table):
            entry = prev + prev[:1]
            table.append(entry)
        else:
            raise ValueError(f"LZW code {code} beyond the table ({len(table)})")
        out += entry
        if len(out) > expected:
            raise ValueError("more pixels than the image holds")
        prev = entry
        if len(table) == (1 << size) and size < 12:
            size += 1


def check_bmp(data):
    if data[:2] != b"BM" or len(data) < 54:
        raise ValueError("no bitmap header")
    size, offset = struct.unpack_from("<I", data, 2)[0], struct.unpack_from("<I", data, 10)[0]
    hsize, w, h, planes, bpp, compression, image = struct.unpack_from("<IiiHHII", data, 14)
    if size != len(data):
        raise ValueError(f"file size field {size}, file has {len(data)} bytes")
    if hsize < 40 or planes != 1 or bpp != 24 or compression != 0:
        raise ValueError("not an uncompressed 24-bit bitmap")
    row = (w * 3 + 3) & ~3
    if w <= 0 or h == 0 or offset + row * abs(h) > len(data):
        raise ValueError("pixel data shorter than width x height")
    return w, abs(h)


def check_wmf(data):
    if len(data) < 40 or struct.unpack_from("<I", data, 0)[0] != 0x9AC6CDD7:
        raise ValueError("no placeable metafile header")
    checksum = 0
    for (word,) in struct.iter_unpack("<H", data[:20]):
        checksum ^= word
    if checksum != struct.unpack_from("<H", data, 20)[0]:
        raise ValueError("placeable header checksum wrong")
    left, top, right, bottom, inch = struct.unpack_from("<hhhhH", data, 6)
    mtype, hsize, version, size, objects, max_record, _ = struct.unpack_from("<HHHIHIH", data, 22)
    if mtype not in (1, 2) or hsize != 9 or version not in (0x0100, 0x0300):
        raise ValueError("bad metafile header")
    if 22 + size * 2 != len(data):
        raise ValueError(f"metafile size field {size} words, file holds {(len(data) - 22) // 2}")
    pos, last = 22 + 18, None
    while pos < len(data):
        words, function = struct.unpack_from("<IH", data, pos)
        if words < 3 or pos + words * 2 > len(data) or words > max_record:
            raise ValueError(f"record at byte {pos} has a bad size ({words} words)")
        last = function
        pos += words * 2
    if last != 0:
        raise ValueError("metafile does not end with an end-of-file record")
    if inch == 0 or right <= left or bottom <= top:
        raise ValueError("empty bounding box")
    return int((right - left) * 96 / inch), int((bottom - top) * 96 / inch)


def check_picture(pr, name, fit=None, exact=None):
    """Checks one picture named by the control; fit = (w, h) it must not exceed, exact = (w, h)."""
    path = pr.resolve(name)
    if path is None:
        pr.error(f"picture '{name}' is missing")
        return
    with open(path, "rb") as f:
        data = f.read()
    ext = os.path.splitext(path)[1].lower()
    try:
        if ext == ".gif":
            w, h, _, _ = gif_decode(data)
        elif ext == ".bmp":
            w, h = check_bmp(data)
        elif ext == ".wmf":
            w, h = check_wmf(data)
            converted = wmf_converts(path)
            if converted is not None:
                raise ValueError(f"libwmf cannot convert it: {converted}")
        else:
            raise ValueError("not a bitmap, GIF or metafile")
    except (ValueError, struct.error) as e:
        pr.error(f"picture '{name}': {e}")
        return
    pr.pictures_checked += 1
    if exact and (w, h) != exact:
        pr.error(f"picture '{name}' is {w}x{h}, the control's surface is {exact[0]}x{exact[1]}")
    if fit and (w > fit[0] or h > fit[1]):
        pr.error(f"picture '{name}' is {w}x{h}, larger than its footer key ({fit[0]}x{fit[1]})")


def wmf_converts(path):
    """None when libwmf converts the metafile, else the reason."""
    tool = shutil.which("wmf2svg")
    if tool is None:
        return "wmf2svg (Debian package libwmf-bin) is not installed; scripts/deps installs it"
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.svg")
        result = subprocess.run([tool, "-o", out, path], capture_output=True, text=True)
        svg = ""
        if os.path.exists(out):
            with open(out, encoding="utf-8", errors="replace") as f:
                svg = f.read()
        if result.returncode != 0 or "<svg" not in svg:
            return (result.stderr or "no SVG written").strip()
    return None


def key_slot(width):
    """Largest picture that fits one of the eleven keys of the footer bar at a width, in pixels."""
    fx, fy = FACTORS[width]
    return int(19200 * fx / 15 / 11), int(1620 * fy / 15)


# ---------------------------------------------------------------------------------------------------
# The control's view of a page

def bit(mask, b):
    return (mask & (1 << b)) == (1 << b)


def page_items(masks, page):
    """What page p shows, from the masks of its two columns: switches {k: text number}, inputs and
    outputs {slot: text number}, as the control builds the page. Also the conflicts found."""
    o, g = (0, page) if page <= 2 else (300, page - 2)
    switches, inputs, outputs, conflicts = {}, {}, {}, []
    for c in (1, 2):
        sw, inp, out = (m[2 * (page - 1) + c - 1] for m in masks)
        for i in range(1, 9):
            if bit(sw, i - 1):
                k = 8 * (c - 1) + i
                switches[k] = 200 + o + 16 * (g - 1) + k
        for i in range(1, 17):
            v = 16 * (c - 1) + i
            if bit(inp, i - 1) and bit(out, i - 1):
                conflicts.append(f"slot {v} is set in both the Input and the Output mask")
            if bit(out, i - 1):
                outputs[v] = 100 + o + 32 * (g - 1) + v
            elif bit(inp, i - 1):
                inputs[v] = o + 32 * (g - 1) + v
    for k in switches:
        for v in (2 * k - 1, 2 * k):
            if v in inputs or v in outputs:
                conflicts.append(f"slot {v} shares its place with the visible switch {k}")
    return switches, inputs, outputs, conflicts


def names(designation, page):
    prefix = f"Ch1.{designation}_T_kx<.m{designation}"
    s, g = ("", page) if page <= 2 else ("2", page - 2)
    return prefix + f"_kx_schalter{s}{g}>", prefix + f"_kx_input{s}{g}>"


# ---------------------------------------------------------------------------------------------------

def check(root):
    pr = Project(root)
    if not os.path.isdir(pr.root):
        pr.error(f"{root} is not a folder")
        return pr

    # Runtime settings and the variables the control reads at startup and show
    rt = read_runtime_ini(pr)
    runtime = {k: v for k, (_, v) in rt.get("Runtime", {}).items()}
    for key in ("Languages", "Language", "BlockElementType", "Machines", "EntryPermission"):
        if key not in runtime:
            pr.error(f"Runtime.ini: [Runtime] has no {key}")
    machines = [m for m in runtime.get("Machines", "").split(",") if m]
    for m in machines:
        if not DESIGNATION.match(m):
            pr.error(f"Runtime.ini: machine designation {m!r} is not plain letters, digits and '_'")
    if len(set(machines)) != len(machines):
        pr.error("Runtime.ini: a machine designation appears twice in Machines")
    languages = [lang for lang in runtime.get("Languages", "").split(",") if lang]
    if runtime.get("Language") not in languages:
        pr.error(f"Runtime.ini: Language {runtime.get('Language')!r} is not one of Languages")
    if not re.fullmatch(r"-?\d+", runtime.get("EntryPermission", "1")):
        pr.error("Runtime.ini: EntryPermission is not a number")

    variables = {}
    for name, (number, text) in rt.get("Variables", {}).items():
        typed = parse_typed(pr, name, number, text)
        if typed:
            variables[name] = typed
    required = {
        "parameter<.aufloesung>": "int16", "parameter<.maschinenanzahl>": "int16",
        "Ch-1.intern<.aktuelle_maschine>": "int16", "Ch-1.intern<.passwort>": "int16",
        "Ch-1.intern<.ocxname>": "text", "Ch-1.param_client<.arabisch>": "bool",
    }
    for i in range(1, len(machines) + 1):
        required[f"parameter<.maschinenbez_{i}>"] = "text"
    for name, kind in required.items():
        if name not in variables:
            pr.error(f"Runtime.ini: [Variables] lacks {name}, which the control reads at startup")
        elif variables[name][0] != kind:
            pr.error(f"Runtime.ini: {name} is {variables[name][0]}, the control expects {kind}")

    def value(name, default=None):
        return variables.get(name, (None, default))[1]

    if value("parameter<.maschinenanzahl>") != len(machines):
        pr.error(f"Runtime.ini: parameter<.maschinenanzahl> is {value('parameter<.maschinenanzahl>')}, "
                 f"Machines lists {len(machines)}")
    for i, m in enumerate(machines, start=1):
        if value(f"parameter<.maschinenbez_{i}>") not in (None, m):
            pr.error(f"Runtime.ini: parameter<.maschinenbez_{i}> is {value(f'parameter<.maschinenbez_{i}>')!r}, "
                     f"Machines says {m!r}")
    if value("parameter<.aufloesung>") not in (None,) + WIDTHS:
        pr.error("Runtime.ini: parameter<.aufloesung> is not 800, 1024 or 1280")
    if value("Ch-1.intern<.aktuelle_maschine>") not in (None,) + tuple(range(1, len(machines) + 1)):
        pr.error("Runtime.ini: Ch-1.intern<.aktuelle_maschine> is not the number of a configured machine")
    if value("Ch-1.intern<.passwort>") not in (None,) + tuple(LEVELS):
        pr.error("Runtime.ini: Ch-1.intern<.passwort> is not a password level 0 to 5")

    # Page and channel configuration
    prog = read_profile(pr, "Parameter\\Program.ini")
    with_more = prog.get("project", {}).get("withmoretolvaric", "").upper() == "TRUE"
    pages = 4 if with_more else 2
    layouts = {}
    for mi, m in enumerate(machines, start=1):
        masks = []
        for kind in ("Switch", "Input", "Output"):
            row = []
            for n in range(1, 2 * pages + 1):
                v = profile_int(prog, f"Tolvaric{mi}", f"{kind}{n}")
                if v is None:
                    pr.error(f"Program.ini: [Tolvaric{mi}] has no {kind}{n} (a missing mask shows every item)")
                    v = -1
                row.append(v)
            masks.append(row)
        layouts[m] = {}
        for p in range(1, pages + 1):
            sw, inp, out, conflicts = page_items(masks, p)
            for text in conflicts:
                pr.error(f"Program.ini: machine {mi} ({m}), page {p}: {text}")
            layouts[m][p] = (sw, inp, out)

    # Texts
    texts = {}
    for lang in languages:
        rel = f"Texts/{lang}.txt"
        path = pr.resolve(rel)
        if path is None:
            pr.error(f"{rel}: missing (language {lang} is configured)")
            continue
        entries = {}
        try:
            with open(path, "rb") as f:
                raw = f.read()
            if raw.startswith(b"\xef\xbb\xbf"):
                pr.error(f"{rel}: starts with a byte order mark")
            for number, line in enumerate(raw.decode("utf-8").splitlines(), start=1):
                if not line.strip() or line.startswith("#"):
                    continue
                key, sep, text = line.partition("=")
                if not sep or not key or key != key.strip() or key.startswith("@"):
                    pr.error(f"{rel}:{number}: not a key=text line (keys without the leading '@'): {line!r}")
                elif key in entries:
                    pr.error(f"{rel}:{number}: key {key} appears twice")
                elif not text.strip():
                    pr.error(f"{rel}:{number}: key {key} has an empty text")
                else:
                    entries[key] = text
        except UnicodeDecodeError as e:
            pr.error(f"{rel}: not UTF-8 ({e})")
        texts[lang] = entries
    needed = {f"{OCX}.{n}" for n in range(0, 5)} | {"10000", "Standard.15000", "param_l1", "param_l2"}
    for mi in range(1, len(machines) + 1):
        needed |= {str(1000 + 100 * mi + k) for k in range(1, 12)}
    labels = set()
    for m, layout in layouts.items():
        for p, (sw, inp, out) in layout.items():
            labels |= {f"{OCX}.{m}.{n}" for n in list(sw.values()) + list(inp.values()) + list(out.values())}
    for lang, entries in texts.items():
        for key in sorted(needed | labels, key=lambda k: (len(k), k)):
            if key not in entries:
                what = "label of a shown item" if key in labels else "text the control asks for"
                pr.error(f"Texts/{lang}.txt: no text for {key} ({what})")
        label_pattern = re.compile(re.escape(OCX) + r"\.([^.]+)\.\d+$")
        for key in entries:
            if label_pattern.match(key) and key not in labels:
                pr.error(f"Texts/{lang}.txt: label {key} belongs to no shown item")
    if len(texts) > 1:
        first, *others = texts
        for lang in others:
            for key in sorted(set(texts[first]) ^ set(texts[lang])):
                pr.error(f"Texts: key {key} is in only one of {first}.txt and {lang}.txt")

    # Footer configuration, read with the control's line model
    ini_path = pr.resolve(f"{OCX}\\{OCX}.ini")
    model = LineModel("")
    if ini_path is None:
        pr.error(f"{OCX}/{OCX}.ini: missing")
    else:
        with open(ini_path, "rb") as f:
            raw = f.read()
        if re.search(rb"(?<!\r)\n", raw):
            pr.error(f"{OCX}/{OCX}.ini: has lines ending in a bare line feed; the control ends lines at CR")
        model = LineModel(raw.decode("latin-1"))
    footer = {}
    for k in range(1, 11):
        entry = model.find("Footer", f"F{k}")
        if entry is None or not entry.strip():
            pr.error(f"{OCX}.ini: [Footer] has no picture for F{k}")
        else:
            footer[k] = entry
    for mi, m in enumerate(machines, start=1):
        if all(model.find(f"Machine{mi}", f"F{k}") is None for k in range(1, 11)):
            pr.error(f"{OCX}.ini: no [Machine{mi}] section with F1..F10 for {m}")

    # Every picture the control will ask for
    for w in WIDTHS:
        slot = key_slot(w)
        for name in (f"Standard\\empty_{w}.gif", f"standard\\empty_{w}.gif", f"standard\\F_PageUp_{w}.gif",
                     f"standard\\F_PageDown_{w}.gif", f"Standard\\F_Exit_{w}.gif", f"Standard\\F_engine_{w}.gif"):
            check_picture(pr, name, fit=slot)
        for m in machines:
            check_picture(pr, f"Standard\\Machinesymbol_{m}_{w}.gif", fit=slot)
        if 3 in footer:
            for level in LEVELS:
                check_picture(pr, f"{footer[3]}{level}_{w}.gif", fit=slot)
        fx, fy = FACTORS[w]
        check_picture(pr, f"{OCX}\\{OCX}_{w}.bmp", exact=(w, int(round(15360 * fy / 15))))
    for k, name in footer.items():
        if k != 3:
            check_picture(pr, name.strip(), fit=key_slot(1280))
    for name in ("Standard\\OK.wmf", "Standard\\ESC.wmf"):
        check_picture(pr, name, fit=key_slot(1280))

    # Definitions
    db_path = pr.resolve(f"{OCX}\\{OCX}.mdb")
    definitions = {}
    if db_path is None:
        pr.error(f"{OCX}/{OCX}.mdb: missing")
    else:
        try:
            con = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
            try:
                cols = {r[1].lower() for r in con.execute("PRAGMA table_info(PRESET_DEFS)")}
                wanted = ("machine_type", "var_name", "offset_or_bitno", "abs_min", "abs_max", "min", "max", "pass")
                missing = [c for c in wanted if c not in cols]
                if missing:
                    pr.error(f"{OCX}.mdb: table PRESET_DEFS lacks {', '.join(missing)}")
                else:
                    rows = con.execute("SELECT machine_type, var_name, offset_or_bitno, abs_min, abs_max, "
                                       "Min, Max, Pass FROM PRESET_DEFS").fetchall()
                    for row in rows:
                        check_definition(pr, row, machines, definitions)
            finally:
                con.close()
        except sqlite3.Error as e:
            pr.error(f"{OCX}.mdb: {e}")
    used = set()
    for m, layout in layouts.items():
        for p, (sw, inp, out) in layout.items():
            sname, iname = names(m, p)
            g = p if p <= 2 else p - 2
            wanted = [(sname, k - 1, f"switch {k}") for k in sw]
            wanted += [(iname, (v - 1) + (g - 1) * 32, f"input slot {v}") for v in inp]
            for var, offset, what in wanted:
                key = (m, var.lower(), offset)  # the control finds a definition without regard to case
                used.add(key)
                if key not in definitions:
                    pr.error(f"{OCX}.mdb: no definition for {m}, page {p}, {what} ({var} {offset})")
    for key in sorted(set(definitions) - used):
        pr.error(f"{OCX}.mdb: definition {key[0]} {definitions[key][5]} {key[2]} belongs to no shown switch or input")

    # First controller values
    for section, entries in rt.items():
        if not section.startswith("Initial."):
            continue
        m = section[len("Initial."):]
        if m not in machines:
            pr.error(f"Runtime.ini: [{section}] names no configured machine")
            continue
        blocks = {}
        for key, (number, text) in entries.items():
            if key in INITIAL_KEYS:
                if not re.fullmatch(r"-?\d+", text) or not -(1 << 31) <= int(text) < (1 << 32):
                    pr.error(f"Runtime.ini:{number}: {key} is not a 32-bit switch word")
            elif key in INITIAL_BLOCKS:
                try:
                    values = [float(x) for x in text.split(",")]
                except ValueError:
                    pr.error(f"Runtime.ini:{number}: {key} is not a comma-separated list of numbers")
                    continue
                if len(values) > 64:
                    pr.error(f"Runtime.ini:{number}: {key} has {len(values)} values, a block holds 64")
                blocks[key] = values
            else:
                pr.error(f"Runtime.ini:{number}: unknown key {key} in [{section}]")
        for p, (sw, inp, out) in layouts.get(m, {}).items():
            _, iname = names(m, p)
            g, block = (p, "input") if p <= 2 else (p - 2, "input2")
            for v in inp:
                e = (v - 1) + (g - 1) * 32
                vals = blocks.get(block, [])
                x = vals[e] if e < len(vals) else 0.0
                d = definitions.get((m, iname.lower(), e))
                if d and not d[2] <= x <= d[3]:
                    pr.error(f"Runtime.ini: [{section}] {block} element {e} = {x:g} (page {p}, slot {v}) lies "
                             f"outside its limits {d[2]:g}..{d[3]:g}")
    return pr


def check_definition(pr, row, machines, definitions):
    machine, var, offset, abs_min, abs_max, lo, hi, level = row
    where = f"{OCX}.mdb: row {machine} {var} {offset}"
    if machine not in machines:
        pr.error(f"{where}: machine type {machine!r} is not configured")
        return
    if not isinstance(var, str) or not var:
        pr.error(f"{where}: var_name is empty")
        return
    if not all(isinstance(x, (int, float)) for x in (abs_min, abs_max, lo, hi)):
        pr.error(f"{where}: a limit is empty or not a number")
        return
    if not isinstance(offset, int) or not -32768 <= offset <= 32767 or not isinstance(level, int):
        pr.error(f"{where}: offset_or_bitno or Pass is not a 16-bit integer")
        return
    if level not in LEVELS:
        pr.error(f"{where}: Pass {level} is not an access level 0 to 5")
    if not abs_min <= lo <= hi <= abs_max:
        pr.error(f"{where}: limits must satisfy abs_min <= Min <= Max <= abs_max, "
                 f"have {abs_min:g} <= {lo:g} <= {hi:g} <= {abs_max:g}")
    key = (machine, var.lower(), offset)
    if key in definitions:
        pr.error(f"{where}: defined twice (the control would use the later row only)")
    definitions[key] = (abs_min, abs_max, lo, hi, level, var)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    pr = check(argv[1])
    for e in pr.errors:
        print(e)
    if pr.errors:
        print(f"{len(pr.errors)} problem(s) in {argv[1]}")
        return 1
    print(f"{argv[1]}: complete and consistent ({pr.pictures_checked} pictures checked)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
