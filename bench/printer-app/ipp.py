"""ipp.py -- a small IPP/2.0 client over HTTP for the printer-app benches:
requests built from (group, tag, name, values) rows, answers parsed into
{name: [values]} per group, one connection per request."""
import http.client
import itertools
import struct

OPS = {"Print-Job": 0x02, "Create-Job": 0x05, "Send-Document": 0x06, "Cancel-Job": 0x08,
       "Get-Job-Attributes": 0x09, "Get-Jobs": 0x0A, "Get-Printer-Attributes": 0x0B, "Release-Job": 0x0D,
       "Pause-Printer": 0x10, "Resume-Printer": 0x11, "Create-Printer": 0x4C, "Delete-Printer": 0x4E,
       "Get-Printers": 0x4F}
OPERATION, JOB, END, PRINTER = 0x01, 0x02, 0x03, 0x04
INTEGER, BOOLEAN, ENUM, DATETIME, RANGE = 0x21, 0x22, 0x23, 0x31, 0x33
BEGIN_COLLECTION, END_COLLECTION, MEMBER_NAME = 0x34, 0x37, 0x4A
TEXT, NAME, KEYWORD, URI, CHARSET, LANGUAGE, MIME = 0x41, 0x42, 0x44, 0x45, 0x47, 0x48, 0x49
JOB_STATES = {3: "pending", 4: "pending-held", 5: "processing", 6: "processing-stopped", 7: "canceled",
              8: "aborted", 9: "completed"}
PRINTER_STATES = {3: "idle", 4: "processing", 5: "stopped"}
_ids = itertools.count(1)


class Error(Exception):
    """No answer: the connection failed, was cut, or the answer was not IPP."""


class Response:
    def __init__(self, status, groups):
        self.status = status    # IPP status code
        self.groups = groups    # [(group tag, {name: [values]})] in answer order

    @property
    def ok(self):
        return self.status < 0x100

    def group(self, tag):
        """The first group with this tag, {} when none."""
        return next((attrs for t, attrs in self.groups if t == tag), {})

    def all(self, tag):
        return [attrs for t, attrs in self.groups if t == tag]

    def first(self, name, default=None):
        for _, attrs in self.groups:
            if name in attrs:
                return attrs[name][0]
        return default


def _value(tag, value):
    if tag in (INTEGER, ENUM):
        return struct.pack(">i", value)
    if tag == BOOLEAN:
        return bytes([1 if value else 0])
    if tag == RANGE:
        return struct.pack(">ii", *value)
    return value if isinstance(value, bytes) else str(value).encode()


def encode(operation, attributes, version=(2, 0)):
    """The request: operation name, rows of (group, tag, name, value or [values])."""
    out = bytearray(bytes(version) + struct.pack(">hi", OPS[operation], next(_ids)))
    out += bytes([OPERATION])
    for tag, name, value in (("charset", "attributes-charset", "utf-8"),
                             ("language", "attributes-natural-language", "en")):
        out += bytes([CHARSET if tag == "charset" else LANGUAGE]) + struct.pack(">h", len(name)) + name.encode()
        out += struct.pack(">h", len(value)) + value.encode()
    group = OPERATION
    for row_group, tag, name, values in attributes:
        if row_group != group:
            out += bytes([row_group])
            group = row_group
        for i, v in enumerate(values if isinstance(values, list) else [values]):
            data = _value(tag, v)
            label = name.encode() if i == 0 else b""
            out += bytes([tag]) + struct.pack(">h", len(label)) + label + struct.pack(">h", len(data)) + data
    return bytes(out + bytes([END]))


def _decode_value(tag, data):
    if tag in (INTEGER, ENUM) and len(data) == 4:
        return struct.unpack(">i", data)[0]
    if tag == BOOLEAN and len(data) == 1:
        return bool(data[0])
    if tag == RANGE and len(data) == 8:
        return struct.unpack(">ii", data)
    if tag == DATETIME and len(data) == 11:
        return data
    if 0x40 <= tag <= 0x5F:
        return data.decode(errors="replace")
    if tag in (0x35, 0x36) and len(data) >= 4:  # text or name with language: the text
        skip = struct.unpack(">h", data[:2])[0]
        return data[4 + skip:].decode(errors="replace")
    return data


def decode(data):
    """Parses an answer; raises Error when it is not IPP."""
    if len(data) < 9:
        raise Error(f"short IPP answer ({len(data)} bytes)")
    status = struct.unpack(">h", data[2:4])[0]
    groups, attrs, name, depth, i = [], None, None, 0, 8
    try:
        while i < len(data):
            tag = data[i]
            i += 1
            if tag == END:
                break
            if tag < 0x10:
                attrs = {}
                groups.append((tag, attrs))
                continue
            nlen = struct.unpack(">h", data[i:i + 2])[0]
            label = data[i + 2:i + 2 + nlen].decode(errors="replace")
            i += 2 + nlen
            vlen = struct.unpack(">h", data[i:i + 2])[0]
            raw = data[i + 2:i + 2 + vlen]
            i += 2 + vlen
            if attrs is None:
                raise Error("attribute outside a group")
            if tag == BEGIN_COLLECTION:
                if depth == 0:
                    name = label or name
                    attrs.setdefault(name, []).append("{collection}")
                depth += 1
                continue
            if tag == END_COLLECTION:
                depth -= 1
                continue
            if depth:  # members of a collection are not kept
                continue
            name = label or name
            attrs.setdefault(name, []).append(_decode_value(tag, raw))
    except struct.error as e:
        raise Error(f"cut IPP answer: {e}") from None
    return Response(status, groups)


def request(port, path, operation, attributes, document=None, timeout=30, host="127.0.0.1"):
    """Sends one request (with a document file's bytes or a bytes object) and
    returns its Response; Error when there is no IPP answer."""
    body = encode(operation, attributes)
    if document is not None:
        if not isinstance(document, bytes):
            with open(document, "rb") as f:
                document = f.read()
        body += document
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request("POST", path, body=body, headers={"Content-Type": "application/ipp",
                                                       "Host": f"localhost:{port}"})
        answer = conn.getresponse()
        data = answer.read()
        if answer.status != 200:
            raise Error(f"HTTP {answer.status}")
        return decode(data)
    except (OSError, http.client.HTTPException) as e:
        raise Error(f"{type(e).__name__}: {e}") from None
    finally:
        conn.close()


def date_time(value):
    """An IPP dateTime as seconds since the epoch (UTC), None when absent."""
    import calendar
    if not isinstance(value, bytes) or len(value) != 11:
        return None
    year, month, day, hour, minute, second, decis, sign, off_h, off_m = struct.unpack(">hBBBBBBcBB", value)
    offset = (off_h * 3600 + off_m * 60) * (-1 if sign == b"-" else 1)
    return calendar.timegm((year, month, day, hour, minute, second)) - offset + decis / 10
