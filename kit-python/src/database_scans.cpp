/*
 * Reads table data for Python: names, TSV text, rows at an epoch, aggregates, set similarity,
 * filter explanations and batched scans. Most methods convert their arguments, resolve the handle,
 * make one kit call and build Python lists or dicts from the answer. The batched scan is the long
 * path: scan_table checks access, fixes one snapshot, and picks scan_direct or scan_rows, both of
 * which deliver through BatchDriver. The driver also carries an exception raised by the callback
 * back past the kit's error type, so that the caller sees the original.
 */
#include "kit-python/src/database_scans.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/include/security/read_security.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/database/table_lookup.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/incremental_aggregates.h"
#include "core/include/reads/scan_cursors.h"
#include "kit-core/include/values.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/friendly_filter.h"
#include "kit-python/src/json_values.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/operations/analytics.h"
#include "kit/include/operations/history.h"
#include "kit/include/operations/maintenance.h"
#include "kit/include/operations/statistics.h"
#include "kit/include/operations/tsv_exchange.h"
#include "kit/include/database/engine_table_access.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }
using kit::kit_fail;

// Builds one dict per row, in the kit's order; no rows give an empty list.
Outcome row_dicts(const std::vector<kit::KitRow>& rows) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return tl::unexpected(PyErr::fetch());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Outcome row = json_object_to_py(rows[i].values);
        if (!row) return row;
        // The list takes over the reference, so release() is needed to keep the Outcome from
        // dropping it a second time. A row that fails to convert returns early, and the unfinished
        // list is freed.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row->release());
    }
    return list;
}

// A friendly filter given as a Python object; it must be a dict.
tl::expected<kit::Expr, PyErr> object_filter(PyObject* filter) {
    auto value = py_to_json(filter);
    if (!value) return fail(std::move(value.error()));
    // object points into value, so value has to stay alive until parse_friendly_filter has
    // returned. A Python list or string may convert to JSON and is still refused here, because
    // only an object can hold a filter.
    const json::JsonObject* object = value->as_object();
    if (object == nullptr) return fail(validation_error("filter must be an object"));
    return kit_answer(parse_friendly_filter(*object));
}

