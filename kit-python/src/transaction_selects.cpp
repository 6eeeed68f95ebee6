/*
 * Answers primary-key lookups and selects on a Python transaction, as JSON texts or as Python
 * dicts. Both select methods gather their arguments into a SelectRequest, which select_of turns
 * into a kit Select and run_select sends to one of three kit calls. transaction_select_py also has
 * a direct path for plain selects, where selected_dicts builds the dicts from the cells during the
 * read. The request borrows the table and order texts from the converted arguments, so it must not
 * outlive them. Errors travel back as PyErr values, and the first one ends the work.
 */
#include "kit-python/src/transaction_selects.h"

#include <cstdint>
#include <optional>
#include <string>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/friendly_filter.h"
#include "kit-python/src/json_values.h"
#include "kit-python/src/row_texts.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/result_keys.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/query/select_execution.h"
#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"
#include "platform/include/codec.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// A refusal is made as a kit validation error and then converted, so a caller meets the same
// exception as for a validation error returned by the kit.
tl::unexpected<PyErr> refuse(std::string message) {
    return fail(kit_error_to_pyerr(kit::KitError::validation(std::move(message))));
}

// Wraps a bare name as a column reference, the form that both the select list and the order terms
// need. Whether the column exists is not checked here.
kit::Expr column(std::string name) {
    kit::Expr expr;
    expr.kind = kit::ExprKind::ColumnRef;
    expr.text = std::move(name);
    return expr;
}

// The code point starting at `text[at]` and its length in bytes; a byte
// that starts no well-formed sequence counts as itself.
std::pair<uint32_t, std::size_t> code_point_at(string_view text, std::size_t at) {
    // Plain char may be signed, so bytes are made unsigned before the shifts and comparisons
    // below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The lead's top bits give the length: 110 means two bytes, 1110 three and 11110 four. ASCII,
    // stray continuation bytes and all other leads count as one.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, which keeps the loop
    // below from reading past the end.
    if (at + length > text.size()) {
        return {lead, 1};
    }
    if (length == 1) {
        return {lead, 1};
    }
    // The mask keeps the lead's value bits, 0x0F for a length of three. For the bytes E2 80 89 the
    // value grows from 2 to 0x80 to 0x2009, a thin space.
    uint32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return {lead, 1};
        }
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    return {value, length};
}

// The Unicode White_Space property.
bool is_white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Both loops end because code_point_at gives a length of at least one. Text that is all white
// space comes out empty. The result is a view into the caller's text, not a copy.
string_view trim_white_space(string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto [c, length] = code_point_at(text, start);
        if (!is_white_space(c)) break;
        start += length;
    }
    text.remove_prefix(start);
    // From the back: find the last code point that is not white space.
    std::size_t end = 0;
    // The scan runs forward because a code point is decoded from its first byte. end moves to just
    // past each code point that is not white space, so inner spaces stay: "a b  " gives an end of
    // 3.
    for (std::size_t at = 0; at < text.size();) {
        auto [c, length] = code_point_at(text, at);
        at += length;
        if (!is_white_space(c)) end = at;
    }
    return text.substr(0, end);
}

// A missing value and a JSON null both mean no filter, so an empty optional is a success. Any
// other non-object, such as an array, is refused before the filter parser is called.
tl::expected<std::optional<kit::Expr>, PyErr> filter_from(const std::optional<json::JsonValue>& value) {
    if (!value || value->is_null()) {
        return std::optional<kit::Expr>();
    }
    const json::JsonObject* object = value->as_object();
    if (object == nullptr) {
        return refuse("filter must be a JSON object");
    }
    auto filter = kit_answer(parse_friendly_filter(*object));
    if (!filter) return fail(std::move(filter.error()));
    return std::optional<kit::Expr>(std::move(*filter));
}

tl::expected<kit::NamedSelect, PyErr> parse_cte_definition(const json::JsonValue& element) {
    const json::JsonObject* object = element.as_object();
    // An element that is not an object leaves name null too, so it gets the same message as an
    // object without a name.
    const json::JsonValue* name = object != nullptr ? object->find("name") : nullptr;
    if (name == nullptr || !name->is_string()) {
        return refuse("cte requires a name");
    }
    // The whole element goes to the subquery parser, so the name sits beside the query's own keys
    // in one object.
    auto select = kit_answer(parse_subquery(element));
    if (!select) return fail(std::move(select.error()));
    return kit::NamedSelect{*name->as_string(), std::move(*select)};
}

