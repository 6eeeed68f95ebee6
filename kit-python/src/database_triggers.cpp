#include "kit-python/src/database_triggers.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/trigger_config.h"
#include "core/include/routines/routine_ddl.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/routines/stored_trigger_json.h"
#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/database/sql_results.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// The trigger as the engine writes it; a trigger the writer refuses is a
// StorageError with the writer's text.
tl::expected<std::string, PyErr> trigger_text(const core::StoredTrigger& trigger) {
    std::string text;
    json::JsonWriter out(text);
    if (auto written = core::serialize_stored_trigger(trigger, out); !written) {
        return fail(kit_error_to_pyerr(
            kit::KitError::with_message(kit::KitErrorKind::Storage, written.error().message())));
    }
    return text;
}

Outcome trigger_str(const core::StoredTrigger& trigger) {
    auto text = trigger_text(trigger);
    if (!text) return fail(std::move(text.error()));
    return py_str(*text);
}

// The document is read before the closed test.
Outcome put_trigger(DatabaseObject& self, const Arguments& args, bool replace) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [trigger_json] = *given;
    auto document = json_argument(kit::parse_json_doc(trigger_json));
    if (!document) return fail(std::move(document.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto stored = kit_answer(replace ? (*kit)->replace_trigger(*document) : (*kit)->create_trigger(*document));
    if (!stored) return fail(std::move(stored.error()));
    return trigger_str(*stored);
}

// One policy value of `config`, or `fallback` when the key is absent. A
// present value that does not convert raises the conversion's error naming
// the key: a silent default would set a policy the caller did not ask for.
template <class T>
tl::expected<T, PyErr> policy_value(PyObject* config, const char* key, T fallback) {
    PyRef name = PyRef::steal(PyUnicode_FromString(key));
    if (!name) return fail(PyErr::fetch());
    // The dict's own lookup: a subclass's overrides are not called.
    PyObject* value = PyDict_GetItemWithError(config, name.get());
    if (value == nullptr) {
        if (PyErr_Occurred()) return fail(PyErr::fetch());
        return fallback;
    }
    PyRef held = PyRef::borrow(value);
    auto converted = FromPython<T>::convert(held.get());
    if (!converted) return fail(with_parameter_note(std::move(converted.error()), key));
    return *converted;
}

}  // namespace

Outcome database_create_trigger(DatabaseObject& self, const Arguments& args) {
    return put_trigger(self, args, false);
}

Outcome database_replace_trigger(DatabaseObject& self, const Arguments& args) {
    return put_trigger(self, args, true);
}

Outcome database_drop_trigger(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [name] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    if (auto dropped = kit_answer((*kit)->drop_trigger(std::string(name))); !dropped) {
        return fail(std::move(dropped.error()));
    }
    return py_none();
}

Outcome database_triggers(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto stored = kit_answer((*kit)->triggers());
    if (!stored) return fail(std::move(stored.error()));
    std::vector<std::string> texts;
    texts.reserve(stored->size());
    for (const core::StoredTrigger& trigger : *stored) {
        auto text = trigger_text(trigger);
        if (!text) return fail(std::move(text.error()));
        texts.push_back(std::move(*text));
    }
    return py_str_list(texts);
}

Outcome database_trigger(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [name] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto stored = kit_answer((*kit)->trigger(std::string(name)));
    if (!stored) return fail(std::move(stored.error()));
    return py_optional(*stored, trigger_str);
}

Outcome database_set_recursive_triggers(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<bool>(args);
    if (!given) return fail(std::move(given.error()));
    auto [enabled] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    (*kit)->set_recursive_triggers(enabled);
    return py_none();
}

Outcome database_trigger_config(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    const core::TriggerConfig config = (*kit)->trigger_config();
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return fail(PyErr::fetch());
    DictEntry entries[] = {{"recursive_triggers", py_bool(config.recursive_triggers)},
                           {"max_depth", py_int(uint64_t{config.max_depth})},
                           {"max_loop_iterations", py_int(uint64_t{config.max_loop_iterations})}};
    for (DictEntry& entry : entries) {
        if (!entry.value) return fail(std::move(entry.value.error()));
        if (PyDict_SetItemString(dict.get(), entry.key, entry.value->get()) < 0) return fail(PyErr::fetch());
    }
    return dict;
}

Outcome database_set_trigger_config(DatabaseObject& self, const Arguments& args) {
    PyObject* config = args.raw(0);
    if (!PyDict_Check(config)) return fail(with_parameter_note(type_mismatch(config, "dict"), "config"));
    const core::TriggerConfig defaults;
    core::TriggerConfig wanted;
    auto recursive = policy_value<bool>(config, "recursive_triggers", false);
    if (!recursive) return fail(std::move(recursive.error()));
    auto depth = policy_value<uint32_t>(config, "max_depth", defaults.max_depth);
    if (!depth) return fail(std::move(depth.error()));
    auto iterations = policy_value<uint32_t>(config, "max_loop_iterations", defaults.max_loop_iterations);
    if (!iterations) return fail(std::move(iterations.error()));
    wanted.recursive_triggers = *recursive;
    wanted.max_depth = *depth;
    wanted.max_loop_iterations = *iterations;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // A max_depth of 0 is the kit's to refuse; the policy is then unchanged.
    if (auto set = kit_answer((*kit)->set_trigger_config(wanted)); !set) return fail(std::move(set.error()));
    return py_none();
}

}  // namespace rerazuder::kitpy
