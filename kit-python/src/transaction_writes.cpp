#include "kit-python/src/transaction_writes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/json_values.h"
#include "kit-python/src/row_texts.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// A visit's success, copied out for each row: a success made afresh is
// value-initialised, which clears the whole room of its error first.
const kit::KitResult<void> visited;

// A list of the stored rows as the kit stages them, each converted as it
// comes (no copy of the row is kept): as JSON texts, or as dicts. Rows of
// one table name the same columns in the same order: each key object is
// made once and reused while the names repeat, so a dict takes the cached
// hash of its keys. A row that came back as the caller's dict gave it is a
// copy of that dict.
class StoredRowList {
public:
    enum class Form : uint8_t { Texts, Dicts };

    // `given`: the caller's rows, for dicts, when they came as an exact list
    // or tuple, and `read`, the dicts as they were read. Each visit reads its
    // element afresh: a finalizer run by a collection may have changed the
    // list or its dicts, and a row is copied only when the dict found is
    // the one read, unchanged since, or matches it.
    StoredRowList(Form form, std::size_t count, PyObject* given = nullptr,
                  const std::vector<RowDicts::AsRead>* read = nullptr)
        : form_(form), list_(PyRef::steal(PyList_New(static_cast<Py_ssize_t>(count)))), given_(given), read_(read) {}
    // Dicts read ahead as `entries`: a row stored as read comes back as the
    // copy made when it was read.
    StoredRowList(std::size_t count, PyObject* given, RowEntries& entries)
        : StoredRowList(Form::Dicts, count, given, &entries.as_read()) {
        entries_ = &entries;
    }
    // Texts of rows read from JSON text, `sources` one a row as the reader
    // gave them.
    StoredRowList(std::size_t count, const std::vector<json::CompactSource>& sources)
        : StoredRowList(Form::Texts, count) {
        sources_ = &sources;
    }

    // The compact text the reader wrote of the row it read last, if any,
    // viewed until it reads the next.
    void read_last(std::string_view written) { written_ = written; }

    // The list for the rows, or the failure to make it.
    tl::expected<void, PyErr> made() const {
        if (!list_) return fail(PyErr::fetch());
        return {};
    }

    // The visitor for insert_many; a Python failure is kept for `finish`.
    kit::KitTransaction::StoredRowVisitor visitor() {
        if (form_ == Form::Texts) {
            return [this](const json::JsonObject& row) -> kit::KitResult<void> { return take(text_of(row)); };
        }
        return [this](const json::JsonObject& row) -> kit::KitResult<void> {
            // Most dicts come back as they were read: copied, and nothing more.
            if (PyObject* given = given_dict(); given != nullptr && stored_as_read(given, row)) {
                // Unchanged since read: its copy then is a copy now.
                PyObject* copy = entries_ != nullptr ? entries_->take_copy(static_cast<std::size_t>(next_)) : nullptr;
                if (copy == nullptr) copy = copy_of(given, failure_);
                if (copy == nullptr) return conversion_failed();
                PyList_SET_ITEM(list_.get(), next_++, copy);
                return visited;
            }
            return take(dict_of(row));
        };
    }

    // The list, or the failure of the call: the Python one when a row's
    // conversion failed, else the kit's.
    Outcome finish(kit::KitResult<void> staged) {
        if (failure_) return fail(std::move(*failure_));
        if (auto answered = kit_answer(std::move(staged)); !answered) return fail(std::move(answered.error()));
        return std::move(list_);
    }

private:
    // Never shown: finish raises the Python failure kept instead.
    static kit::KitResult<void> conversion_failed() {
        return kit::kit_fail(kit::KitError::validation("row conversion failed"));
    }

    // The visited row's item put in its slot, or its failure kept.
    kit::KitResult<void> take(Outcome item) {
        if (!item) {
            failure_ = std::move(item.error());
            return conversion_failed();
        }
        // Every slot is filled once, in order, before the list is handed out
        // (insert_many visits each of its rows once on success).
        PyList_SET_ITEM(list_.get(), next_++, item->release());
        return visited;
    }