// Keeps the definitions in the order given; the first bad one fails the whole list.
tl::expected<std::vector<kit::NamedSelect>, PyErr> ctes_from(const json::JsonArray& elements) {
    std::vector<kit::NamedSelect> ctes;
    ctes.reserve(elements.size());
    for (const json::JsonValue& element : elements) {
        auto cte = parse_cte_definition(element);
        if (!cte) return fail(std::move(cte.error()));
        ctes.push_back(std::move(*cte));
    }
    return ctes;
}

// The arguments of both select methods in one form. table and order are views of text held
// elsewhere; the other members own their data. For columns and ctes an unset optional differs from
// an empty list: run_select takes the CTE call whenever ctes is set, even with no elements.
struct SelectRequest {
    string_view table;
    std::optional<json::JsonValue> filter;
    std::optional<string_view> order;
    std::optional<uint64_t> limit;
    std::optional<uint64_t> offset;
    std::optional<std::vector<std::string>> columns;
    bool distinct = false;
    std::optional<std::vector<kit::NamedSelect>> ctes;
};

// Moves the column names out of the request, so a request with columns can be used only once. The
// filter, limits and ctes stay as they were. distinct and ctes are not carried into the Select;
// run_select deals with them.
tl::expected<kit::Select, PyErr> select_of(SelectRequest& request) {
    auto filter = filter_from(request.filter);
    if (!filter) return fail(std::move(filter.error()));
    kit::Select select;
    if (request.columns) {
        for (std::string& name : *request.columns) {
            select.columns.push_back(column(std::move(name)));
        }
    }
    select.table = std::string(request.table);
    select.filter = std::move(*filter);
    if (request.order) {
        select.order_by = parse_order(*request.order);
    }
    select.limit = request.limit;
    select.offset = request.offset;
    return select;
}

tl::expected<std::vector<kit::KitRow>, PyErr> run_select(const kit::KitTransaction& txn, SelectRequest request) {
    auto made = select_of(request);
    if (!made) return fail(std::move(made.error()));
    const kit::Select& select = *made;
    // The ctes are tested first because their call takes the distinct flag along; with the tests
    // swapped, a distinct select would lose its ctes.
    if (request.ctes) {
        return kit_answer(txn.select_with_ctes(*request.ctes, select, request.distinct));
    }
    if (request.distinct) {
        return kit_answer(txn.select_projected(select));
    }
    return kit_answer(txn.select(select));
}

// The key text of a plain integer (an optional minus, then 1 to 18 digits
// with no leading zero, nothing around them) as the JSON reader reads it;
// none for any other text, which the reader takes. Most keys asked for are
// such integers, and the reader's setup costs more than the digits.
std::optional<json::JsonValue> plain_integer_key(string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const string_view digits = negative ? text.substr(1) : text;
    // The reader refuses a "+" and a leading zero, which the decimal parser takes.
    if (digits.empty() || digits.size() > 18 || digits.front() == '+' || (digits.front() == '0' && digits.size() > 1)) {
        return std::nullopt;
    }
    // Only the length, the sign and a leading zero have been checked so far. A text the decimal
    // parser refuses goes to the JSON reader, which settles whether it is another kind of key or
    // malformed.
    const auto parsed = platform::parse_decimal_u64(digits);
    if (!parsed) return std::nullopt;
    const uint64_t magnitude = *parsed;
    if (!negative) return json::JsonValue(json::JsonNumber::from_u64(magnitude));
    // "-0" reads as -0.0: left to the reader.
    if (magnitude == 0) return std::nullopt;
    // At most 18 digits give at most 999999999999999999, which is below 2^63, so neither the cast
    // nor the negation can overflow. "-42" arrives here with a magnitude of 42.
    return json::JsonValue(json::JsonNumber::from_i64(-static_cast<int64_t>(magnitude)));
}

// The cell as json_to_py shows the value a row read holds, made in place
// where it lies.
Outcome cell_to_py(const kit::ColumnRows& rows, std::size_t column, std::size_t row) {
    std::optional<json::JsonNumber> number;
    std::optional<string_view> text;
    // When the cell can be read in place, a number or a text is converted directly and neither of
    // them means None. Otherwise the value is built into made below, and that step can fail.
    if (rows.cell_in_place(column, row, number, text)) {
        if (number) return json_to_py(json::JsonValue(*number));
        if (text) return py_str(*text);
        return py_none();
    }
    json::JsonValue made(nullptr);
    if (auto cell = rows.cell(column, row, made); !cell) return fail(kit_error_to_pyerr(std::move(cell.error())));
    return json_to_py(made);
}

