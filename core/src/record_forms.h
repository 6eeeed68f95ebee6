#pragma once

// The forms of a record, reached by its type. A record whose form is
// described declares, beside its type,
//
//   const RecordForms<RoleEntry>& record_forms(const RoleEntry*);
//
// and defines it in its source file from its description (see
// debug_text::described_forms, or a variant's own writer and debug text).
// Then, for any such record r, found by argument-dependent lookup:
//
//   write_json(out, r)     the streaming writer
//   to_json_text(r)        the compact text
//   to_json_value(r)       the document tree (derived from the writer)
//   to_debug_text(r)       "Name { field: value, ... }"
//
// A record whose tree must be checked first (it may hold what a tree cannot)
// keeps its own checked to_json_value() member and has no unchecked tree.

#include <concepts>
#include <string>

#include "platform/src/json/json_value.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::core {

template <class T>
struct RecordForms {
    void (*write)(platform::json::JsonWriter& out, const T& record);
    std::string (*debug)(const T& record);
};

template <class T>
concept HasRecordForms = requires(const T* record) {
    { record_forms(record) } -> std::same_as<const RecordForms<T>&>;
};

template <HasRecordForms T>
void write_json(platform::json::JsonWriter& out, const T& record) {
    record_forms(&record).write(out, record);
}

template <HasRecordForms T>
std::string to_json_text(const T& record) {
    return platform::json::written_text([&](platform::json::JsonWriter& out) { write_json(out, record); });
}

template <HasRecordForms T>
    requires(!requires(const T& checked) { checked.to_json_value(); })
platform::json::JsonValue to_json_value(const T& record) {
    return platform::json::written_tree([&](platform::json::JsonWriter& out) { write_json(out, record); });
}

template <HasRecordForms T>
std::string to_debug_text(const T& record) {
    return record_forms(&record).debug(record);
}

}  // namespace rerazuder::core
