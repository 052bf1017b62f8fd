"""What QUADRIX should write, computed apart from the program.

A small model of a QUADRIX run with standard input and output redirected: the console bytes
(CR and LF written as CR LF, NUL dropped, the DOS column and the fit check at width 80; status
texts appended, since moving to column one writes nothing there) and the bytes that reach LPT1
(every CR followed by an LF of the channel's own, line ends, form feeds, the set-up and reset
sequences). It knows only the documented rules, so the tests can hold the real binary to it.
"""

import re

# The banner's credit after this is the program's own wording.
BANNER_START = b"QUADRIX Version 1.2 - "
SETUP = bytes([0x1B, 0x43, 0x21, 0x0F, 0x1B, 0x4D, 0x1B, 0x53, 0x30, 0x1B, 0x41, 0x06, 0x0D, 0x0A])
RESET = bytes([0x1B, 0x40])
MODULE = b"QUADRIX "

LINES_PER_PAGE = 60
PAGE_WIDTH = 79
HEADING_WIDTH = 160
TAB_WIDTH = 8
FF = 0x0C
DLE = 0x10


class RunError(Exception):
    """A run-time error: the run stops where it was raised."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def add16(a, b):
    total = a + b
    if not -32768 <= total <= 32767:
        raise RunError(b"Overflow")
    return total


# ---- texts and numbers ----------------------------------------------------------------------

def number_form(value):
    """Sign position and digits of a whole number, 7 significant digits, no trailing blank."""
    sign = b"-" if value < 0 else b" "
    digits = str(abs(int(value)))
    if len(digits) <= 7:
        return sign + digits.encode()
    power = len(digits) - 1
    kept = int(digits[:7]) + (1 if digits[7] >= "5" else 0)
    if kept == 10_000_000:
        kept, power = 1_000_000, power + 1
    mantissa = str(kept).rstrip("0")
    text = mantissa[0] + ("." + mantissa[1:] if len(mantissa) > 1 else "")
    return sign + f"{text}E+{power:02d}".encode()


def int_to_text(value):
    return number_form(value)


# ---- text file input ------------------------------------------------------------------------

def read_lines(data):
    """The lines of a disk file: CR or CR LF ends one, a lone LF is data and makes the byte
    after its run data too (even a CR), NUL is dropped, the first 1Ah ends the file."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    lines = []
    i, n = 0, len(data)
    while i < n:
        line = bytearray()
        while i < n:
            b = data[i]
            i += 1
            if b == 13:
                if i < n and data[i] == 10:
                    i += 1
                break
            if b == 10:
                line.append(b)
                while i < n and data[i] == 10:
                    line.append(10)
                    i += 1
                if i < n:
                    b = data[i]
                    i += 1
                    if b != 0:
                        line.append(b)
                continue
            if b != 0:
                line.append(b)
        lines.append(bytes(line))
    return lines


