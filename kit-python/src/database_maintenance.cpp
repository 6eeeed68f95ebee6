/*
 * Turns the kit's maintenance and statistics calls into Python results. Most methods go through
 * kit_call, which resolves the handle with open_kit, runs the call, raises its failure or hands
 * its value to a converter; table_call puts the conversion of one table name in front of that.
 * Arguments are converted before the handle is tested, so a bad argument is what a caller hears
 * about even on a closed handle. Renaming takes a KitClaim instead of the plain pointer, and the
 * integrity check reports its own failure as a result. Nothing is kept here between calls.
 */
#include "kit-python/src/database_maintenance.h"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/row_texts.h"
#include "kit-python/src/kit_claim.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/operations/analytics.h"
#include "kit/include/operations/history.h"
#include "kit/include/operations/maintenance.h"
#include "kit/include/operations/statistics.h"
#include "kit/include/operations/tsv_exchange.h"
#include "kit/include/database/kit_database.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

// Wraps the error so that the same return statement fits Outcome and other expected types alike.
// The error is moved along, so the caller's copy is spent.
tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// The open kit database, the call, and its answer converted.
template <class Call, class Convert>
Outcome kit_call(DatabaseObject& self, Call call, Convert convert) {
    // The pointer is borrowed from the share in self.payload and is not kept beyond this call.
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto answer = kit_answer(call(**kit));
    if (!answer) return fail(std::move(answer.error()));
    // A void answer has no value to dereference, so the choice is made at compile time: convert is
    // then called without arguments, as none is, while count receives the number.
    if constexpr (std::is_void_v<typename decltype(answer)::value_type>) {
        return convert();
    } else {
        return convert(*answer);
    }
}

Outcome none() { return py_none(); }
Outcome count(uint64_t value) { return py_int(value); }

// One table-name argument, then the kit call.
template <class Call, class Convert>
Outcome table_call(DatabaseObject& self, const Arguments& args, Call call, Convert convert) {
    // The string_view does not own its text, so the name is used within this call and never
    // stored.
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table] = *given;
    // Capturing by reference is enough because kit_call runs the lambda before it returns, while
    // table and call are still alive.
    return kit_call(self, [&](kit::KitDatabase& kit) { return call(kit, table); }, convert);
}

// The check's findings as JSON texts. A check that could not run is itself
// a finding, so a caller never mistakes it for a healthy database.
Outcome check_texts(kit::KitResult<std::vector<json::JsonObject>> findings) {
    std::vector<std::string> texts;
    // This test comes before findings is dereferenced. The failure path returns a list of exactly
    // one text, so an empty list can only mean that the check ran and reported nothing.
    if (!findings) {
        json::JsonObject issue;
        // A failed run has no table of its own to name, so table_id is filled with the largest
        // uint64_t, 18446744073709551615. The keys are inserted by hand here, and the failure's
        // message goes into description.
        issue.insert("table_id", json::JsonValue(std::numeric_limits<uint64_t>::max()));
        issue.insert("table_name", json::JsonValue(std::string("shared WAL")));
        issue.insert("severity", json::JsonValue(std::string("error")));
        issue.insert("description", json::JsonValue(findings.error().message));
        texts.push_back(row_to_json_string(issue));
        return py_str_list(texts);
    }
    texts.reserve(findings->size());
    for (const json::JsonObject& issue : *findings) texts.push_back(row_to_json_string(issue));
    return py_str_list(texts);
}

}  // namespace

Outcome database_gc(DatabaseObject& self) {
    return kit_call(self, [](kit::KitDatabase& kit) { return kit::gc(kit); }, count);
}

Outcome database_check(DatabaseObject& self) {
    // This does not use kit_call, whose kit_answer step would turn a failed check into an
    // exception; check_texts needs the unconverted result. A closed handle still raises.
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    return check_texts(kit::check(**kit));
}

Outcome database_doctor(DatabaseObject& self) {
    return kit_call(self, [](kit::KitDatabase& kit) { return kit::doctor(kit); },
                    [](const std::vector<uint64_t>& ids) -> Outcome {
                        // PyList_New leaves its slots empty, and PyList_SET_ITEM takes over the
                        // reference it is given, hence release() below. If one id fails to
                        // convert, the early return drops the list with its remaining slots empty,
                        // which Python's list cleanup accepts.
                        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(ids.size())));
                        if (!list) return tl::unexpected(PyErr::fetch());
                        for (std::size_t i = 0; i < ids.size(); ++i) {
                            Outcome id = py_int(ids[i]);
                            if (!id) return id;
                            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), id->release());
                        }
                        return list;
                    });
}

