#include "kit-python/src/database_sql.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/gil.h"
#include "kit-python/src/json_values.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/result_keys.h"
#include "kit-python/src/sql_query_handle.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/database/sql_errors.h"
#include "kit/include/database/sql_results.h"
#include "kit/include/database/sql_worker.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/query_id.h"
#include "query/include/session/session_seams.h"
#include "query/include/session/sql_session.h"
#include "query/include/session/statement_execution.h"

namespace rerazuder::kitpy {
namespace {

tl::unexpected<PyErr> closed() {
    return tl::unexpected(deferred_exception(PyExc_RuntimeError, "database already closed"));
}

// A call's arguments once converted and checked: nothing is registered or
// started before all of them passed. The text is the caller's str's, read
// in place for the call.
struct SqlCall {
    std::string_view sql;
    kit::SqlStatementOptions options;
    std::uint64_t max_rows = kDefaultSqlOutputRows;
    std::uint64_t max_bytes = kDefaultSqlOutputBytes;
};

tl::expected<void, PyErr> read_sql_call(const DatabaseObject& self, const Arguments& args, SqlCall& call) {
    auto converted = convert_all<std::string_view, OrNone<std::uint64_t>, OrNone<std::string_view>,
                                 OrNone<std::uint64_t>, OrNone<std::uint64_t>>(args);
    if (!converted) {
        return tl::unexpected(std::move(converted.error()));
    }
    const auto& [sql, timeout_ms, query_id, max_rows, max_bytes] = *converted;
    if (!self.payload.kit) {
        return closed();
    }
    call.sql = sql;
    RZ_TRY_VOID(parse_sql_options(timeout_ms, query_id, call.options));
    if (max_rows == std::uint64_t{0} || max_bytes == std::uint64_t{0}) {
        return tl::unexpected(validation_error("max_output_rows and max_output_bytes must be positive"));
    }
    call.max_rows = max_rows.value_or(kDefaultSqlOutputRows);
    call.max_bytes = max_bytes.value_or(kDefaultSqlOutputBytes);
    return {};
}

// Starts the call's statement on a worker of its own and hands the call and
// the started worker to `then`, where they stay: nothing started is moved
// on. `joined_at_once`: the caller waits for the statement before it
// returns. The worker runs on the handle's database, which cannot close
// meanwhile: the call holds its borrow of the handle, and the handle's close
// takes it whole. A call that returns while its statement runs (`then`
// keeps the statement) takes a share of its own.
template <class Then>
Outcome start_sql_call(DatabaseObject& self, const Arguments& args, bool joined_at_once, Then then) {
    SqlCall call;
    RZ_TRY_VOID(read_sql_call(self, args, call));
    call.options.joined_at_once = joined_at_once;
    auto worker = kit::start_sql_worker(*self.payload.kit, std::string(call.sql), call.options);
    if (!worker) {
        return tl::unexpected(kit_error_to_pyerr(std::move(worker.error())));
    }
    return then(call, *worker);
}

// A cell as the object json_to_py makes of its JSON value: an unsigned
// value past the signed range is a float there.
struct CellObject {
    Outcome null() { return py_none(); }
    Outcome boolean(bool value) { return py_bool(value); }
    Outcome signed_integer(std::int64_t value) { return py_int(value); }
    Outcome unsigned_integer(std::uint64_t value) {
        if (value > static_cast<std::uint64_t>(INT64_MAX)) {
            return py_float(static_cast<double>(value));
        }
        return py_int(value);
    }
    Outcome real(double value) { return py_float(value); }
    Outcome text(std::string_view value) { return py_str(value); }
};

// A statement the kit runs and waits for. The wait lets the interpreter
// lock go: the worker may need a session gate that a started statement
// holds until another Python thread takes its result. The call keeps its
// own share, so the handle may be closed meanwhile.
template <class Run>
Outcome run_view_statement(DatabaseObject& self, Run run) {
    if (!self.payload.kit) {
        return closed();
    }
    SharedKitDatabase kit = self.payload.kit;
    auto ran = [&] {
        ReleasedGil released;
        return run(*kit);
    }();
    kit.reset();
    // The error's SQL attributes are Python objects: made with the lock held.
    if (!ran) {
        return tl::unexpected(kit_error_to_pyerr(std::move(ran.error())));
    }
    return py_none();
}

}  // namespace

tl::expected<void, PyErr> parse_sql_options(const std::optional<std::uint64_t>& timeout_ms,
                                            const std::optional<std::string_view>& query_id,
                                            kit::SqlStatementOptions& options) {
    if (timeout_ms) {
        if (*timeout_ms == 0) {
            return tl::unexpected(validation_error("timeout_ms must be positive"));
        }
        // Whole seconds and the remaining nanoseconds; a count of
        // nanoseconds past its range is the registry's to refuse.
        options.timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::seconds(*timeout_ms / 1000) + std::chrono::milliseconds(*timeout_ms % 1000));
    }
    if (query_id) {
        auto parsed = query::parse_query_id(*query_id);
        if (!parsed) {
            return tl::unexpected(kit_error_to_pyerr(kit::kit_error_from_core_error(parsed.error())));
        }
        options.query_id = *parsed;
    }
    return {};
}

