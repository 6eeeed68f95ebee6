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
//   measure_json_depth(depth, r, above)
//                          the levels it opens once written (written_depth.h),
//                          for a record whose forms are MeasuredRecordForms
//
// A record whose tree must be checked first (it may hold what a tree cannot)
// keeps its own checked to_json_value() member and has no unchecked tree.

#include <concepts>
#include <cstddef>
#include <string>

#include "platform/include/json.h"

namespace rerazuder::core {

template <class T>
struct RecordForms {
    void (*write)(platform::json::JsonWriter& out, const T& record);
    std::string (*debug)(const T& record);
};

// The forms of a record that measure its written depth too: every field's
// value has a measure (a record its forms declare as measured, see
// debug_text::measured_forms).
template <class T>
struct MeasuredRecordForms : RecordForms<T> {
    void (*measure)(platform::json::WrittenDepth& depth, const T& record, std::size_t above);
};

template <class T>
concept HasRecordForms = requires(const T* record) {
    { record_forms(record) } -> std::convertible_to<const RecordForms<T>&>;
};

template <class T>
concept HasMeasuredForms = requires(const T* record) {
    { record_forms(record) } -> std::same_as<const MeasuredRecordForms<T>&>;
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

template <HasMeasuredForms T>
void measure_json_depth(platform::json::WrittenDepth& depth, const T& record, std::size_t above) {
    record_forms(&record).measure(depth, record, above);
}

}  // namespace rerazuder::core
