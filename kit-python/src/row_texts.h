#pragma once

// Stored rows as compact JSON texts, for the binding's results.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit-python/src/py_err.h"
#include "kit-python/src/py_ref.h"
#include "kit/include/transaction/kit_transaction.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {

// Compact JSON text.
std::string row_to_json_string(const platform::json::JsonObject& row);
// Each position's key as last written, with the brace or comma before it
// and its colon: rows of one table name the same columns in the same order,
// so each key is written once.
struct WrittenKeys {
    // Each position's key and its written text.
    std::vector<std::pair<std::string, std::string>> at;
    // No key written so far had a byte above 0x7F.
    bool ascii = true;
};
// The same text appended to `out`, so that one buffer serves many rows;
// `keys`, when given, is kept from one row to the next.
void append_row_json(std::string& out, const platform::json::JsonObject& row, WrittenKeys* keys = nullptr);

// How a compact source's whitespace between tokens is left out: a byte at a
// time, or sixteen at a time where the processor has the instructions for
// it (x86-64 with SSSE3 and POPCNT), which compact_str_of then takes.
enum class Compaction : std::uint8_t { bytes, blocks };
bool compaction_runs_here(Compaction compaction);
// A compact source's text without that whitespace, as compact_str_of makes
// it, by `compaction` (which must run here).
std::string compacted_source(std::string_view source, Compaction compaction);

// The texts of many rows, one after another, each as a str. The buffer
// keeps its room from one row to the next (a row's text is not cut out of
// it, nor its room cleared again), the keys as last written, and whether a
// text is all ASCII is seen as it is written, not by a pass over it after.
class RowTextWriter {
public:
    // The row's text, viewed in the buffer until the next write.
    std::string_view write(const platform::json::JsonObject& row);
    // True only when no byte of the last text written is above 0x7F; once
    // a key that is not ASCII was kept, false for every later row too (its
    // text then goes through the check).
    bool ascii() const { return ascii_; }
    // The row's text as a str.
    Outcome str_of(const platform::json::JsonObject& row);
    // The same for a row stored as it was given, from its CompactSource's
    // text: that text without its whitespace between tokens.
    Outcome compact_str_of(std::string_view source);

private:
    std::string buffer_;
    WrittenKeys keys_;
    bool ascii_ = true;
};

// Rows handed member by member, straight from the engine's rows, each
// row's text as RowTextWriter writes the same row's values, appended to a
// list as a str.
class RowTextList final : public kit::KitRowMembers {
public:
    void begin_row() override;
    void member(std::string_view name, platform::json::JsonValue&& value) override;
    void components(std::string_view name, std::span<const float> values) override;
    void end_row() override;
    // The list of the rows' strs, or the first failure to make one.
    Outcome take();

private:
    std::string buffer_;
    WrittenKeys keys_;
    // The text's end and members so far in the row being written.
    std::size_t used_ = 0;
    std::size_t members_ = 0;
    bool ascii_ = true;
    PyRef list_;
    std::optional<PyErr> failure_;
};

}  // namespace rerazuder::kitpy