def read_unix_lines(data):
    """The lines of a disk file read with --unix: CR LF, a lone CR and a lone LF each end a
    line, NUL is dropped, the first 1Ah ends the file."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    data = data.replace(b"\0", b"")
    lines = re.split(rb"\r\n|\r|\n", data)
    if lines[-1] == b"":
        lines.pop()  # what follows the last line end is no line
    return lines


# The near forms QUADRIX prints for characters code page 437 lacks.
NEAR_FORMS = {"\u2018": b"'", "\u2019": b"'", "\u201a": b"'", "\u2032": b"'",
              "\u201c": b'"', "\u201d": b'"', "\u201e": b'"', "\u2033": b'"',
              "\u2212": b"-", "\u2026": b"."}
NEAR_FORMS.update({chr(c): b"-" for c in range(0x2010, 0x2016)})


def characters(raw):
    """The bytes of raw with each valid UTF-8 character as code page 437 prints it (Python's
    own cp437 codec, else a near form, else ?); a byte of no valid sequence stays itself."""
    out = bytearray()
    for ch in raw.decode("utf-8", errors="surrogateescape"):
        code = ord(ch)
        if 0xDC80 <= code <= 0xDCFF:  # a byte Python's decoder could not take
            out.append(code - 0xDC00)
        elif code < 0x80:
            out.append(code)
        else:
            try:
                out += ch.encode("cp437")
            except UnicodeEncodeError:
                out += NEAR_FORMS.get(ch, b"?")
    return bytes(out)


# ---- redirected console ---------------------------------------------------------------------

_CONSOLE_CONTROL = re.compile(rb"[\x00\x09-\x0d]")


class Console:
    width = 80

    def __init__(self):
        self.out = bytearray()
        self.column = 1  # 8 bits, 1-based

    def _byte(self, b):
        if b == 0:
            return
        if b in (10, 13):
            self.out += b"\r\n"
            self.column = 1
        elif b == 9:
            self.out.append(b)
            self.column = (((self.column - 1) // 8 + 1) * 8 + 1) & 0xFF
        elif b in (11, 12):
            self.out.append(b)
            self.column = 1
        else:
            self.out.append(b)
            self.column = (self.column + 1) & 0xFF

    def item(self, data):
        c = self.column - 1
        if c > 0 and (len(data) > 255 or len(data) > self.width - c):
            self._byte(13)
        if not _CONSOLE_CONTROL.search(data):
            self.out += data
            self.column = (self.column + len(data)) & 0xFF
        else:
            for b in data:
                self._byte(b)

    def text(self, data):
        self.item(data)

    def number(self, value):
        self.item(number_form(value) + b" ")

    def end_line(self):
        self._byte(13)

    def direct(self, data):
        self.out += data


# ---- printer channel ------------------------------------------------------------------------

class Printer:
    def __init__(self, width=200):
        self.out = bytearray()
        self.width = width
        self.column = 0
        self.last_cr = False
        self.in_line_end = False
        self.opened = False

    def _byte(self, b):
        self.opened = True
        if b >= 32:
            self.column = (self.column + 1) & 0xFF
        elif b == 13:
            self.column = 0
        elif b == 8 and self.column:
            self.column -= 1
        if not (b == 10 and self.in_line_end and self.last_cr):
            self.out.append(b)
        self.last_cr = b == 13
        if b == 13:
            self.out.append(10)
        if self.width != 255 and b >= 32 and self.column >= self.width:
            self._byte(13)

    def _line_end(self):
        self.in_line_end = True
        self._byte(13)
        self._byte(10)
        self.in_line_end = False

    def piece(self, data):
        """Bytes with no line end after them."""
        if self.width != 255 and self.column > 0 and (
                len(data) > 255 or len(data) > self.width - self.column):
            self._line_end()
        if data and min(data) >= 32 and self.column + len(data) < self.width:
            self.opened = True
            self.out += data
            self.column += len(data)
            self.last_cr = False
            return
        for b in data:
            self._byte(b)

    def line(self, data):
        self.piece(data)
        self._line_end()


# ---- the job ----------------------------------------------------------------------------------

def expand_tabs(raw):
    """A line as it stands on a logical page before it is cut: each tab is blanks up to the
    next stop at columns 1, 9, 17, ...; every other byte takes one column."""
    out = bytearray()
    for b in raw:
        if b == 9:
            out += b" " * (TAB_WIDTH - len(out) % TAB_WIDTH)
        else:
            out.append(b)
    return bytes(out)


def page_line(raw):
    """A line as a logical page keeps it: tabs expanded, cut at 79, first FF and first 10h
    made blanks."""
    line = bytearray(expand_tabs(raw)[:PAGE_WIDTH])
    for code in (FF, DLE):
        at = line.find(code)
        if at >= 0:
            line[at] = 0x20
    return bytes(line)


def logical_pages(lines):
    """The logical pages in print order. A page takes 60 lines; a line holding a form feed
    anywhere ends the page it was read for, which stays empty when that line would have been
    its first, and opens the next page. No line is lost at the end of the file."""
    pages = []
    for raw in lines:
        line = page_line(raw)
        fresh = not pages or len(pages[-1]) == LINES_PER_PAGE
        if b"\x0c" in raw:
            if fresh:
                pages.append([])
            pages.append([line])
        else:
            if fresh:
                pages.append([])
            pages[-1].append(line)
    return pages


def pre_scan(con, lines, prompts=True):
    con.text(b"Testing for print file truncation...")
    con.end_line()
    counted, pages, in_page, truncated = 0, 1, 0, 0
    for line in lines:
        if b"\x0c" in line:
            pages, in_page = pages + 1, 1
        else:
            in_page += 1
            if in_page > LINES_PER_PAGE:
                pages, in_page = pages + 1, 1
        counted += 1
        con.text(b"Reading record ")
        con.number(counted)
        columns = len(expand_tabs(line))
        if columns > PAGE_WIDTH:
            con.end_line()
            con.text(b"Truncation of ")
            con.number(columns - PAGE_WIDTH)
            con.text(b" bytes will occur")
            con.end_line()
            con.text(line)
            con.end_line()
            con.end_line()
            truncated += 1
    con.end_line()
    con.text(b"Completed reading file for test of truncation")
    con.end_line()
    con.number(pages)
    con.text(b"pages will be printed, ")
    con.number(counted)
    con.text(b" lines counted")
    con.end_line()
    sheets = (pages + 3) // 4
    if sheets > 32767:
        raise RunError(b"Overflow")
    con.number(sheets)
    con.text(b" pieces of paper will be used...")
    con.end_line()
    con.end_line()
    if truncated:
        closing = [b"Truncation will occur during print process", None]
        prompt = [b"Press any key to continue with print", b"Press CTL-BREAK or ESC to abort..."]
    else:
        closing = [b"No truncation problems found"]
        prompt = [b"Press any key to continue with print...", b"Press ESC to abort ..."]
    if prompts:
        closing += prompt
    for text in closing:
        if text is None:
            con.text(b"Total of")
            con.number(truncated)
            con.text(b"line(s) found in error")
        else:
            con.text(text)
        con.end_line()


def heading(left, name):
    text = (b"Printing pages " + int_to_text(left) + b" thru " + int_to_text(left + 1) + b" of "
            + name + b" ")
    return text[:HEADING_WIDTH] + b"-" * (HEADING_WIDTH - len(text))


def row_heading(con, prn, left, name):
    con.text(b"Printing pages ")
    con.number(left)
    con.text(b" thru ")
    con.number(add16(left, 1))
    con.end_line()
    prn.line(heading(left, name))


def row_text(con, prn, left_page, right_page):
    prn.line(b"")
    for i in range(LINES_PER_PAGE):
        con.text(b"Line ")
        con.number(i + 1)
        a = left_page[i] if i < len(left_page) else b""
        b = right_page[i] if i < len(right_page) else b""
        prn.line(a + b" " * (PAGE_WIDTH - len(a)) + b"| " + b)


def print_job(con, prn, name, pages):
    page_number = 1
    for first in range(0, len(pages), 4):
        sheet = pages[first:first + 4] + [[]] * 4
        lower = first + 2 < len(pages)
        con.text(b"Reading data for print")
        con.text(b"Clearing pages ")
        con.number(page_number)
        con.text(b" to ")
        con.number(add16(page_number, 4))
        con.text(b" " * 53)
        for k, word in enumerate([b"logical", b"logical", b"logical", b"Logical"]):
            con.text(b"Reading " + word + b" page " + str(k + 1).encode())
        row_heading(con, prn, page_number, name)
        page_number = add16(page_number, 2)
        row_text(con, prn, sheet[0], sheet[1])
        prn.piece(b"\x0c")
        if lower:
            row_heading(con, prn, page_number, name)
            row_text(con, prn, sheet[2], sheet[3])
        page_number = add16(page_number, 2)
        prn.piece(b"\x0c")


class Outcome:
    """status 0 or 1; stdout as expected up to the report; printer None when LPT1 was never
    opened; error the message of the run-time error that ended the run, if any."""

    def __init__(self, status, stdout, printer, error=None):
        self.status = status
        self.stdout = stdout
        self.printer = printer
        self.error = error


def run(data, name, keys=b"x", banner=BANNER_START + b"credit", yes=False, dry_run=False,
        unix=False):
    """A run on file bytes data named name (as typed: the program upper-cases its ASCII
    letters), with keys on standard input; yes, dry_run and unix as --yes, --dry-run and
    --unix."""
    name = (name.encode() if isinstance(name, str) else name).upper()
    if unix:
        name = characters(name)
    con = Console()
    prn = Printer()

    def outcome(status, error=None):
        return Outcome(status, bytes(con.out), bytes(prn.out) if prn.opened else None, error)

    try:
        con.text(banner)
        con.end_line()
        if unix:
            bom = data.startswith(b"\xef\xbb\xbf")
            # The characters are read before the line rules drop a NUL.
            lines = read_unix_lines(characters(data[3:] if bom else data))
        else:
            lines = read_lines(data)
        pre_scan(con, lines, prompts=not dry_run)
        if dry_run or (not yes and (not keys or keys[0] == 0x1B)):
            return outcome(0)
        prn.piece(SETUP)
        print_job(con, prn, name, logical_pages(lines))
        prn.piece(RESET)
        con.direct(b"\x07")
        return outcome(0)
    except RunError as error:
        return outcome(1, error.message)


def report(message):
    """The fatal report line before its place, which the program chooses."""
    return b"\r\n" + message + b" in line No line number in module " + MODULE + b" at address "
