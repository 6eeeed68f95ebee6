#pragma once

// The shape shared by the errors of a small vocabulary (a job's, the
// storage-mode marker's): a kind, and the fields that kind carries in one
// struct whose members each factory names by designator. The error derives
// from it, writes one factory per kind (`return {Kind::X, {.field = ...}}`)
// and the switch of its message over the kinds; the fields stay its own.

#include <utility>

namespace rerazuder::core {

template <class Kind, class Fields>
class KindedError {
public:
    Kind kind() const { return kind_; }

protected:
    KindedError(Kind kind, Fields fields) : kind_(kind), f_(std::move(fields)) {}

    Kind kind_;
    Fields f_;
};

}  // namespace rerazuder::core