    // A row with a compact source has no null and no key twice: the kit
    // adds a member for each column it leaves out and changes absent or null
    // members only, so with as many members it was stored as given, and its
    // text is the source's: as the reader wrote it when it read the row, if
    // it read no row after it, else the source compacted again.
    Outcome text_of(const json::JsonObject& row) {
        if (sources_ != nullptr && static_cast<std::size_t>(next_) < sources_->size()) {
            const json::CompactSource& source = (*sources_)[static_cast<std::size_t>(next_)];
            if (!source.text.empty() && source.members == row.size()) {
                if (static_cast<std::size_t>(next_) + 1 == sources_->size() && !written_.empty()) {
                    // Every byte of such a text is ASCII.
                    return py_ascii_str(written_);
                }
                return texts_.compact_str_of(source.text);
            }
        }
        return texts_.str_of(row);
    }

    // The caller's dict of the row being visited, if it is still there.
    PyObject* given_dict() const {
        if (given_ == nullptr || next_ >= PySequence_Fast_GET_SIZE(given_)) return nullptr;
        return PySequence_Fast_GET_ITEM(given_, next_);
    }

    // Whether the row is the dict at the visit's place as it was read, stored
    // as it was: the same dict, at the version it had when its row held it
    // as it stood, and no member more. The kit adds a member for each column
    // a row leaves out and puts defaults in place of absent or null members
    // only; a row held as it stood has no null member.
    bool stored_as_read(PyObject* given, const json::JsonObject& row) const {
        if (read_ == nullptr || static_cast<std::size_t>(next_) >= read_->size()) return false;
        const RowDicts::AsRead& read = (*read_)[static_cast<std::size_t>(next_)];
        if (read.dict != given) return false;
        const std::optional<uint64_t> version = dict_version(given);
        return version && *version == read.version && PyDict_GET_SIZE(given) == static_cast<Py_ssize_t>(row.size());
    }

    // A new dict of `given`'s entries; null, with the error in `failed`,
    // when it could not be made. Held: the copy's allocation may run a
    // collection. A visit runs with the interpreter lock, so the reference
    // is let go in place, after the error is taken.
    static PyObject* copy_of(PyObject* given, std::optional<PyErr>& failed) {
        Py_INCREF(given);
        PyObject* copy = PyDict_Copy(given);
        if (copy == nullptr) failed = PyErr::fetch();
        Py_DECREF(given);
        return copy;
    }

    Outcome dict_of(const json::JsonObject& row) {
        if (PyObject* given = given_dict(); given != nullptr && py_dict_matches(given, row)) {
            std::optional<PyErr> failed;
            PyObject* copy = copy_of(given, failed);
            if (copy == nullptr) return fail(std::move(*failed));
            return PyRef::steal(copy);
        }
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return fail(PyErr::fetch());
        std::size_t at = 0;
        for (const json::JsonMember& member : row) {
            Outcome value = json_to_py(member.value);
            if (!value) return value;
            if (at == keys_.size() || keys_[at].first != member.key) {
                Outcome key = py_str(member.key);
                if (!key) return key;
                if (at == keys_.size()) {
                    keys_.emplace_back(member.key, std::move(*key));
                } else {
                    keys_[at] = {member.key, std::move(*key)};
                }
            }
            if (PyDict_SetItem(dict.get(), keys_[at].second.get(), value->get()) < 0) return fail(PyErr::fetch());
            ++at;
        }
        return dict;
    }

    Form form_;
    PyRef list_;
    PyObject* given_;
    const std::vector<RowDicts::AsRead>* read_;
    RowEntries* entries_ = nullptr;
    const std::vector<json::CompactSource>* sources_ = nullptr;
    std::string_view written_;
    Py_ssize_t next_ = 0;
    std::optional<PyErr> failure_;
    // Each row's text is written here, then copied into its str.
    RowTextWriter texts_;
    // Owned names: the rows they came from may move between visits.
    std::vector<std::pair<std::string, PyRef>> keys_;
};

}  // namespace

Outcome py_row_texts(const std::vector<json::JsonObject>& rows) {
    // Each text goes into the list as it is written, not kept for a second pass.
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return fail(PyErr::fetch());
    RowTextWriter texts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Outcome text = texts.str_of(rows[i]);
        if (!text) return text;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text->release());
    }
    return list;
}

