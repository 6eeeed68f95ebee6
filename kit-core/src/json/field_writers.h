#pragma once

// Writers of a described field whose value is a list or an optional of a
// record with its own writer, `void write(const T&, JsonWriter&)`: the field
// then writes through that one writer.

#include <optional>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::kit {

template <auto Write>
struct ListWriter {
    template <class T>
    void operator()(platform::json::JsonWriter& out, const std::vector<T>& items) const {
        out.begin_array();
        for (const T& item : items) Write(item, out);
        out.end_array();
    }
};

// None is null; a field that leaves none out says omitted_when_default.
template <auto Write>
struct OptionalWriter {
    template <class T>
    void operator()(platform::json::JsonWriter& out, const std::optional<T>& value) const {
        if (value) {
            Write(*value, out);
        } else {
            out.null();
        }
    }
};

// A value of an enumeration of unit variants, written by its name.
template <auto Name>
struct NameWriter {
    template <class T>
    void operator()(platform::json::JsonWriter& out, const T& value) const {
        out.string(Name(value));
    }
};

}  // namespace rerazuder::kit
