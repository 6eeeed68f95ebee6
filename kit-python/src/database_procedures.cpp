/*
 * Stores, replaces, drops and calls stored procedures, with JSON text going in and coming out.
 * Each method converts its arguments and parses any JSON first, then resolves the handle, makes
 * the kit call and writes the answer as text. Creating and replacing share put_procedure and
 * differ only in the kit method called. Kit failures pass through kit_answer and are raised as
 * Python exceptions.
 */
#include "kit-python/src/database_procedures.h"

#include <string>
#include <string_view>

#include "core/include/routines/procedure_call_result.h"
#include "core/include/routines/procedure_replacement.h"
#include "core/include/routines/routine_ddl.h"
#include "core/include/routines/stored_procedure.h"
#include "core/include/routines/stored_procedure_json.h"
#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/database/kit_database.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// The stored record as compact JSON text; a record the writer refuses is a
// StorageError with the writer's text.
Outcome procedure_text(const core::StoredProcedure& procedure) {
    // The writer fills text by reference, so text is declared first and must outlive it; it is
    // read only after serialization has succeeded, and a half-written record is never returned.
    std::string text;
    json::JsonWriter out(text);
    if (auto written = core::serialize_stored_procedure(procedure, out); !written) {
        return fail(kit_error_to_pyerr(kit::KitError::with_message(kit::KitErrorKind::Storage,
                                                                   written.error().message())));
    }
    return py_str(text);
}

// The document is read before the closed test, so a malformed one is
// reported on a closed handle too.
Outcome put_procedure(DatabaseObject& self, const Arguments& args, bool replace) {
    // Failures surface in a fixed order: the argument's type, the JSON document, the closed
    // handle, then the kit's own refusal. The kit is not called until the first three have passed.
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [procedure_json] = *given;
    auto document = json_argument(kit::parse_json_doc(procedure_json));
    if (!document) return fail(std::move(document.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // Both kit methods take the parsed document and return the stored record, so one conditional
    // covers them. The text sent back is made from that record, not from the caller's input, and
    // may therefore differ from it in layout.
    auto stored = kit_answer(replace ? (*kit)->replace_procedure(*document) : (*kit)->create_procedure(*document));
    if (!stored) return fail(std::move(stored.error()));
    return procedure_text(*stored);
}

}  // namespace

Outcome database_create_procedure(DatabaseObject& self, const Arguments& args) {
    return put_procedure(self, args, false);
}

Outcome database_replace_procedure(DatabaseObject& self, const Arguments& args) {
    return put_procedure(self, args, true);
}

Outcome database_drop_procedure(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [name] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The view is copied into a std::string for the kit call. A failure the kit reports is raised,
    // and a successful drop has nothing to return but None.
    if (auto dropped = kit_answer((*kit)->drop_procedure(std::string(name))); !dropped) {
        return fail(std::move(dropped.error()));
    }
    return py_none();
}

Outcome database_call_procedure(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [name, args_json] = *given;
    // The arguments are read with parse_json_object, unlike the procedure document above, because
    // they are passed on as one JSON object. Malformed text is reported before the closed test
    // here too.
    auto arguments = json_argument(kit::parse_json_object(args_json));
    if (!arguments) return fail(std::move(arguments.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The parsed object is moved into the call and must not be used afterwards.
    auto called = kit_answer((*kit)->call_procedure(std::string(name), json::JsonValue(std::move(*arguments))));
    if (!called) return fail(std::move(called.error()));
    std::string text;
    json::JsonWriter out(text);
    // This serializer returns no status, so unlike procedure_text there is no writer failure to
    // turn into an exception.
    core::serialize_procedure_call_result(*called, out);
    return py_str(text);
}

}  // namespace rerazuder::kitpy