Outcome sql_cell_to_py(const query::arrow::Array& column, std::size_t row, std::string& scratch) {
    CellObject form;
    return kit::visit_sql_cell(column, row, scratch, form);
}

namespace {

// The cells of rows [begin, end) of one column, as sql_cell_to_py makes
// them, appended to `out`: the column's type is read once for all of them.
tl::expected<void, PyErr> column_cells_to_py(const query::arrow::Array& column, std::size_t begin, std::size_t end,
                                             std::vector<PyRef>& out, std::string& scratch) {
    using query::arrow::TypeCode;
    const auto each = [&](auto make) -> tl::expected<void, PyErr> {
        for (std::size_t row = begin; row < end; ++row) {
            Outcome cell = column.is_null(row) ? py_none() : make(row);
            if (!cell) return tl::unexpected(std::move(cell.error()));
            out.push_back(std::move(*cell));
        }
        return {};
    };
    switch (column.type().code()) {
        case TypeCode::Int64: {
            const auto values = column.values<std::int64_t>();
            return each([&](std::size_t row) { return py_int(values[row]); });
        }
        case TypeCode::Float64: {
            const auto values = column.values<double>();
            return each([&](std::size_t row) {
                return std::isfinite(values[row]) ? py_float(values[row]) : py_none();
            });
        }
        case TypeCode::Utf8: return each([&](std::size_t row) { return py_str(column.text(row)); });
        default:
            for (std::size_t row = begin; row < end; ++row) {
                Outcome cell = sql_cell_to_py(column, row, scratch);
                if (!cell) return tl::unexpected(std::move(cell.error()));
                out.push_back(std::move(*cell));
            }
            return {};
    }
}

// The row objects of rows [begin, end) of a batch, made column by column
// and then row by row; `keys` holds the batch's keys, taken for its members
// in order. Each row's object goes to `list` from position `at` on.
tl::expected<void, PyErr> sql_rows_slice_to_py(const query::arrow::RecordBatch& batch, std::size_t begin,
                                               std::size_t end, std::span<const kit::SqlRowMember> members,
                                               ResultKeys& keys, PyObject* list, std::size_t at,
                                               std::vector<PyRef>& cells, std::string& scratch) {
    const std::size_t rows = end - begin;
    cells.clear();
    cells.reserve(rows * members.size());
    for (const kit::SqlRowMember& member : members) {
        RZ_TRY_VOID(column_cells_to_py(*batch.column(member.column), begin, end, cells, scratch));
    }
    // Read once: neither the cells nor the list, which no other code sees,
    // move while the rows are made.
    const PyRef* const cell = cells.data();
    PyObject** const items = reinterpret_cast<PyListObject*>(list)->ob_item + at;
    // A row of one member is its key and cell put into a new dict: no
    // larger than a copy of one holding the key, and made in one step.
    if (members.size() == 1) {
        for (std::size_t r = 0; r < rows; ++r) {
            PyRef dict = PyRef::steal(PyDict_New());
            if (!dict || PyDict_SetItem(dict.get(), keys.at(0), cell[r].get()) < 0) {
                return tl::unexpected(PyErr::fetch());
            }
            items[r] = dict.release();
        }
        cells.clear();
        return {};
    }
    // Each row's object starts as a copy of one holding the keys in their
    // order: the copy takes the key table whole, and the cells then replace
    // the values in place without hashing or growing anything.
    PyObject* shape = keys.shape(members.size());
    if (shape == nullptr) {
        return tl::unexpected(PyErr::fetch());
    }
    for (std::size_t r = 0; r < rows; ++r) {
        items[r] = PyDict_Copy(shape);
        if (items[r] == nullptr) {
            return tl::unexpected(PyErr::fetch());
        }
    }
    // Then member by member: each key is read once for the slice's rows.
    for (std::size_t m = 0; m < members.size(); ++m) {
        PyObject* const key = keys.at(m);
        const PyRef* const column = cell + m * rows;
        for (std::size_t r = 0; r < rows; ++r) {
            if (PyDict_SetItem(items[r], key, column[r].get()) < 0) {
                return tl::unexpected(PyErr::fetch());
            }
        }
    }
    cells.clear();
    return {};
}

}  // namespace

