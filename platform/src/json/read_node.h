#pragma once

// A node handed to record readers: a value of the document tree together with
// how it is being read.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

// tree: read straight from the parsed document. buffered: read from content
// that was set aside until an enumeration's tag was known; a few rules differ
// there (empty objects stand for unit content, variant numbers are accepted,
// surplus elements are reported against the sequence length, struct variants
// accept the array form).
enum class NodeForm : std::uint8_t { tree, buffered };

// How null is named in "invalid type" and "invalid value" messages. The
// catalog readers say "unit value"; the other record readers say "null".
enum class NullWording : std::uint8_t { null, unit_value };

// A non-owning view of one node. The set-aside rest of an internally tagged
// enumeration is a view too: an array without its first element, or an object
// without its tag entry. Nothing is copied.
class Node {
public:
    // Implicit so that readers can be called on a tree value directly.
    Node(const JsonValue& value, NodeForm form = NodeForm::tree,
         NullWording wording = NullWording::null)
        : value_(&value), form_(form), wording_(wording) {}
    // A node must not outlive its document: temporaries are refused.
    Node(const JsonValue&& value, NodeForm form = NodeForm::tree,
         NullWording wording = NullWording::null) = delete;

    const JsonValue& value() const { return *value_; }
    NodeForm form() const { return form_; }
    bool buffered() const { return form_ == NodeForm::buffered; }
    NullWording null_wording() const { return wording_; }

    // A node inside this one, read the same way.
    Node child(const JsonValue& value) const { return Node(value, form_, wording_); }
    // The same node read as set-aside content.
    Node as_buffered() const;

    bool is_array() const { return value_->is_array(); }
    bool is_object() const { return value_->is_object(); }

    // Elements of an array node (after any dropped tag element).
    std::span<const JsonValue> elements() const;
    // An array view without its first `count` elements.
    Node without_first_elements(std::size_t count) const;

    // Entries of an object node, in order, without any hidden tag entry.
    class Entries {
    public:
        class iterator {
        public:
            using value_type = JsonMember;
            using difference_type = std::ptrdiff_t;
            iterator() = default;
            iterator(const JsonObject* object, std::size_t position, std::size_t hidden)
                : object_(object), position_(position), hidden_(hidden) {
                skip_hidden();
            }
            const JsonMember& operator*() const { return object_->member(position_); }
            const JsonMember* operator->() const { return &object_->member(position_); }
            iterator& operator++() {
                ++position_;
                skip_hidden();
                return *this;
            }
            iterator operator++(int) {
                iterator before = *this;
                ++*this;
                return before;
            }
            friend bool operator==(const iterator& a, const iterator& b) {
                return a.position_ == b.position_;
            }

        private:
            void skip_hidden() {
                if (position_ == hidden_) ++position_;
            }
            const JsonObject* object_ = nullptr;
            std::size_t position_ = 0;
            std::size_t hidden_ = no_entry;
        };

        Entries(const JsonObject& object, std::size_t hidden) : object_(&object), hidden_(hidden) {}
        iterator begin() const { return iterator(object_, 0, hidden_); }
        iterator end() const { return iterator(object_, object_->size(), hidden_); }
        std::size_t size() const { return object_->size() - (hidden_ < object_->size() ? 1 : 0); }

    private:
        const JsonObject* object_;
        std::size_t hidden_;
    };
    // Precondition: is_object().
    Entries entries() const;
    // An object view without the entry at `position`.
    Node without_entry(std::size_t position) const;

    // How the node is named in messages: "null" (or "unit value"),
    // "boolean `true`", "integer `-3`", "floating point `1.5`",
    // "string \"x\"", "sequence", "map".
    std::string describe() const;

    static constexpr std::size_t no_entry = std::numeric_limits<std::size_t>::max();

private:
    const JsonValue* value_;
    NodeForm form_;
    NullWording wording_;
    std::size_t dropped_elements_ = 0;
    std::size_t hidden_entry_ = no_entry;
};

}  // namespace rerazuder::platform::json
