/*
 * Implements the module-level functions: one applies migrations to a database handle, the others
 * turn a JSON list of key components into encoded key text. Each body converts its arguments in
 * parameter order and returns the first error it meets, so later steps see only valid values. The
 * encoders share one parser for the component list and touch no database, while the migration
 * takes its own exclusive borrow of the handle.
 */
#include "kit-python/src/module_functions.h"

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/borrow.h"
#include "kit-python/src/classes.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/json_values.h"
#include "kit-python/src/kit_errors.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;

// Members are tried in the order int, text, null, and the first one present decides: {"int": 1,
// "text": "a"} gives the integer 1. A present member of the wrong type is an error at once, with
// no fall through to the next.
tl::expected<kit::KeyComponent, PyErr> key_component(const json::JsonValue& element) {
    if (const json::JsonObject* object = element.as_object()) {
        if (const json::JsonValue* integer = object->find("int")) {
            const json::JsonNumber* number = integer->as_number();
            std::optional<int64_t> value = number != nullptr ? number->as_i64() : std::nullopt;
            // `number` may be null here, but then `value` is empty and the first test
            // short-circuits before `number` is dereferenced. Keep the tests in this order.
            if (!value || !number->is_integer()) {
                return tl::unexpected(validation_error("int component must be an integer"));
            }
            return kit::KeyComponent(*value);
        }
        if (const json::JsonValue* text = object->find("text")) {
            if (!text->is_string()) {
                return tl::unexpected(validation_error("text component must be a string"));
            }
            return kit::KeyComponent(*text->as_string());
        }
        // Only the presence of the member counts, so {"null": 0} is a null component as well.
        if (object->contains("null")) {
            return kit::KeyComponent(kit::KeyNull{});
        }
    }
    return tl::unexpected(validation_error("invalid key component: " + json_to_string(element)));
}

}  // namespace

// Keeps the components in array order and stops at the first bad one, returning no partial list.
// An empty array is accepted and gives an empty vector.
tl::expected<std::vector<kit::KeyComponent>, PyErr> parse_key_components(std::string_view components_json) {
    auto document = kit::parse_json_doc(components_json);
    if (!document) {
        return tl::unexpected(kit_error_to_pyerr(kit::kit_error_from_json_error(document.error())));
    }
    const json::JsonArray* elements = document->as_array();
    if (elements == nullptr) {
        return tl::unexpected(validation_error("key components must be a JSON array"));
    }
    std::vector<kit::KeyComponent> components;
    components.reserve(elements->size());
    for (const json::JsonValue& element : *elements) {
        auto component = key_component(element);
        if (!component) {
            return tl::unexpected(std::move(component.error()));
        }
        components.push_back(std::move(*component));
    }
    return components;
}

// The database comes in as an ordinary argument of a static function, so the entry has borrowed
// nothing and the body must do it. `held` has to stay in scope until migrate_database has
// returned.
Outcome module_migrate(const Arguments& args) {
    auto database = args.get<DatabaseObject*>(0);
    if (!database) {
        return tl::unexpected(std::move(database.error()));
    }
    auto text = args.get<std::string_view>(1);
    if (!text) {
        return tl::unexpected(std::move(text.error()));
    }
    // Malformed text is reported before the handle is looked at.
    auto migrations = read_migrations(*text);
    if (!migrations) {
        return tl::unexpected(std::move(migrations.error()));
    }
    // A busy handle is an ordinary RuntimeError, as for Database.migrate.
    auto held = borrow((*database)->borrow, Borrow::Exclusive);
    if (!held) {
        return tl::unexpected(std::move(held.error()));
    }
    return migrate_database(**database, std::move(*migrations));
}

// For '[{"int": 7}, {"text": "a"}]' the parser yields the integer 7 and the string "a", and pk_key
// encodes the two as one text.
Outcome module_encode_pk(const Arguments& args) {
    auto text = args.get<std::string_view>(0);
    if (!text) {
        return tl::unexpected(std::move(text.error()));
    }
    auto components = parse_key_components(*text);
    if (!components) {
        return tl::unexpected(std::move(components.error()));
    }
    return py_str(kit::pk_key(*components));
}

// The component list is parsed only after all three arguments have converted, so a bad version is
// reported even when the JSON is malformed as well.
Outcome module_encode_unique_key(const Arguments& args) {
    auto version = args.get<uint32_t>(0);
    if (!version) {
        return tl::unexpected(std::move(version.error()));
    }
    auto constraint = args.get<std::string_view>(1);
    if (!constraint) {
        return tl::unexpected(std::move(constraint.error()));
    }
    auto text = args.get<std::string_view>(2);
    if (!text) {
        return tl::unexpected(std::move(text.error()));
    }
    auto components = parse_key_components(*text);
    if (!components) {
        return tl::unexpected(std::move(components.error()));
    }
    return py_str(kit::unique_key(*version, *constraint, *components));
}

Outcome module_encode_row_guard_key(const Arguments& args) {
    auto table = args.get<std::string_view>(0);
    if (!table) {
        return tl::unexpected(std::move(table.error()));
    }
    auto text = args.get<std::string_view>(1);
    if (!text) {
        return tl::unexpected(std::move(text.error()));
    }
    auto components = parse_key_components(*text);
    if (!components) {
        return tl::unexpected(std::move(components.error()));
    }
    // The guard key is built from the encoded primary key, not from the components themselves, so
    // a change to pk_key's format changes this text too.
    return py_str(kit::row_guard_key(*table, kit::pk_key(*components)));
}

}  // namespace rerazuder::kitpy
