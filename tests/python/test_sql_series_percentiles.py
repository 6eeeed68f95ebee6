"""The series table function and the percentile aggregates from Python:
exact rows and values, and the refusals a caller sees."""

import pytest

from conftest import sql_error as error_of


@pytest.fixture
def db(items_db):
    # The series rows need no table of their own.
    return items_db


def values(db, sql):
    return [list(row.values()) for row in db.sql_rows(sql)]


def test_series_rows(db):
    assert values(db, "SELECT value FROM series(5, 1, -2)") == [[5], [3], [1]]
    assert values(db, "SELECT count(*) FROM series(0, 999999)") == [[1_000_000]]
    assert values(db, "SELECT value FROM series(9223372036854775806, 9223372036854775807)") == [
        [9223372036854775806]]


@pytest.mark.parametrize("call, message", [
    ("series(0, 1000000)", "series output is capped at 1,000,000 rows"),
    ("series(1, 10, 0)", "series step must not be 0"),
    ("series()", "series requires stop, start/stop, or start/stop/step"),
    ("series(1.5)", "series arguments must be integer literals"),
])
def test_series_refusals(db, call, message):
    assert message in error_of(db, f"SELECT value FROM {call}")


def test_percentiles_over_one_to_four(db):
    assert values(db, "SELECT median(value), percentile_cont(value, 0.25), percentile_disc(value, 0.25), "
                      "percentile(value, 50), percentile_cont(value, 0.5) FROM series(1, 4)") == [
        [2.5, 1.75, 1, 2.5, 2.5]]
    assert values(db, "SELECT median(value) FROM series(1, 4) WHERE value > 9") == [[None]]


@pytest.mark.parametrize("sql, message", [
    ("SELECT percentile(value, 150) FROM series(1, 4)", "percentile P must be between 0 and 100 inclusive"),
    ("SELECT percentile_cont(value, CASE WHEN value = 1 THEN 0.5 ELSE 0.502 END) FROM series(1, 2)",
     "percentile P must be the same for every row in the aggregate"),
])
def test_percentile_refusals(db, sql, message):
    assert message in error_of(db, sql)


def test_median_of_text_is_refused_before_any_row(db):
    assert "median arguments must be numeric" in error_of(db, "SELECT median('a') FROM series(1, 0)")
