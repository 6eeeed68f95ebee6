/*
 * Holds the fixed tables that describe the extended SQL functions: names, alias, accepted argument
 * counts, volatility and return type. The main table and the table of kind names are indexed
 * directly by the numeric value of the kind, so their order is part of their meaning. A
 * compile-time check guards the order of the first. A third list holds public function names in an
 * order of its own. The functions at the end only hand out views of these constants or translate a
 * signature into a count range and a refusal text.
 */
#include "query/src/functions/extended_registry.h"

#include <array>

namespace rerazuder::query::functions {

namespace {

using K = ExtendedFunctionKind;
using S = ExtendedSignature;
using V = Volatility;
using R = ReturnRule;
using T = TypeCode;

// One entry; the internal name is the SQL name behind "rz$".
#define ROW(variant, sql_name, alias, signature, volatility, rule, type) \
    ExtendedEntry { K::variant, sql_name, "rz$" sql_name, alias, S::signature, V::volatility, R::rule, T::type }
// These two mark the alias column of a row, so that an alias stands out from the SQL name beside
// it. NO_ALIAS keeps the column filled with an empty string, because ROW needs the same number of
// arguments for each row. They are undefined again after the table, as names this short would
// otherwise touch later code.
#define A(alias) alias
#define NO_ALIAS ""

// Adjacent string literals join, so the row for "json" gets the internal name "rz$json"; the SQL
// name must therefore be a literal. A Fixed rule goes with a concrete type, while the rows with
// another rule carry Null in that column, since their type depends on the arguments. The date and
// time rows are Volatile because a missing value reads the clock. Signatures are coarse: instr is
// OneOrMore, so this table alone lets a single argument through.
constexpr std::array<ExtendedEntry, kExtendedFunctionCount> kRegistry{{
    ROW(Date, "date", NO_ALIAS, ZeroOrMore, Volatile, Fixed, Utf8),
    ROW(Time, "time", NO_ALIAS, ZeroOrMore, Volatile, Fixed, Utf8),
    ROW(DateTime, "datetime", NO_ALIAS, ZeroOrMore, Volatile, Fixed, Utf8),
    ROW(JulianDay, "julianday", NO_ALIAS, ZeroOrMore, Volatile, Fixed, Float64),
    ROW(UnixEpoch, "unixepoch", NO_ALIAS, ZeroOrMore, Volatile, Fixed, Int64),
    ROW(Strftime, "strftime", NO_ALIAS, OneOrMore, Volatile, Fixed, Utf8),
    ROW(TimeDiff, "timediff", NO_ALIAS, OneOrMore, Volatile, Fixed, Float64),
    ROW(Json, "json", A("jsonb"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonValid, "json_valid", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(JsonExtract, "json_extract", A("jsonb_extract"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonType, "json_type", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonArrayLength, "json_array_length", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(JsonQuote, "json_quote", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonArray, "json_array", A("jsonb_array"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonObject, "json_object", A("jsonb_object"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonPatch, "json_patch", A("jsonb_patch"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonPretty, "json_pretty", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonErrorPosition, "json_error_position", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(JsonArrayInsert, "json_array_insert", A("jsonb_array_insert"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonSet, "json_set", A("jsonb_set"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonInsert, "json_insert", A("jsonb_insert"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonReplace, "json_replace", A("jsonb_replace"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(JsonRemove, "json_remove", A("jsonb_remove"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(Abs, "abs", NO_ALIAS, OneOrMore, Immutable, Abs, Null),
    ROW(Changes, "changes", NO_ALIAS, None, Volatile, Fixed, Int64),
    ROW(TotalChanges, "total_changes", NO_ALIAS, None, Volatile, Fixed, Int64),
    ROW(LastInsertRowid, "last_insert_rowid", NO_ALIAS, None, Volatile, Fixed, Int64),
    ROW(Instr, "instr", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(Quote, "quote", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Hex, "hex", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Unhex, "unhex", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Printf, "printf", A("format"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(Char, "char", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Coalesce, "coalesce", NO_ALIAS, OneOrMore, Immutable, FirstNonNull, Null),
    ROW(Concat, "concat", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(ConcatWs, "concat_ws", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    // Not "rz$like": that is the LIKE operator's (text first, no folding).
    ExtendedEntry{K::Like, "like", "rz$like_call", NO_ALIAS, S::OneOrMore, V::Immutable, R::Fixed, T::Int64},
    ROW(Mod, "mod", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Pow, "pow", A("power"), OneOrMore, Immutable, Fixed, Float64),
    ROW(Pi, "pi", NO_ALIAS, None, Immutable, Fixed, Float64),
    // random and randomblob are predictable draws, not for secrets; an
    // all-literal call is one value per execution (the frame's rule).
    ROW(Random, "random", NO_ALIAS, None, Volatile, Fixed, Int64),
    ROW(RandomBlob, "randomblob", NO_ALIAS, OneOrMore, Volatile, Fixed, Binary),
    ROW(ZeroBlob, "zeroblob", NO_ALIAS, OneOrMore, Immutable, Fixed, Binary),
    ROW(Glob, "glob", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(Regexp, "regexp", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(Length, "length", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(OctetLength, "octet_length", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(Replace, "replace", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Round, "round", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Sign, "sign", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(Substr, "substr", A("substring"), OneOrMore, Immutable, Fixed, Utf8),
    ROW(TypeOf, "typeof", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Unicode, "unicode", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(Unistr, "unistr", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(UnistrQuote, "unistr_quote", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Lower, "lower", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Upper, "upper", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Ltrim, "ltrim", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Rtrim, "rtrim", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Trim, "trim", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(Likely, "likely", NO_ALIAS, OneOrMore, Immutable, FirstOrUtf8, Null),
    ROW(Unlikely, "unlikely", NO_ALIAS, OneOrMore, Immutable, FirstOrUtf8, Null),
    ROW(Likelihood, "likelihood", NO_ALIAS, OneOrMore, Immutable, FirstOrUtf8, Null),
    ROW(IfNull, "ifnull", NO_ALIAS, OneOrMore, Immutable, IfNull, Null),
    ROW(Iif, "iif", A("if"), OneOrMore, Immutable, SecondOrUtf8, Null),
    ROW(NullIf, "nullif", NO_ALIAS, OneOrMore, Immutable, FirstOrUtf8, Null),
    ROW(ScalarMax, "__rerazuder_scalar_max", NO_ALIAS, OneOrMore, Immutable, FirstNonNull, Null),
    ROW(ScalarMin, "__rerazuder_scalar_min", NO_ALIAS, OneOrMore, Immutable, FirstNonNull, Null),
    ROW(Soundex, "soundex", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(CompileOptionGet, "rerazuder_compileoption_get", NO_ALIAS, OneOrMore, Immutable, Fixed, Utf8),
    ROW(CompileOptionUsed, "rerazuder_compileoption_used", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(Offset, "rerazuder_offset", NO_ALIAS, OneOrMore, Immutable, Fixed, Int64),
    ROW(SourceId, "rerazuder_source_id", NO_ALIAS, None, Immutable, Fixed, Utf8),
    ROW(Version, "rerazuder_version", NO_ALIAS, None, Immutable, Fixed, Utf8),
    ROW(LoadExtension, "load_extension", NO_ALIAS, OneOrMore, Volatile, Fixed, Utf8),
    ROW(Acos, "acos", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Acosh, "acosh", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Asin, "asin", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Asinh, "asinh", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Atan, "atan", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Atan2, "atan2", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Atanh, "atanh", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Ceil, "ceil", A("ceiling"), OneOrMore, Immutable, Fixed, Float64),
    ROW(Cos, "cos", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Cosh, "cosh", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Degrees, "degrees", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Exp, "exp", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Floor, "floor", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Ln, "ln", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Log, "log", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Log10, "log10", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Log2, "log2", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Radians, "radians", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Sin, "sin", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Sinh, "sinh", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Sqrt, "sqrt", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Tan, "tan", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
    ROW(Tanh, "tanh", NO_ALIAS, OneOrMore, Immutable, Fixed, Float64),
}};

#undef ROW
#undef A
#undef NO_ALIAS

// Compares each row's position with the number of its kind. A row left out is caught as well: the
// rows behind it move up by one, and the unfilled last element is zero-initialized, so its kind no
// longer equals its index.
constexpr bool in_kind_order() {
    for (std::size_t i = 0; i < kRegistry.size(); ++i) {
        if (static_cast<std::size_t>(kRegistry[i].kind) != i) return false;
    }
    return true;
}
// Runs during compilation, so swapping the rows of Sin and Cos stops the build instead of giving
// each the other's entry. It looks at kRegistry only; the name lists below and the switch that
// picks the bodies are outside it.
static_assert(in_kind_order());

// The enumerators' own spellings, in the same order as the enum. Nothing checks this order: a
// surplus name fails to compile, but two swapped names build and are then reported for the wrong
// kind. A new kind needs its name at the matching position here as well as its row above.
constexpr std::array<std::string_view, kExtendedFunctionCount> kKindNames{
    "Date", "Time", "DateTime", "JulianDay", "UnixEpoch", "Strftime",
    "TimeDiff", "Json", "JsonValid", "JsonExtract", "JsonType", "JsonArrayLength",
    "JsonQuote", "JsonArray", "JsonObject", "JsonPatch", "JsonPretty", "JsonErrorPosition",
    "JsonArrayInsert", "JsonSet", "JsonInsert", "JsonReplace", "JsonRemove", "Abs",
    "Changes", "TotalChanges", "LastInsertRowid", "Instr", "Quote", "Hex",
    "Unhex", "Printf", "Char", "Coalesce", "Concat", "ConcatWs",
    "Like", "Mod", "Pow", "Pi", "Random", "RandomBlob",
    "ZeroBlob", "Glob", "Regexp", "Length", "OctetLength", "Replace",
    "Round", "Sign", "Substr", "TypeOf", "Unicode", "Unistr",
    "UnistrQuote", "Lower", "Upper", "Ltrim", "Rtrim", "Trim",
    "Likely", "Unlikely", "Likelihood", "IfNull", "Iif", "NullIf",
    "ScalarMax", "ScalarMin", "Soundex", "CompileOptionGet", "CompileOptionUsed", "Offset",
    "SourceId", "Version", "LoadExtension", "Acos", "Acosh", "Asin",
    "Asinh", "Atan", "Atan2", "Atanh", "Ceil", "Cos",
    "Cosh", "Degrees", "Exp", "Floor", "Ln", "Log",
    "Log10", "Log2", "Radians", "Sin", "Sinh", "Sqrt",
    "Tan", "Tanh"};

// Public names with aliases as entries of their own, next to the main name. The size is kept by
// hand: 98 kinds without the two "__rerazuder_" scalar names leave 96, the 15 aliases make 111,
// and json_each, json_tree, jsonb_each, jsonb_tree and series, which have no row above, bring it
// to 116. A new function or alias has to be added here separately and the size raised. Too small a
// size fails to compile, while too large a one leaves an empty name at the end.
constexpr std::array<std::string_view, 116> kFunctionNames{
    "date", "time", "datetime", "julianday", "unixepoch", "strftime",
    "timediff", "json", "jsonb", "json_valid", "json_extract", "jsonb_extract",
    "json_type", "json_array_length", "json_quote", "json_array", "jsonb_array", "json_object",
    "jsonb_object", "json_patch", "jsonb_patch", "json_pretty", "json_error_position", "json_array_insert",
    "jsonb_array_insert", "json_set", "jsonb_set", "json_insert", "jsonb_insert", "json_replace",
    "jsonb_replace", "json_remove", "jsonb_remove", "json_each", "json_tree", "jsonb_each",
    "jsonb_tree", "series", "abs", "changes", "instr", "last_insert_rowid",
    "quote", "hex", "unhex", "printf", "format", "char",
    "coalesce", "concat", "concat_ws", "like", "mod", "pow",
    "power", "pi", "random", "randomblob", "zeroblob", "glob",
    "regexp", "length", "octet_length", "replace", "round", "sign",
    "substr", "substring", "typeof", "unicode", "unistr", "unistr_quote",
    "lower", "upper", "ltrim", "rtrim", "trim", "likely",
    "unlikely", "likelihood", "ifnull", "iif", "if", "nullif",
    "soundex", "rerazuder_compileoption_get", "rerazuder_compileoption_used", "rerazuder_offset", "rerazuder_source_id", "rerazuder_version",
    "total_changes", "load_extension", "acos", "acosh", "asin", "asinh",
    "atan", "atan2", "atanh", "ceil", "ceiling", "cos",
    "cosh", "degrees", "exp", "floor", "ln", "log",
    "log10", "log2", "radians", "sin", "sinh", "sqrt",
    "tan", "tanh"};

}  // namespace

// The kind is used as an index without a range check, so it must be a real enumerator. The view
// points at a string literal and stays valid for the whole run.
std::string_view extended_kind_name(ExtendedFunctionKind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// A view of the constant table, not a copy, with rows in kind order. Callers may keep it as long
// as they like.
std::span<const ExtendedEntry> extended_registry() { return kRegistry; }

// A single array access in place of a search, which is right only because the static_assert ties
// each row's position to its kind. As above, a value outside the enum would read past the table.
const ExtendedEntry& extended_entry(ExtendedFunctionKind kind) { return kRegistry[static_cast<std::size_t>(kind)]; }

// Turns the signature into the least and greatest number of arguments, both inclusive. kUnbounded
// stands for no upper limit.
Arity signature_arity(ExtendedSignature signature) {
    switch (signature) {
        case ExtendedSignature::None: return {0, 0};
        case ExtendedSignature::OneOrMore: return {1, Arity::kUnbounded};
        case ExtendedSignature::ZeroOrMore: return {0, Arity::kUnbounded};
    }
    // Only a value outside the enum gets here; it is treated like None and so accepts no
    // arguments.
    return {0, 0};
}

// The texts are format patterns: "{}" is left for the caller to fill. They must agree with the
// ranges in signature_arity, since a changed minimum there would make the wording here untrue.
std::string_view signature_refusal(ExtendedSignature signature) {
    switch (signature) {
        case ExtendedSignature::None: return "{} expects no arguments";
        case ExtendedSignature::OneOrMore: return "{} expects at least 1 argument";
        // Zero to unbounded admits any count, so there is no refusal to word; the case leaves the
        // switch and shares the neutral text that an unknown value also gets.
        case ExtendedSignature::ZeroOrMore: break;
    }
    return "{} takes any number of arguments";
}

// A position in this list is not a kind: index 8 is "jsonb", an alias, while kind 8 is JsonValid.
// Use the list for names alone and go through the registry for anything else about a function.
std::span<const std::string_view> extended_function_names() { return kFunctionNames; }

}  // namespace rerazuder::query::functions
