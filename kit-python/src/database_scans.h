#pragma once

// The Database's whole-table reads and analytics outside a transaction:
// the batched scan with its Python callback, the time-travel read, the
// approximate and incremental aggregates, set similarity, filter
// explanation, TSV exchange and the application table names.

#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(database, table_names, Shared, (),
             R"(Application table names, excluding the reserved `__kit_*` tables. This is
the Python analogue of the raw database accessor.)");
KITPY_METHOD(database, export_tsv, Shared, ("table"), "Export every visible row of `table` as a TSV document.");
KITPY_METHOD(database, import_tsv, Shared, ("table", "text"),
             "Import a TSV document into `table`; returns the number of rows inserted.");
KITPY_METHOD(database, rows_at_epoch, Shared, ("table", "epoch"),
             "Read every row of `table` visible at commit `epoch` (MVCC time-travel).");
KITPY_METHOD(database, approx_aggregate, Shared, ("table", "agg", "column", "z"),
             R"(Approximate aggregate (`count`/`sum`/`avg`) from the reservoir sample with
a `z`-score confidence interval. Returns a dict, or `None` when the
reservoir is empty. (Native conversion — no JSON round-trip.))");
// Streams the table to `callback` in lists of row dicts. Reads hold no
// table lock while the callback runs, so it may use the same table; in a
// database with read gates the rows pass them as every read does.
KITPY_METHOD(database, scan_batched, Shared, ("table", "batch_size", "callback"),
             R"(Stream `table` in batches of at most `batch_size` rows; `callback` is
invoked once per batch with a list of dict rows.)");
KITPY_METHOD(database, set_similarity, Shared, ("table", "column", "query", "k"),
             R"(Rank rows by Jaccard set-similarity between `query` and the string set in
`column`, returning the top `k` as `{row, similarity}` dicts.)");
KITPY_METHOD(database, incremental_aggregate, Shared, ("table", "agg", "column", "filter"),
             R"(Incrementally-maintained aggregate (`count`/`sum`/`min`/`max`/`avg`) over
`table`, optionally filtered by the friendly `filter` object (which must
translate exactly to index conditions). Returns a dict
`{value, incremental, delta_rows}`; the value is always exact. (Native
conversion — no JSON round-trip.))");
KITPY_METHOD(database, explain, Shared, ("table", "filter"),
             R"(Explain how `filter` (the friendly filter object) would push down against
`table`. Returns a dict; does not run the query. (Native conversion.))");

}  // namespace rerazuder::kitpy