Outcome sql_rows_to_py(kit::SqlWorker& worker, std::uint64_t max_rows, std::uint64_t max_bytes,
                       std::shared_ptr<ResultKeys>* kept) {
    const std::shared_ptr<query::SqlSession> session = worker.session;
    // The wait and the check of the limits in one stretch without the lock;
    // errors become exceptions once it is back. The joined statement stays
    // where the join made it, and is let go with the lock held. The rows are
    // then made straight from the result's cells.
    std::optional<ReleasedGil> released(std::in_place);
    kit::KitResult<query::FinishedSqlStatement> joined = kit::KitDatabase::join_sql_worker(worker);
    kit::KitResult<std::size_t> measured = [&]() -> kit::KitResult<std::size_t> {
        if (!joined) {
            return tl::unexpected(std::move(joined.error()));
        }
        auto counted = kit::measure_sql_rows(joined->batches(), *joined->control(), max_rows, max_bytes);
        if (!counted) {
            kit::finish_failed_sql_statement(*joined, counted.error());
        }
        return counted;
    }();
    released.reset();
    if (!measured) {
        return tl::unexpected(kit_error_to_pyerr(std::move(measured.error())));
    }
    query::FinishedSqlStatement& statement = *joined;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(*measured)));
    if (!list) {
        PyErr failure = PyErr::fetch();
        statement.finish_failed();
        return tl::unexpected(std::move(failure));
    }
    // The kept keys are this call's until it returns (a call beside it,
    // while the lock is let go, makes its own), then the next call's: only
    // their holder moves.
    struct Borrowed {
        std::shared_ptr<ResultKeys>* kept;
        std::shared_ptr<ResultKeys> keys;
        ~Borrowed() {
            // No keys when making them ran out of memory.
            if (kept != nullptr && keys) {
                keys->note_interpreter();
                *kept = std::move(keys);
            }
        }
    } borrowed{kept, nullptr};
    ResultKeys unkept;
    if (kept != nullptr) {
        if (*kept && (*kept)->of_this_interpreter()) {
            borrowed.keys = std::move(*kept);
        } else {
            borrowed.keys = std::make_shared<ResultKeys>();
        }
    }
    ResultKeys& keys = kept != nullptr ? *borrowed.keys : unkept;
    std::string scratch;
    std::size_t i = 0;
    // The members of each batch in turn and the cells of each slice, into
    // vectors the thread keeps between calls, so that a call allocates
    // neither; borrowed, so that a call made inside this one (a finalizer
    // that runs sql_rows while a row is made) fills its own. No cell is kept
    // past the call.
    struct RowScratch {
        std::vector<kit::SqlRowMember> members;
        std::vector<PyRef> cells;
    };
    thread_local RowScratch kept_scratch;
    struct BorrowedScratch {
        RowScratch& kept;
        RowScratch scratch;
        ~BorrowedScratch() {
            scratch.cells.clear();
            kept = std::move(scratch);
        }
    } borrowed_scratch{kept_scratch, std::exchange(kept_scratch, {})};
    std::vector<kit::SqlRowMember>& members = borrowed_scratch.scratch.members;
    std::vector<PyRef>& cells = borrowed_scratch.scratch.cells;
    for (const auto& batch : statement.batches()) {
        kit::sql_row_members(*batch->schema(), members);
        for (std::size_t p = 0; p < batch->num_rows();) {
            if (i % kit::kSqlResultSliceRows == 0) {
                // Other Python threads get their turn between slices (the
                // lock was just taken back before the first), and a cancel
                // or deadline that arrived meanwhile is noticed here.
                if (i > 0) {
                    ReleasedGil released;
                    std::this_thread::yield();
                }
                if (!statement.control()->checkpoint_clear()) {
                    if (auto checked = statement.control()->query_checkpoint(); !checked) {
                        statement.finish_failed();
                        list.reset();
                        return tl::unexpected(kit_error_to_pyerr(kit::kit_error_from_query_error(checked.error())));
                    }
                }
            }
            if (p == 0) {
                // A batch's keys once its first row is made, as that row's.
                for (std::size_t m = 0; m < members.size(); ++m) {
                    if (auto key = keys.take(m, members[m].name); !key) {
                        statement.finish_serialization_failure();
                        list.reset();
                        return tl::unexpected(std::move(key.error()));
                    }
                }
            }
            // Up to the batch's end or the next slice's first row.
            const std::size_t end =
                std::min(batch->num_rows(), p + kit::kSqlResultSliceRows - i % kit::kSqlResultSliceRows);
            if (auto made = sql_rows_slice_to_py(*batch, p, end, members, keys, list.get(), i, cells, scratch);
                !made) {
                cells.clear();
                statement.finish_serialization_failure();
                list.reset();
                return tl::unexpected(std::move(made.error()));
            }
            i += end - p;
            p = end;
        }
    }
    if (auto done = kit::complete_sql_statement(*session, statement); !done) {
        list.reset();
        return tl::unexpected(kit_error_to_pyerr(std::move(done.error())));
    }
    return list;
}

