"""The date and time, printf, quoting, encoding and blob SQL functions from
Python: exact values, one value per statement for an all-literal volatile
call, and the byte bound that fails a statement cleanly and leaves the
session answering."""
import datetime

import pytest

LIMIT_MESSAGE = "execution resource limit exceeded for SQL function result bytes: requested {}, limit 67108864"


def one(db, sql):
    rows = db.sql_rows(sql)
    assert len(rows) == 1
    (value,) = rows[0].values()
    return value


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


@pytest.mark.parametrize("sql, expected", [
    ("datetime(1700000000)", "2023-11-14 22:13:20"),
    ("datetime('1700000000')", "2023-11-14 22:13:20"),
    ("date('2024-01-31', '+1 day')", "2024-02-01"),
    ("date('2024-01-01', '+1 month')", None),
    ("date('now', 'localtime')", None),
    ("datetime('2024-01-02T03:04:05+02:00')", "2024-01-02 01:04:05"),
    ("datetime('2024-01-02 03:04:05.250')", None),
    ("datetime('2024-03-05 17:45:10', 'start of day')", "2024-03-05 00:00:00"),
    ("julianday('2000-01-01 12:00:00')", 2451545.0),
    ("julianday(2460000)", 2440587.5 + 2460000 / 86400.0),
    ("strftime('%J', '2000-01-01')", "2451544.5"),
    ("strftime('abc%', 'now')", None),
    ("strftime('%Q%%', 'now')", "%Q%"),
    ("unixepoch('1970-01-02')", 86400),
    ("timediff('2024-01-02', '2024-01-01')", 86400.0),
    ("date('2024-02-30')", None),
    ("time('12:34:56')", "12:34:56"),
    ("date('+10000-01-01')", "+10000-01-01"),
    # The calendar's two ends, and one year beyond each.
    ("datetime('-262143-01-01 00:00:00')", "-262143-01-01 00:00:00"),
    ("datetime('+262142-12-31 23:59:59')", "+262142-12-31 23:59:59"),
    ("datetime('-262144-12-31 23:59:59')", None),
    ("datetime('+262143-01-01 00:00:00')", None),
    ("datetime(9.3e18)", None),
])
def test_date_and_time_values(items_db, sql, expected):
    assert one(items_db, "SELECT " + sql) == expected


def test_the_current_time_is_utc(items_db):
    before = datetime.datetime.now(datetime.timezone.utc).date()
    got = [one(items_db, f"SELECT {call}") for call in ("date(NULL)", "date()", "date('')", "date('  NOW ')")]
    after = datetime.datetime.now(datetime.timezone.utc).date()
    for value in got:
        assert value in (before.isoformat(), after.isoformat())
    assert isinstance(one(items_db, "SELECT unixepoch()"), int)


@pytest.mark.parametrize("sql, expected", [
    ("printf('%d|%5d|%-5d|%05d', 42, 42, 42, -42)", "42|   42|42   |-0042"),
    ("printf('%#010x', 255)", "0x000000ff"),
    ("printf('%e', 1234.5)", "1.234500e3"),
    ("printf('%g', 0.00001)", "1.000000e-5"),
    ("printf('%.2f', 2.675)", "2.67"),
    ("printf('%.0f', 2.5)", "2"),
    ("printf('%Q', NULL)", "NULL"),
    ("printf('%*d', 5, 42)", "%*d"),
    ("printf('%d %d', 1)", "1 0"),
    ("printf(NULL, 1)", None),
    ("format('%s', 'x')", "x"),
    ("printf('%d', -9223372036854775808)", "-9223372036854775808"),
    ("printf('%o', -1)", "1777777777777777777777"),
    ("printf('%c', 1114112)", "\ufffd"),
    ("printf('%c', 55296)", "\ufffd"),
    ("printf('%08.3f|%q', -3.14159, 'it''s')", "-003.142|it''s"),
])
def test_printf_values(items_db, sql, expected):
    assert one(items_db, "SELECT " + sql) == expected


@pytest.mark.parametrize("sql, expected", [
    ("hex(NULL)", ""),
    ("hex('abc')", "616263"),
    ("unhex('C3A9')", "é"),
    ("unhex('FF')", None),
    ("quote(X'00AB')", "X'00AB'"),
    ("quote(1.0)", "1"),
    ("quote('it''s')", "'it''s'"),
    ("soundex('Ashcraft')", "A226"),
    ("soundex('123')", "?000"),
    ("unistr('\\u00e9')", "é"),
    ("unistr_quote('a''b')", "'a''b'"),
])
def test_quoting_and_encoding_values(items_db, sql, expected):
    assert one(items_db, "SELECT " + sql) == expected


def test_blob_lengths_and_random_draws(items_db):
    # Blobs come back as their hexadecimal text.
    assert bytes.fromhex(one(items_db, "SELECT zeroblob(0)")) == b"\x00"
    assert bytes.fromhex(one(items_db, "SELECT zeroblob(3)")) == b"\x00" * 3
    assert len(bytes.fromhex(one(items_db, "SELECT randomblob(9)"))) == 9
    assert len(bytes.fromhex(one(items_db, "SELECT randomblob(-1)"))) == 1
    assert isinstance(one(items_db, "SELECT random()"), int)


def test_an_all_literal_volatile_call_is_one_value_per_statement(items_db):
    for call in ("random()", "randomblob(8)", "datetime('now')"):
        rows = items_db.sql_rows(f"SELECT {call} AS r FROM series(1, 3)")
        assert len(rows) == 3
        assert len({row["r"] for row in rows}) == 1, call
    # Each statement draws afresh.
    assert one(items_db, "SELECT random()") != one(items_db, "SELECT random()")


@pytest.mark.parametrize("sql, requested", [
    ("SELECT zeroblob(1e12)", 1000000000000),
    ("SELECT randomblob(4000000000)", 4000000000),
    ("SELECT printf('%2000000000d', 1)", 2000000000),
    ("SELECT printf('%.100000000c', 'x')", 100000000),
    ("SELECT hex(zeroblob(40000000))", 80000000),
    ("SELECT quote(zeroblob(40000000))", 80000003),
])
def test_growth_past_the_byte_limit_fails_and_the_session_goes_on(items_db, sql, requested):
    assert LIMIT_MESSAGE.format(requested) in error_of(items_db, sql)
    assert items_db.sql_rows("SELECT 1 AS one") == [{"one": 1}]


def test_a_float_precision_clamps_to_65535_digits(items_db):
    assert one(items_db, "SELECT printf('%.2000000000f', 1.0)") == "1." + "0" * 65535