// Copies the view into an owned string. Python's None stays nullopt and is kept apart from an
// empty string, which is passed on as a name of length zero.
std::optional<std::string> optional_text(const std::optional<string_view>& text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// One engine column the kit table also knows, in the engine's order.
struct ScanColumn {
    // The engine part asks the scan for the column; name and storage_type shape the cell in the
    // Python dict. Position matters: entry c of the projection describes column c of every batch.
    core::ProjectedColumn engine;
    std::string name;
    kit::StorageType storage_type;
};

// Hands batches of rows to the callback and keeps what it raised.
class BatchDriver {
public:
    // The callback is borrowed, without a reference of its own, so the driver must not outlive the
    // caller's PyRef.
    explicit BatchDriver(PyObject* callback) : callback_(callback) {}

    // Each call builds a new list, so a callback may keep the one it was given. Whatever the
    // callback returns is ignored; only an exception stops the scan.
    kit::KitResult<void> hand(const std::vector<json::JsonObject>& rows) {
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return kit_fail(python_failure());
        for (const json::JsonObject& row : rows) {
            Outcome dict = json_object_to_py(row);
            if (!dict) return kit_fail(kit::KitError::validation(message_of(std::move(dict.error()))));
            // PyList_Append takes its own reference, unlike PyList_SET_ITEM, so the dict is lent
            // with get() and its Outcome still releases it.
            if (PyList_Append(list.get(), dict->get()) < 0) return kit_fail(python_failure());
        }
        PyRef answer = PyRef::steal(PyObject_CallOneArg(callback_, list.get()));
        if (!answer) {
            // The exception is fetched whole, with its type, and set aside. The kit error returned
            // next only makes the scan loops stop; its text is not what the caller sees, since
            // database_scan_batched looks at raised_ first.
            raised_.emplace(PyErr::fetch());
            return kit_fail(kit::KitError::validation("scan_batched callback raised"));
        }
        return {};
    }

    // To be called once, after the scan: moving out of the optional leaves it engaged with a spent
    // value, so a second call would not come back empty.
    std::optional<PyErr> take_raised() { return std::move(raised_); }

private:
    static std::string message_of(PyErr error) {
        // Reduces a Python error to its str() text, because a kit error carries a message and no
        // exception object. If str() itself fails, that new error is cleared, so no Python
        // exception stays pending while a kit error is on its way back.
        PyRef instance = std::move(error).into_instance();
        PyRef text = PyRef::steal(PyObject_Str(instance.get()));
        if (!text) {
            PyErr_Clear();
            return "scan_batched could not convert a row";
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
        if (utf8 == nullptr) {
            PyErr_Clear();
            return "scan_batched could not convert a row";
        }
        // The UTF-8 buffer belongs to text, so it is copied before text goes out of scope. Using
        // size keeps a message with a NUL inside it whole.
        return std::string(utf8, static_cast<std::size_t>(size));
    }
    static kit::KitError python_failure() { return kit::KitError::validation(message_of(PyErr::fetch())); }

    PyObject* callback_;
    std::optional<PyErr> raised_;
};

// The direct path: column batches straight from the runs of the state the
// snapshot shares. No table lock is held, so the callback may read or
// write the same table; the snapshot's pin and run holds keep the runs.
kit::KitResult<void> scan_direct(core::ScanCursor& source, const std::vector<ScanColumn>& projection,
                                 std::size_t batch_size, BatchDriver& driver) {
    std::vector<json::JsonObject> buffer;
    buffer.reserve(batch_size);
    while (true) {
        auto batch = source.next_batch();
        if (!batch) return kit_fail(kit::kit_error_from_core_error(batch.error()));
        // There are two levels to test: the outer one is a failed read, the inner one being empty
        // is the normal end of the scan.
        if (!*batch) break;
        const std::vector<core::NativeColumn>& columns = **batch;
        // The columns of a batch run in parallel, so the first one gives the row count. A batch
        // without columns counts as zero rows.
        const std::size_t rows = columns.empty() ? 0 : columns.front().rows();
        for (std::size_t r = 0; r < rows; ++r) {
            json::JsonObject row;
            for (std::size_t c = 0; c < projection.size(); ++c) {
                // A column that the batch lacks and a cell without a value both become None. The
                // key is inserted either way, so every dict of a scan has the same keys.
                std::optional<core::Value> cell = c < columns.size() ? columns[c].get(r) : std::nullopt;
                if (!cell) {
                    row.insert(projection[c].name, json::JsonValue(nullptr));
                    continue;
                }
                auto value = kit::cell_value_to_json(*cell, projection[c].storage_type);
                if (!value) return kit_fail(std::move(value.error()));
                row.insert(projection[c].name, std::move(*value));
            }
            buffer.push_back(std::move(row));
            // Batches from the engine and batches for the callback are independent, because the
            // buffer carries rows over. With batch_size 4 and two engine batches of 3 rows, the
            // callback gets 4 rows during the second batch and the remaining 2 after the loop.
            if (buffer.size() >= batch_size) {
                if (auto handed = driver.hand(buffer); !handed) return handed;
                buffer.clear();
            }
        }
    }
    // Hands over the last, shorter batch. An empty buffer is not handed, so a table without rows
    // never reaches the callback.
    if (!buffer.empty()) return driver.hand(buffer);
    return {};
}

// The row path: every row of the same state, through the read gates, in
// runs of batch_size.
kit::KitResult<void> scan_rows(const kit::KitDatabase& kit, const kit::Table& table, const core::SnapshotCursor& state,
                               std::size_t batch_size, BatchDriver& driver) {
    // Unlike the direct path, this reads and converts the whole table before the first batch goes
    // out. Memory grows with the table, but a row that fails to convert is reported before the
    // callback has seen anything.
    auto rows = state.rows();
    if (!rows) return kit_fail(kit::kit_error_from_core_error(rows.error()));
    // The rows pass through here before any conversion, so what follows works only on what the
    // read rules let through. The count may have shrunk, which is why the reserve below uses
    // gated.
    auto gated = core::secure_result_rows(*kit.engine(), table.name, std::move(*rows), std::nullopt, nullptr);
    if (!gated) return kit_fail(kit::kit_error_from_core_error(gated.error()));
    std::vector<json::JsonObject> objects;
    objects.reserve(gated->size());
    for (const core::Row& row : *gated) {
        auto converted = kit::kit_row_from_engine(table, row);
        if (!converted) return kit_fail(std::move(converted.error()));
        objects.push_back(std::move(converted->values));
    }
    for (std::size_t start = 0; start < objects.size(); start += batch_size) {
        // The end is capped at the row count, so the last batch may be short: 5 rows at batch_size
        // 2 give the ranges 0-2, 2-4 and 4-5. batch_size must be at least 1, or start would never
        // advance; database_scan_batched sees to that.
        const std::size_t end = std::min(objects.size(), start + batch_size);
        if (auto handed = driver.hand({objects.begin() + static_cast<std::ptrdiff_t>(start),
                                       objects.begin() + static_cast<std::ptrdiff_t>(end)});
            !handed) {
            return handed;
        }
    }
    return {};
}

kit::KitResult<void> scan_table(const kit::KitDatabase& kit, string_view name, std::size_t batch_size,
                                BatchDriver& driver) {
    // The name is looked up in the kit's schema first, so a table that only the engine knows is
    // reported as unknown. Read permission is tested next, before the engine's table handle is
    // fetched.
    const kit::Table* table = kit.schema().table(name);
    if (table == nullptr) return kit_fail(kit::KitError::validation(fmt::format("unknown table '{}'", name)));
    if (auto granted = kit::authorize_table_read(*kit.engine(), *table); !granted) return granted;
    auto handle = core::table_handle(*kit.engine(), name);
    if (!handle) return kit_fail(kit::kit_error_from_core_error(handle.error()));
    // The lock is held only while the state is shared into the cursor; both
    // paths then read that one state at one read point.
    auto state = core::open_snapshot_cursor(kit.engine()->core(), *handle, nullptr, core::ReadTarget::current());
    if (!state) return kit_fail(kit::kit_error_from_core_error(state.error()));

    // A gated table skips the direct path altogether, because scan_direct hands out column data
    // without passing it through secure_result_rows.
    if (!kit::table_read_gated(*kit.engine(), name)) {
        std::vector<ScanColumn> projection;
        std::vector<core::ProjectedColumn> engine_columns;
        for (const core::ColumnDef& column : state->table().schema().columns) {
            // Columns are matched by id, not by name, and the Python key comes from the kit's
            // column. An engine column with no kit counterpart is left out of the result.
            auto known = std::find_if(table->columns.begin(), table->columns.end(),
                                      [&](const kit::Column& k) { return k.id == column.id; });
            if (known == table->columns.end()) continue;
            projection.push_back({core::ProjectedColumn{column.id, column.ty}, known->name, known->storage_type});
            // Both vectors grow in step. engine_columns is moved into the scan below, while
            // projection stays here to label the cells that come back.
            engine_columns.push_back(projection.back().engine);
        }
        // Built on the first direct scan and shared by all later ones; initialization of a local
        // static runs once even when threads race.
        static const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
        auto direct = core::scan_batches_direct(state->table(), *resolver, state->read_point(),
                                                std::move(engine_columns), {});
        if (!direct) return kit_fail(kit::kit_error_from_core_error(direct.error()));
        // An empty answer is not an error: it means that no direct scan is available for this
        // state, and control falls through to the row path, which reads the same snapshot.
        if (*direct) return scan_direct(***direct, projection, batch_size, driver);
    }
    return scan_rows(kit, *table, *state, batch_size, driver);
}

}  // namespace

Outcome database_table_names(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // An empty database gives an empty list; only a closed handle or a failed conversion raises.
    return py_str_list((*kit)->table_names());
}

Outcome database_export_tsv(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto text = kit_answer(kit::export_tsv(**kit, table));
    if (!text) return fail(std::move(text.error()));
    return py_str(*text);
}

Outcome database_import_tsv(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, text] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // Both views are passed straight through, so the TSV text is not copied on this side. The
    // answer is the number of rows inserted.
    auto inserted = kit_answer(kit::import_tsv(**kit, table, text));
    if (!inserted) return fail(std::move(inserted.error()));
    return py_int(*inserted);
}