// The selected rows as the dicts json_object_to_py makes of the rows
// select gives, made from the cells where they lie.
Outcome selected_dicts(const kit::ColumnRows& rows, const std::vector<std::size_t>& selected) {
    // The list starts with empty slots, and each must be filled before the list is handed out.
    // PyList_SET_ITEM takes over the reference, hence the release() calls. On an early return the
    // list frees the rows it already holds.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(selected.size())));
    if (!list) return fail(PyErr::fetch());
    // Without rows made of cells, each selected row is built whole and then converted, with one
    // RowKeys passed along for all of them.
    if (!rows.rows_of_cells()) {
        RowKeys keys;
        for (std::size_t i = 0; i < selected.size(); ++i) {
            auto built = rows.row(selected[i]);
            if (!built) return fail(kit_error_to_pyerr(std::move(built.error())));
            Outcome dict = json_object_to_py(built->values, keys);
            if (!dict) return dict;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict->release());
        }
        return list;
    }
    ResultKeys keys;
    const std::size_t columns = rows.names().size();
    for (std::size_t c = 0; c < columns; ++c) {
        // The key objects are taken once per column, before the first row, and then serve every
        // dict.
        if (auto taken = keys.take(c, rows.names()[c]); !taken) return fail(std::move(taken.error()));
    }
    // Each row starts as a copy of the keys in order, as sql_rows' rows do.
    PyObject* shape = keys.shape(columns);
    if (shape == nullptr) return fail(PyErr::fetch());
    for (std::size_t i = 0; i < selected.size(); ++i) {
        // Setting a key that a dict already has keeps its place, so each row lists its columns in
        // the order of rows.names().
        PyRef dict = PyRef::steal(PyDict_Copy(shape));
        if (!dict) return fail(PyErr::fetch());
        for (std::size_t c = 0; c < columns; ++c) {
            Outcome value = cell_to_py(rows, c, selected[i]);
            if (!value) return value;
            // Unlike PyList_SET_ITEM, PyDict_SetItem takes its own reference, so value is not
            // released here and drops its own at the end of the step.
            if (PyDict_SetItem(dict.get(), keys.at(c), value->get()) < 0) return fail(PyErr::fetch());
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict.release());
    }
    rows.count_rows_made(selected.size());
    return list;
}

}  // namespace

// Splits at commas, trims each piece and skips empty ones. "name, -age," gives name ascending and
// age descending, and an empty text gives no terms. A leading + means the same as no sign.
std::vector<kit::OrderBy> parse_order(string_view order) {
    std::vector<kit::OrderBy> terms;
    while (true) {
        const std::size_t comma = order.find(',');
        // With no comma left, comma is npos and substr takes the rest, so the last piece is
        // handled before the loop breaks.
        string_view piece = trim_white_space(order.substr(0, comma));
        if (!piece.empty()) {
            kit::OrderDirection direction = kit::OrderDirection::Asc;
            if (piece.front() == '+' || piece.front() == '-') {
                direction = piece.front() == '-' ? kit::OrderDirection::Desc : kit::OrderDirection::Asc;
                piece.remove_prefix(1);
            }
            terms.push_back(kit::OrderBy{column(std::string(piece)), direction});
        }
        if (comma == string_view::npos) break;
        order.remove_prefix(comma + 1);
    }
    return terms;
}

// The key is read before the transaction is checked, so a malformed key is reported even on a
// closed transaction. plain_integer_key is tried first, and the JSON reader runs only when it
// gives nothing.
Outcome transaction_get_by_pk(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, pk_json] = *given;
    std::optional<json::JsonValue> key = plain_integer_key(pk_json);
    if (!key) {
        auto parsed = json_argument(kit::parse_json_doc(pk_json));
        if (!parsed) return fail(std::move(parsed.error()));
        key = std::move(*parsed);
    }
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto row = kit_answer((*txn)->get_by_pk(table, *key));
    if (!row) return fail(std::move(row.error()));
    // There are two layers: a failure was returned above, while an empty inner optional means no
    // row has the key and gives None, not an error.
    if (!*row) return py_none();
    return py_str(row_to_json_string((*row)->values));
}

