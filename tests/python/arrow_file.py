"""A small Arrow IPC file reader of the tests' own, written from the published
format (raw flatbuffer tables, no generated code): it checks the frame
(magic at both ends, the footer, the schema message first) and returns the
column names and the rows of every record batch, for integer, float, UTF-8,
boolean, fixed-size binary and null columns."""
import struct

MAGIC = b"ARROW1"
TYPE_NULL, TYPE_INT, TYPE_FLOAT, TYPE_UTF8, TYPE_BOOL, TYPE_FIXED_BINARY = 1, 2, 3, 5, 6, 15


class Buffer:
    def __init__(self, data):
        self.data = data

    def u8(self, at):
        return self.data[at]

    def i16(self, at):
        return struct.unpack_from("<h", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def i32(self, at):
        return struct.unpack_from("<i", self.data, at)[0]

    def i64(self, at):
        return struct.unpack_from("<q", self.data, at)[0]

    def field(self, table, index):
        """Where field `index` of the table is stored, or None when absent."""
        vtable = table - self.i32(table)
        size = struct.unpack_from("<H", self.data, vtable)[0]
        slot = 4 + 2 * index
        if slot + 2 > size:
            return None
        offset = struct.unpack_from("<H", self.data, vtable + slot)[0]
        return table + offset if offset else None

    def scalar(self, table, index, read, absent=0):
        at = self.field(table, index)
        return absent if at is None else read(at)

    def ref(self, table, index):
        at = self.field(table, index)
        return None if at is None else at + self.u32(at)

    def vector(self, table, index):
        at = self.ref(table, index)
        return (0, 0) if at is None else (self.u32(at), at + 4)

    def string(self, table, index):
        at = self.ref(table, index)
        return "" if at is None else self.data[at + 4:at + 4 + self.u32(at)].decode()

    def tables(self, table, index):
        count, first = self.vector(table, index)
        return [first + 4 * i + self.u32(first + 4 * i) for i in range(count)]


def _schema(buf, schema):
    fields = []
    for field in buf.tables(schema, 1):
        kind = buf.scalar(field, 2, buf.u8)
        detail = buf.ref(field, 3)
        width = buf.scalar(detail, 0, buf.i32) if kind in (TYPE_INT, TYPE_FIXED_BINARY) else 0
        signed = bool(buf.scalar(detail, 1, buf.u8)) if kind == TYPE_INT else False
        precision = buf.scalar(detail, 0, buf.i16) if kind == TYPE_FLOAT else 0
        fields.append((buf.string(field, 0), kind, width, signed, precision))
    return fields


def _message(buf, offset):
    assert buf.u32(offset) == 0xFFFFFFFF, "continuation marker"
    message = offset + 8 + buf.u32(offset + 8)
    assert buf.scalar(message, 0, buf.i16) == 4, "metadata version"
    return message


def _column(buf, body, nodes, buffers, field, cursor):
    name, kind, width, signed, precision = field
    node = nodes + 16 * cursor[0]
    cursor[0] += 1
    length, null_count = buf.i64(node), buf.i64(node + 8)

    def next_buffer():
        at = buffers + 16 * cursor[1]
        cursor[1] += 1
        return body + buf.i64(at), buf.i64(at + 8)

    if kind == TYPE_NULL:
        return [None] * length
    validity, validity_length = next_buffer()
    valid = [validity_length == 0 or (buf.u8(validity + i // 8) >> (i % 8)) & 1 for i in range(length)]
    assert valid.count(False) == null_count, "null count"
    values, _ = next_buffer()
    if kind == TYPE_UTF8:
        data, _ = next_buffer()
        cells = [buf.data[data + buf.i32(values + 4 * i):data + buf.i32(values + 4 * i + 4)].decode()
                 for i in range(length)]
    elif kind == TYPE_FIXED_BINARY:
        cells = [bytes(buf.data[values + width * i:values + width * (i + 1)]) for i in range(length)]
    elif kind == TYPE_BOOL:
        cells = [bool((buf.u8(values + i // 8) >> (i % 8)) & 1) for i in range(length)]
    elif kind == TYPE_INT:
        size = width // 8
        form = {1: "b", 2: "h", 4: "i", 8: "q"}[size]
        form = form if signed else form.upper()
        cells = [struct.unpack_from("<" + form, buf.data, values + size * i)[0] for i in range(length)]
    elif kind == TYPE_FLOAT:
        form, size = ("<f", 4) if precision == 1 else ("<d", 8)
        cells = [struct.unpack_from(form, buf.data, values + size * i)[0] for i in range(length)]
    else:
        raise AssertionError(f"column {name}: type {kind} is not read here")
    return [cell if ok else None for cell, ok in zip(cells, valid)]


def read_arrow_file(data):
    """(column names, rows as dicts, row count of each record batch)."""
    buf = Buffer(bytes(data))
    assert buf.data[:6] == MAGIC and buf.data[-6:] == MAGIC, "magic"
    footer_length = buf.i32(len(buf.data) - 10)
    start = len(buf.data) - 10 - footer_length
    footer = start + buf.u32(start)
    fields = _schema(buf, buf.ref(footer, 1))
    first = _message(buf, 8)
    assert buf.scalar(first, 1, buf.u8) == 1, "the first message is the schema"
    assert _schema(buf, buf.ref(first, 2)) == fields, "schema message and footer agree"
    names = [field[0] for field in fields]
    rows, batch_rows = [], []
    count, blocks = buf.vector(footer, 3)
    for i in range(count):
        offset = buf.i64(blocks + 24 * i)
        metadata_length = buf.i32(blocks + 24 * i + 8)
        message = _message(buf, offset)
        assert buf.scalar(message, 1, buf.u8) == 3, "record batch message"
        batch = buf.ref(message, 2)
        body = offset + metadata_length
        _, nodes = buf.vector(batch, 1)
        _, buffers = buf.vector(batch, 2)
        cursor = [0, 0]
        columns = [_column(buf, body, nodes, buffers, field, cursor) for field in fields]
        length = buf.scalar(batch, 0, buf.i64)
        batch_rows.append(length)
        if columns:
            rows.extend(dict(zip(names, cells)) for cells in zip(*columns))
    return names, rows, batch_rows