Outcome database_sql_rows(DatabaseObject& self, const Arguments& args) {
    return start_sql_call(self, args, true, [&](const SqlCall& call, kit::SqlWorker& worker) {
        return sql_rows_to_py(worker, call.max_rows, call.max_bytes, &self.payload.result_keys);
    });
}

Outcome database_sql_arrow(DatabaseObject& self, const Arguments& args) {
    return start_sql_call(self, args, true, [&](const SqlCall& call, kit::SqlWorker& worker) -> Outcome {
        kit::KitDatabase& kit = *self.payload.kit;
        auto file = [&] {
            ReleasedGil released;
            return kit.sql_arrow(worker, call.max_rows, call.max_bytes);
        }();
        if (!file) {
            return tl::unexpected(kit_error_to_pyerr(std::move(file.error())));
        }
        return py_bytes(*file);
    });
}

Outcome database_start_sql(DatabaseObject& self, const Arguments& args) {
    return start_sql_call(self, args, false, [&](const SqlCall& call, kit::SqlWorker& worker) {
        const query::QueryId id = worker.query_id;
        auto state = std::make_shared<SqlQueryState>(id, std::move(worker), call.max_rows, call.max_bytes,
                                                     QueryHandleHold{self.payload.kit, self.payload.query_handles});
        std::erase_if(self.payload.query_states,
                      [](const std::weak_ptr<SqlQueryState>& known) { return known.expired(); });
        self.payload.query_states.push_back(state);
        return new_sql_query_handle_object(SqlQueryHandlePayload{std::move(state)});
    });
}

Outcome database_create_view(DatabaseObject& self, const Arguments& args) {
    auto view_json = args.get<std::string_view>(0);
    if (!view_json) {
        return tl::unexpected(std::move(view_json.error()));
    }
    auto view = json_argument(kit::parse_view_spec(*view_json));
    if (!view) {
        return tl::unexpected(std::move(view.error()));
    }
    return run_view_statement(self, [&](kit::KitDatabase& kit) { return kit.create_view(*view); });
}

Outcome database_drop_view(DatabaseObject& self, const Arguments& args) {
    auto name = args.get<std::string_view>(0);
    if (!name) {
        return tl::unexpected(std::move(name.error()));
    }
    const std::string view(*name);
    return run_view_statement(self, [&](kit::KitDatabase& kit) { return kit.drop_view(view); });
}

}  // namespace rerazuder::kitpy