Outcome transaction_insert(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, row_json] = *given;
    auto row = json_argument(kit::parse_json_object(row_json));
    if (!row) return fail(std::move(row.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto stored = kit_answer((*txn)->insert(table, std::move(*row)));
    if (!stored) return fail(std::move(stored.error()));
    return py_str(row_to_json_string(*stored));
}

Outcome transaction_insert_returning(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, row_json, returning_json] = *given;
    auto row = json_argument(kit::parse_json_object(row_json));
    if (!row) return fail(std::move(row.error()));
    auto names = json_argument(kit::parse_string_list(returning_json));
    if (!names) return fail(std::move(names.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto projected = kit_answer((*txn)->insert_returning(table, std::move(*row), *names));
    if (!projected) return fail(std::move(projected.error()));
    return py_str(row_to_json_string(*projected));
}

Outcome transaction_insert_many(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, rows_json] = *given;
    // A well-formed list is checked whole, so that a fault stages nothing,
    // then each row is read as the kit comes to it, with its compact source:
    // the rows are never all held as a tree. The kit's reader names any fault.
    if (std::optional<json::ObjectListRows> listed = json::ObjectListRows::check(rows_json)) {
        auto txn = open_transaction(self);
        if (!txn) return fail(std::move(txn.error()));
        // One a row as each is read: each visit follows its row's reading.
        std::vector<json::CompactSource> sources;
        sources.reserve(listed->size());
        StoredRowList stored(listed->size(), sources);
        if (auto made = stored.made(); !made) return fail(std::move(made.error()));
        const kit::KitTransaction::RowMaker make = [&](std::size_t i, json::JsonObject& row) -> kit::KitResult<void> {
            row.clear();
            std::optional<json::CompactSource> source = listed->read(i, row);
            // Never: each row of a checked list reads.
            if (!source) return kit::kit_fail(kit::KitError::validation("row text unreadable"));
            sources.push_back(*source);
            stored.read_last(listed->written());
            return visited;
        };
        return stored.finish((*txn)->insert_many(table, listed->size(), make, stored.visitor()));
    }
    auto rows = json_argument(kit::parse_json_object_list(rows_json));
    if (!rows) return fail(std::move(rows.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    const std::vector<json::CompactSource> none;
    StoredRowList stored(rows->size(), none);
    if (auto made = stored.made(); !made) return fail(std::move(made.error()));
    return stored.finish((*txn)->insert_many(table, std::move(*rows), stored.visitor()));
}

Outcome transaction_insert_many_py(TransactionObject& self, const Arguments& args) {
    auto named = convert_all<string_view, PyRef>(args);
    if (!named) return fail(std::move(named.error()));
    PyObject* sequence = args.raw(1);
    // Every dict is read before the kit sees any: a faulty element stages
    // nothing. Dicts of plain values are read as their entries, each row
    // made from them as the kit comes to it.
    if (RowEntries entries; sequence != nullptr && entries.read(sequence)) {
        auto txn = open_transaction(self);
        if (!txn) return fail(std::move(txn.error()));
        StoredRowList stored(entries.size(), sequence, entries);
        if (auto made = stored.made(); !made) return fail(std::move(made.error()));
        const kit::KitTransaction::RowMaker make = [&entries](std::size_t i, json::JsonObject& row) {
            entries.make(i, row);
            return visited;
        };
        return stored.finish((*txn)->insert_many(std::get<0>(*named), entries.size(), make, stored.visitor()));
    }
    auto given = convert_all<string_view, RowDicts>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, rows] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    StoredRowList stored(StoredRowList::Form::Dicts, rows.rows.size(),
                         PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence) ? sequence : nullptr,
                         &rows.read);
    if (auto made = stored.made(); !made) return fail(std::move(made.error()));
    return stored.finish((*txn)->insert_many(table, std::move(rows.rows), stored.visitor()));
}

Outcome transaction_update(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, pk_json, patch_json] = *given;
    auto key = json_argument(kit::parse_json_doc(pk_json));
    if (!key) return fail(std::move(key.error()));
    auto patch = json_argument(kit::parse_json_object(patch_json));
    if (!patch) return fail(std::move(patch.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto updated = kit_answer((*txn)->update(table, *key, *patch));
    if (!updated) return fail(std::move(updated.error()));
    return py_str(row_to_json_string(*updated));
}

Outcome transaction_delete(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, pk_json] = *given;
    auto key = json_argument(kit::parse_json_doc(pk_json));
    if (!key) return fail(std::move(key.error()));
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    if (auto deleted = kit_answer((*txn)->delete_row(table, *key)); !deleted) return fail(std::move(deleted.error()));
    return py_none();
}

Outcome transaction_truncate(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    if (auto emptied = kit_answer((*txn)->truncate(table)); !emptied) return fail(std::move(emptied.error()));
    return py_none();
}

}  // namespace rerazuder::kitpy