// Checks run in this order: arguments, open transaction, filter JSON, CTE list and last, inside
// run_select, the shape of the filter. Moving a step changes which error is raised for a call with
// two mistakes.
Outcome transaction_select(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, OrNone<string_view>, OrNone<string_view>, OrNone<uint64_t>,
                             OrNone<uint64_t>, OrNone<std::vector<std::string>>, OrDefault<bool>,
                             OrNone<string_view>>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, filter_json, order, limit, offset, columns, distinct, ctes_json] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    // columns is moved out of the converted arguments, but table and order are only viewed, so
    // given must stay alive until run_select returns.
    SelectRequest request{table, std::nullopt, order, limit, offset, std::move(columns), distinct, std::nullopt};
    if (filter_json) {
        auto filter = json_argument(kit::parse_json_doc(*filter_json));
        if (!filter) return fail(std::move(filter.error()));
        request.filter = std::move(*filter);
    }
    if (ctes_json) {
        auto elements = json_argument(kit::parse_json_list(*ctes_json));
        if (!elements) return fail(std::move(elements.error()));
        auto ctes = ctes_from(*elements);
        if (!ctes) return fail(std::move(ctes.error()));
        request.ctes = std::move(*ctes);
    }
    auto rows = run_select(**txn, std::move(request));
    if (!rows) return fail(std::move(rows.error()));
    std::vector<std::string> texts;
    texts.reserve(rows->size());
    for (const kit::KitRow& row : *rows) {
        texts.push_back(row_to_json_string(row.values));
    }
    return py_str_list(texts);
}

// The same select as transaction_select, but filter and ctes come as Python objects and rows go
// back as dicts.
Outcome transaction_select_py(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, OrNone<PyRef>, OrNone<string_view>, OrNone<uint64_t>, OrNone<uint64_t>,
                             OrNone<std::vector<std::string>>, OrDefault<bool>, OrNone<PyRef>>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, filter, order, limit, offset, columns, distinct, ctes] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    SelectRequest request{table, std::nullopt, order, limit, offset, std::move(columns), distinct, std::nullopt};
    if (filter) {
        auto value = py_to_json(filter->get());
        if (!value) return fail(std::move(value.error()));
        request.filter = std::move(*value);
    }
    if (ctes) {
        auto value = py_to_json(ctes->get());
        if (!value) return fail(std::move(value.error()));
        // ctes_from needs an array, so this test must come before the as_array() result is
        // dereferenced below.
        if (!value->is_array()) {
            return fail(validation_error("ctes must be a list of CTE definitions"));
        }
        auto named = ctes_from(*value->as_array());
        if (!named) return fail(std::move(named.error()));
        request.ctes = std::move(*named);
    }
    // Only a select without distinct, ctes or a column list takes the direct read. An empty column
    // list still counts as given and goes through run_select.
    if (!request.distinct && !request.ctes && !request.columns) {
        auto select = select_of(request);
        if (!select) return fail(std::move(select.error()));
        // A Python error met while the rows are read ends the read.
        std::optional<Outcome> made;
        auto visited = (*txn)->visit_selected(*select, [&](const kit::ColumnRows& rows,
                                                           const std::vector<std::size_t>& selected)
                                                           -> kit::KitResult<void> {
            made = selected_dicts(rows, selected);
            // The kit only needs a failure to stop on. This message does not reach the caller,
            // because made is returned first below and carries the Python error.
            if (!*made) return kit::kit_fail(kit::KitError::validation("rows not made"));
            return kit::kit_ok();
        });
        // made is looked at before visited, so a Python error wins over the placeholder failure.
        // If the visit succeeded without calling back, control goes on to run_select; the request
        // is still whole then, since select_of moves only column names and this branch has none.
        if (made) return std::move(*made);
        if (!visited) return fail(kit_error_to_pyerr(std::move(visited.error())));
    }
    auto rows = run_select(**txn, std::move(request));
    if (!rows) return fail(std::move(rows.error()));
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows->size())));
    if (!list) return fail(PyErr::fetch());
    // Rows from run_select are already whole, so they are converted as in the row branch of
    // selected_dicts, with one RowKeys for the list.
    RowKeys keys;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        Outcome dict = json_object_to_py((*rows)[i].values, keys);
        if (!dict) return dict;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict->release());
    }
    return list;
}

}  // namespace rerazuder::kitpy