Outcome database_rows_at_epoch(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, epoch] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The epoch is passed on unchecked; whether it can still be read is for the kit to decide, and
    // its refusal is raised.
    auto rows = kit_answer(kit::rows_at_epoch(**kit, table, epoch));
    if (!rows) return fail(std::move(rows.error()));
    return row_dicts(*rows);
}

Outcome database_approx_aggregate(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, OrNone<string_view>, double>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, agg, column, z] = *given;
    kit::ApproxKind kind;
    // Names are compared exactly, so "COUNT" or "median" is refused. This happens before the
    // handle is tested, and a wrong name is therefore reported on a closed handle too.
    if (agg == "count") {
        kind = kit::ApproxKind::Count;
    } else if (agg == "sum") {
        kind = kit::ApproxKind::Sum;
    } else if (agg == "avg") {
        kind = kit::ApproxKind::Avg;
    } else {
        return fail(validation_error(fmt::format("unknown approx aggregate '{}'", agg)));
    }
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto estimate = kit_answer(kit::approx_aggregate(**kit, table, kind, optional_text(column), z));
    if (!estimate) return fail(std::move(estimate.error()));
    // The kit may succeed and still have no estimate to give. That becomes None, so callers have
    // to test for it before they read the dict.
    if (!*estimate) return py_none();
    const kit::ApproxEstimate& e = **estimate;
    DictEntry entries[] = {{"point", py_float(e.point)},
                           {"ci_low", py_float(e.ci_low)},
                           {"ci_high", py_float(e.ci_high)},
                           {"n_population", py_int(e.n_population)},
                           {"n_sample_live", py_int(e.n_sample_live)},
                           {"n_passing", py_int(e.n_passing)}};
    return py_dict(entries);
}

