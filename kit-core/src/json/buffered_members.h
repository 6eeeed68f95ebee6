#pragma once

// The object form of a described record read from members set aside in
// document order, as the embedding source's buffered copy keeps them: a
// key may stand twice there, which the document tree (one value per key)
// cannot show.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "platform/src/json/record_description.h"

namespace rerazuder::kit {

// A known key met again fails as a duplicate field, other keys are ignored,
// then the first field not given (in declaration order) is missing. Values
// are read as buffered content by the fields' tree readers. The array form
// of such a record is form.read_into on the buffered array.
template <class C, class... Fields>
platform::json::ReadStatus read_buffered_members(std::span<const platform::json::JsonMember> members,
                                                 const platform::json::RecordForm<C, Fields...>& form, C& out) {
    namespace json = platform::json;
    std::array<std::optional<json::FieldSlot>, sizeof...(Fields)> slots;
    std::size_t n = 0;
    form.for_each_field(out, [&](const auto& field, const auto&) { slots[n++].emplace(field.slot(out)); });
    std::array<bool, sizeof...(Fields)> seen{};
    for (const json::JsonMember& member : members) {
        std::size_t i = 0;
        while (i < n && slots[i]->name() != member.key) ++i;
        if (i == n) continue;
        if (seen[i]) return json::duplicate_field(slots[i]->name());
        seen[i] = true;
        if (auto read = slots[i]->read(json::Node(member.value, json::NodeForm::buffered)); !read) return read;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i] && slots[i]->absent() == json::Absent::fails) return json::missing_field(slots[i]->name());
    }
    return {};
}

}  // namespace rerazuder::kit