Outcome database_snapshot_epoch(DatabaseObject& self) {
    return kit_call(self, [](kit::KitDatabase& kit) { return kit::snapshot_epoch(kit); }, count);
}

Outcome database_set_history_retention_epochs(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto [epochs] = *given;
    return kit_call(self, [&](kit::KitDatabase& kit) { return kit::set_history_retention_epochs(kit, epochs); }, none);
}

Outcome database_history_retention_epochs(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The kit returns a plain value here, not a result that can fail, so there is no kit_answer
    // step.
    return py_int(kit::history_retention_epochs(**kit));
}

Outcome database_earliest_retained_epoch(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    return py_int(kit::earliest_retained_epoch(**kit));
}

Outcome database_flush(DatabaseObject& self) {
    return kit_call(self, [](kit::KitDatabase& kit) { return kit.flush(); }, none);
}

Outcome database_compact_all(DatabaseObject& self) {
    return kit_call(self, [](kit::KitDatabase& kit) { return kit::compact_all(kit); },
                    [](const kit::CompactionCounts& counts) -> Outcome {
                        Outcome compacted = py_int(counts.compacted);
                        if (!compacted) return compacted;
                        Outcome skipped = py_int(counts.skipped);
                        if (!skipped) return skipped;
                        // PyTuple_Pack takes references of its own, so get() is right here and
                        // release() would leak both numbers. Three tables compacted and two
                        // skipped give (3, 2).
                        PyObject* pair = PyTuple_Pack(2, compacted->get(), skipped->get());
                        if (pair == nullptr) return tl::unexpected(PyErr::fetch());
                        return PyRef::steal(pair);
                    });
}

Outcome database_compact_table(DatabaseObject& self, const Arguments& args) {
    return table_call(self, args, [](kit::KitDatabase& kit, string_view name) { return kit::compact_table(kit, name); },
                      py_bool);
}

Outcome database_rename_table(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [from, to] = *given;
    // Both names are converted first, so a bad argument never takes the claim. The claim has to
    // stay alive across rename_table, because the database is reached through claim->db().
    auto claim = KitClaim::take(self.payload);
    if (!claim) return fail(std::move(claim.error()));
    if (auto renamed = kit_answer(kit::rename_table(claim->db(), from, to)); !renamed) {
        return fail(std::move(renamed.error()));
    }
    return py_none();
}

Outcome database_analyze(DatabaseObject& self) {
    return kit_call(self, [](kit::KitDatabase& kit) { return kit::analyze(kit); }, none);
}

Outcome database_vacuum(DatabaseObject& self) {
    return kit_call(self, [](kit::KitDatabase& kit) { return kit::vacuum(kit); }, count);
}

Outcome database_set_spill_threshold(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto [bytes] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The setter returns nothing to test, so once the handle is open the call ends in None.
    kit::set_spill_threshold(**kit, bytes);
    return py_none();
}

Outcome database_table_run_count(DatabaseObject& self, const Arguments& args) {
    return table_call(self, args, [](kit::KitDatabase& kit, string_view t) { return kit::table_run_count(kit, t); },
                      count);
}

Outcome database_table_page_cache_stats(DatabaseObject& self, const Arguments& args) {
    return table_call(
        self, args, [](kit::KitDatabase& kit, string_view t) { return kit::table_page_cache_stats(kit, t); },
        [](const kit::PageCacheCounters& counters) {
            // The counters are added as doubles, so the sum cannot wrap as an integer would. With
            // no lookups yet the rate is 0.0 instead of the NaN that 0/0 gives; 3 hits and 1 miss
            // give 3/4 = 0.75. try_lock_misses is reported beside the rate but does not enter it.
            const double looked = static_cast<double>(counters.hits) + static_cast<double>(counters.misses);
            const double rate = looked == 0.0 ? 0.0 : static_cast<double>(counters.hits) / looked;
            DictEntry entries[] = {{"hits", py_int(counters.hits)},
                                   {"misses", py_int(counters.misses)},
                                   {"try_lock_misses", py_int(counters.try_lock_misses)},
                                   {"hit_rate", py_float(rate)}};
            return py_dict(entries);
        });
}

Outcome database_table_memtable_len(DatabaseObject& self, const Arguments& args) {
    return table_call(self, args, [](kit::KitDatabase& kit, string_view t) { return kit::table_memtable_len(kit, t); },
                      count);
}

}  // namespace rerazuder::kitpy
