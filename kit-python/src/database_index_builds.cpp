/*
 * Lets Python start, resume, cancel, inspect and wait for index builds, and reserve sequence and
 * auto-increment numbers. A call converts its arguments, gets the kit from the database object,
 * makes one kit call and passes the result through kit_answer; the first failure ends the call and
 * is returned as its PyErr. The start calls return a job id, which the other index build calls
 * take. The wait gives up the interpreter lock while it blocks, so it holds its own share of the
 * database.
 */
#include "kit-python/src/database_index_builds.h"

#include <string>
#include <string_view>
#include <type_traits>

#include "kit-core/include/documents/document_readers.h"
#include "kit-core/include/schema/job_record_json.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/gil.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/database/engine_table_access.h"
#include "kit/include/database/kit_database.h"
#include "core/include/ddl/index_creation.h"

namespace rerazuder::kitpy {
namespace {

using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

Outcome job_text(const core::JobRecord& record) { return py_str(kit::job_record_json(record)); }

// One job id, then the kit call with the lock held.
template <class Call, class Convert>
Outcome job_call(DatabaseObject& self, const Arguments& args, Call call, Convert convert) {
    // An id that is not an int is converted through its __index__, which can run Python code. The
    // kit is opened only after that, so a handle closed by such code is noticed.
    auto given = convert_all<uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto [job_id] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto answer = kit_answer(call(**kit, job_id));
    if (!answer) return fail(std::move(answer.error()));
    // A kit call that answers with nothing has no value to dereference, so convert is then called
    // without arguments, as py_none needs.
    if constexpr (std::is_void_v<typename decltype(answer)::value_type>) {
        return convert();
    } else {
        return convert(*answer);
    }
}

// The parameter type selects the unsigned py_int, so an id of 2^63 or more stays positive in
// Python.
Outcome job_id(uint64_t id) { return py_int(id); }

}  // namespace

Outcome database_start_create_index(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    // Both views borrow text kept by the argument strs and must not outlive them; the kit call
    // below gets the table name as its own std::string.
    auto [table, index_json] = *given;
    // A malformed document is reported before the handle is looked at.
    auto index = json_argument(kit::parse_index(index_json));
    if (!index) return fail(std::move(index.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto started = kit_answer((*kit)->start_create_index(std::string(table), *index));
    if (!started) return fail(std::move(started.error()));
    return job_id(*started);
}

Outcome database_start_replace_index(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, expected_old_name, index_json] = *given;
    auto index = json_argument(kit::parse_index(index_json));
    if (!index) return fail(std::move(index.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The expected old name is compared with nothing here: it goes to the kit together with the
    // new index.
    auto started =
        kit_answer((*kit)->start_replace_index(std::string(table), std::string(expected_old_name), *index));
    if (!started) return fail(std::move(started.error()));
    return job_id(*started);
}

Outcome database_resume_index_build(DatabaseObject& self, const Arguments& args) {
    return job_call(self, args, [](kit::KitDatabase& kit, uint64_t id) { return kit.resume_index_build(id); },
                    py_none);
}

Outcome database_cancel_index_build(DatabaseObject& self, const Arguments& args) {
    return job_call(self, args, [](kit::KitDatabase& kit, uint64_t id) { return kit.cancel_index_build(id); },
                    py_none);
}

Outcome database_index_build(DatabaseObject& self, const Arguments& args) {
    return job_call(self, args, [](kit::KitDatabase& kit, uint64_t id) { return kit.index_build(id); }, job_text);
}

Outcome database_wait_index_build(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto [id] = *given;
    auto timeout_ms = args.get_or<uint64_t>(1, kDefaultIndexBuildWaitMs);
    if (!timeout_ms) return fail(std::move(timeout_ms.error()));
    // Here open_kit only supplies the error for a handle that has no kit; a wait that goes ahead
    // copies the shared pointer instead.
    if (!self.payload.kit) return fail(std::move(open_kit(self).error()));
    // The wait's own share, taken with the lock held: the handle may be
    // closed by another thread meanwhile.
    SharedKitDatabase kit = self.payload.kit;
    // The timeout is split into whole seconds and leftover nanoseconds: 2500 ms gives 2 and
    // 500,000,000. The leftover is at most 999,000,000, which fits 32 bits. The lambda's end also
    // ends the release of the lock, so the Python objects below are made with it held.
    auto record = [&] {
        ReleasedGil released;
        return kit->wait_index_build(id, *timeout_ms / 1000,
                                     static_cast<uint32_t>((*timeout_ms % 1000) * 1'000'000));
    }();
    // If the handle was closed during the wait, this may be the last share, and the database is
    // then destroyed here, with the lock held.
    kit.reset();
    auto answer = kit_answer(std::move(record));
    if (!answer) return fail(std::move(answer.error()));
    return job_text(*answer);
}

Outcome database_allocate_sequence(DatabaseObject& self, const Arguments& args) {
    auto name = args.get<string_view>(0);
    if (!name) return fail(std::move(name.error()));
    // A missing count means 1. The type is signed, so zero and negative counts also reach the kit.
    auto count = args.get_or<int64_t>(1, 1);
    if (!count) return fail(std::move(count.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto first = kit_answer((*kit)->allocate_sequence(*name, *count));
    if (!first) return fail(std::move(first.error()));
    return py_int(*first);
}

Outcome database_reserve_auto_inc(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto reserved = kit_answer((*kit)->reserve_auto_inc(table));
    if (!reserved) return fail(std::move(reserved.error()));
    // No value becomes None, while a reserved 0 stays the int 0. The lambda is needed because
    // py_int is overloaded and cannot be passed by name alone.
    return py_optional(*reserved, [](int64_t value) { return py_int(value); });
}

}  // namespace rerazuder::kitpy
