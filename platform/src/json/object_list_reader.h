#pragma once

// A list of objects (the rows of a bulk write) read in one pass of the
// tree parser, for the common case of a well-formed list.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

// A row's own text, when the writer's compact text of the row is that text
// with the whitespace between its tokens left out: no key twice, no key or
// string with an escape or a byte above 0x7F, every value a string, an
// integer or a boolean. `members` counts the row's members.
struct CompactSource {
    std::string_view text;
    std::size_t members = 0;
};

// The objects of `text` when it is whole a list of objects, read as
// json_read_object reads each element inside the list; nullopt at the
// first fault of any kind, so that the caller's own reader names it.
// `sources`, when given, takes one entry a row: its CompactSource, or an
// empty text for a row that has none.
std::optional<std::vector<JsonObject>> parse_well_formed_object_list(std::string_view text,
                                                                    std::vector<CompactSource>* sources = nullptr);

// The same list checked whole first, its objects then read one at a time
// where their caller keeps each: a list of many rows is never held whole as
// a tree. The text must outlive it; while it lives, a document read on its
// thread gathers its members without the buffer it holds.
class ObjectListRows {
public:
    // The texts parse_well_formed_object_list reads, and no others.
    static std::optional<ObjectListRows> check(std::string_view text);

    ObjectListRows(ObjectListRows&&) noexcept;
    ObjectListRows& operator=(ObjectListRows&&) noexcept;
    ~ObjectListRows();

    std::size_t size() const { return starts_.size(); }
    // Object i read into `row`, empty before, as parse_well_formed_object_list
    // reads it, and its CompactSource as that gives it. A checked list reads
    // each of its objects; nullopt only for an `i` past its end.
    std::optional<CompactSource> read(std::size_t i, JsonObject& row);
    // The compact text of the object read last when the reader wrote it as
    // it read the object (a plain one with a CompactSource): its source
    // without the whitespace between its tokens. Empty otherwise; viewed
    // until the next read.
    std::string_view written() const;

private:
    class Reader;
    ObjectListRows(std::unique_ptr<Reader> reader, std::vector<std::size_t> starts, std::size_t text_size);

    std::unique_ptr<Reader> reader_;
    // Where each object's opening brace stands, marked when the check found
    // the object plain enough to be read without being checked again.
    std::vector<std::size_t> starts_;
    std::size_t text_size_ = 0;
};

}  // namespace rerazuder::platform::json