Outcome database_scan_batched(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, uint64_t, PyRef>(args);
    if (!given) return fail(std::move(given.error()));
    // Bound by reference, so callback remains the PyRef inside given. That tuple lives until the
    // method returns and owns the reference that the driver borrows.
    auto& [table, batch_size, callback] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The callback may close the handle; the scan keeps its own share.
    const SharedKitDatabase held = self.payload.kit;
    BatchDriver driver(callback.get());
    // A batch size of 0 is raised to 1, because the loop in scan_rows steps by this value and
    // would not end. The scan uses held instead of the pointer from open_kit, which could dangle
    // once the callback closes the handle.
    auto scanned = scan_table(*held, table, static_cast<std::size_t>(std::max<uint64_t>(batch_size, 1)), driver);
    // The stored exception is looked at first. When the callback raised, scanned holds a failure
    // as well, and testing it first would replace the caller's own exception with the general
    // message from BatchDriver.
    if (std::optional<PyErr> raised = driver.take_raised()) return fail(std::move(*raised));
    if (!scanned) return fail(kit_error_to_pyerr(std::move(scanned.error())));
    return py_none();
}

Outcome database_set_similarity(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, std::vector<std::string>, uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, column, query, k] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto hits = kit_answer(kit::set_similarity(**kit, table, column, query, k));
    if (!hits) return fail(std::move(hits.error()));
    // Hits keep the kit's order, one dict each with the row nested under "row" and its score under
    // "similarity".
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(hits->size())));
    if (!list) return tl::unexpected(PyErr::fetch());
    for (std::size_t i = 0; i < hits->size(); ++i) {
        Outcome row = json_object_to_py((*hits)[i].row.values);
        if (!row) return row;
        // The row is moved into the entry, so it must not be used after this line.
        DictEntry entries[] = {{"row", std::move(row)}, {"similarity", py_float((*hits)[i].similarity)}};
        Outcome hit = py_dict(entries);
        if (!hit) return hit;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), hit->release());
    }
    return list;
}

Outcome database_incremental_aggregate(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, OrNone<string_view>, PyRef>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, agg, column, filter_object] = *given;
    const auto named = std::find(kit::kAggregateFuncNames.begin(), kit::kAggregateFuncNames.end(), agg);
    if (named == kit::kAggregateFuncNames.end()) {
        return fail(validation_error(fmt::format("unknown aggregate '{}'", agg)));
    }
    // The position in the name table is the enum value: a match on the third name gives offset 2
    // and so the enumerator with value 2. The table and the enum have to keep the same order, or a
    // name would silently select another function.
    const auto kind = static_cast<kit::AggregateFunc>(named - kit::kAggregateFuncNames.begin());
    std::optional<kit::Expr> filter;
    // None means no filter and leaves the optional empty, so the aggregate covers the table
    // unfiltered. Anything else has to pass object_filter.
    if (filter_object.get() != Py_None) {
        auto read = object_filter(filter_object.get());
        if (!read) return fail(std::move(read.error()));
        filter = std::move(*read);
    }
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto result = kit_answer(kit::incremental_aggregate(**kit, table, kind, optional_text(column), filter));
    if (!result) return fail(std::move(result.error()));
    // The dict tells the caller how the value came about as well: incremental carries the kit's
    // flag and delta_rows its row count, next to the value itself.
    DictEntry entries[] = {{"value", json_to_py(result->value)},
                           {"incremental", py_bool(result->incremental)},
                           {"delta_rows", py_int(result->delta_rows)}};
    return py_dict(entries);
}

Outcome database_explain(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, PyRef>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, filter_object] = *given;
    // The filter is required here; there is no None case as in database_incremental_aggregate, so
    // object_filter decides at once.
    auto filter = object_filter(filter_object.get());
    if (!filter) return fail(std::move(filter.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto explained = kit_answer(kit::explain(**kit, table, *filter));
    if (!explained) return fail(std::move(explained.error()));
    // Accelerated exactly when some condition reaches an index.
    const bool pushed = !explained->pushed_conditions.empty();
    // exact is reported only together with pushed conditions. With none pushed it is False even if
    // the kit's own flag is set, so exact never appears without index_accelerated.
    DictEntry entries[] = {{"index_accelerated", py_bool(pushed)},
                           {"exact", py_bool(pushed && explained->exact)},
                           {"pushed_conditions", py_str_list(explained->pushed_conditions)}};
    return py_dict(entries);
}

}  // namespace rerazuder::kitpy
