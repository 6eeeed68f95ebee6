/*
 * Builds the method and attribute rows that the interpreter's tables hold, pairing each entry
 * signature with the METH_ flags that tell the interpreter how to call it.
 */
#include "kit-python/src/method_entry.h"

namespace rerazuder::kitpy {
namespace {

// The table stores every convention as PyCFunction; the flags say which it is.
template <class Entry>
PyCFunction as_table_function(Entry entry) {
    // The detour through void (*)() keeps compilers from warning about a cast between unlike
    // function types; the interpreter casts back as the flags say.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace

PyMethodDef fast_call_method(const char* name, FastCallEntry entry, const char* doc) {
    return {name, as_table_function(entry), METH_FASTCALL | METH_KEYWORDS, doc};
}

PyMethodDef static_fast_call_method(const char* name, FastCallEntry entry, const char* doc) {
    return {name, as_table_function(entry), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}

PyMethodDef no_args_method(const char* name, NoArgsEntry entry, const char* doc) {
    return {name, as_table_function(entry), METH_NOARGS, doc};
}

PyGetSetDef read_only_attribute(const char* name, getter entry, const char* doc) {
    return {name, entry, nullptr, doc, nullptr};
}

}  // namespace rerazuder::kitpy
