/*
 * Maps a function kind to the function that evaluates it, as one switch without state. The bodies
 * come from the family headers included here, and the caller gets back a plain pointer to call for
 * its rows. Names, aliases, argument counts and return types are not known here; they sit in the
 * registry under the same kind, so a new function needs an entry in both places.
 */
#include "query/src/functions/extended_dispatch.h"

#include "query/src/functions/blobs.h"
#include "query/src/functions/case_mapping.h"
#include "query/src/functions/conditional.h"
#include "query/src/functions/datetime.h"
#include "query/src/functions/json_scalars.h"
#include "query/src/functions/math.h"
#include "query/src/functions/numeric.h"
#include "query/src/functions/pattern_match.h"
#include "query/src/functions/printf.h"
#include "query/src/functions/quoting.h"
#include "query/src/functions/session_info.h"
#include "query/src/functions/text_bodies.h"

namespace rerazuder::query::functions {

// The result has to be tested against nullptr before it is called. The order of the cases carries
// no meaning, unlike the order of the registry's rows. What matters is that each label stands
// beside its own body, because the bodies share one type and a mismatched pair would still
// compile.
ScalarBody extended_body(ExtendedFunctionKind kind) {
    using K = ExtendedFunctionKind;
    // A kind without a body yet has no row: a call of it is "function {}
    // not found" until its family lands.
    switch (kind) {
        case K::Date: return date_body;
        case K::Time: return time_body;
        case K::DateTime: return datetime_body;
        case K::JulianDay: return julianday_body;
        case K::UnixEpoch: return unixepoch_body;
        case K::Strftime: return strftime_body;
        case K::TimeDiff: return timediff_body;
        // One case serves both spellings of a function: "json" and its alias "jsonb" belong to the
        // same kind and so run the same body.
        case K::Json: return json_body;
        case K::JsonValid: return json_valid_body;
        case K::JsonExtract: return json_extract_body;
        case K::JsonType: return json_type_body;
        case K::JsonArrayLength: return json_array_length_body;
        case K::JsonQuote: return json_quote_body;
        case K::JsonArray: return json_array_body;
        case K::JsonObject: return json_object_body;
        case K::JsonPatch: return json_patch_body;
        case K::JsonPretty: return json_pretty_body;
        case K::JsonErrorPosition: return json_error_position_body;
        case K::JsonArrayInsert: return json_array_insert_body;
        case K::JsonSet: return json_set_body;
        case K::JsonInsert: return json_insert_body;
        case K::JsonReplace: return json_replace_body;
        case K::JsonRemove: return json_remove_body;
        case K::Abs: return abs_body;
        case K::Changes: return changes_body;
        case K::TotalChanges: return total_changes_body;
        case K::LastInsertRowid: return last_insert_rowid_body;
        case K::Instr: return instr_body;
        case K::Quote: return quote_body;
        case K::Hex: return hex_upper_body;
        case K::Unhex: return unhex_body;
        case K::Printf: return printf_body;
        case K::Char: return char_body;
        case K::Coalesce: return coalesce_body;
        case K::Concat: return concat_body;
        case K::ConcatWs: return concat_ws_body;
        // The callable like(), which the registry keeps apart from the LIKE operator under its own
        // internal name.
        case K::Like: return like_call_body;
        case K::Mod: return mod_body;
        case K::Pow: return pow_body;
        case K::Pi: return pi_body;
        case K::Random: return random_body;
        case K::RandomBlob: return randomblob_body;
        case K::ZeroBlob: return zeroblob_body;
        case K::Glob: return glob_body;
        case K::Regexp: return regexp_body;
        case K::Length: return length_body;
        case K::OctetLength: return octet_length_body;
        case K::Replace: return replace_body;
        case K::Round: return round_body;
        case K::Sign: return sign_body;
        case K::Substr: return substr_body;
        case K::TypeOf: return typeof_body;
        case K::Unicode: return unicode_body;
        case K::Unistr: return unistr_body;
        case K::UnistrQuote: return unistr_quote_body;
        case K::Lower: return lower_body;
        case K::Upper: return upper_body;
        case K::Ltrim: return ltrim_body;
        case K::Rtrim: return rtrim_body;
        case K::Trim: return trim_body;
        // The three hints share a body, so a change to it reaches all of them.
        case K::Likely: return likelihood_body;
        case K::Unlikely: return likelihood_body;
        case K::Likelihood: return likelihood_body;
        case K::IfNull: return ifnull_body;
        case K::Iif: return iif_body;
        case K::NullIf: return nullif_body;
        // Registered under "__rerazuder_scalar_max" and "__rerazuder_scalar_min", not under plain
        // max and min.
        case K::ScalarMax: return scalar_max_body;
        case K::ScalarMin: return scalar_min_body;
        case K::Soundex: return soundex_body;
        case K::CompileOptionGet: return compileoption_get_body;
        case K::CompileOptionUsed: return compileoption_used_body;
        case K::Offset: return offset_body;
        case K::SourceId: return source_id_body;
        case K::Version: return version_body;
        case K::LoadExtension: return load_extension_body;
        // From here on the kind is also the template argument, so each function gets its own
        // instantiation with the choice fixed at compile time. The kind is written twice in each
        // row and both must agree: K::Sin beside math_body<K::Cos> would compile and quietly
        // compute the wrong function.
        case K::Acos: return math_body<K::Acos>;
        case K::Acosh: return math_body<K::Acosh>;
        case K::Asin: return math_body<K::Asin>;
        case K::Asinh: return math_body<K::Asinh>;
        case K::Atan: return math_body<K::Atan>;
        case K::Atan2: return math_body<K::Atan2>;
        case K::Atanh: return math_body<K::Atanh>;
        case K::Ceil: return math_body<K::Ceil>;
        case K::Cos: return math_body<K::Cos>;
        case K::Cosh: return math_body<K::Cosh>;
        case K::Degrees: return math_body<K::Degrees>;
        case K::Exp: return math_body<K::Exp>;
        case K::Floor: return math_body<K::Floor>;
        case K::Ln: return math_body<K::Ln>;
        case K::Log: return math_body<K::Log>;
        case K::Log10: return math_body<K::Log10>;
        case K::Log2: return math_body<K::Log2>;
        case K::Radians: return math_body<K::Radians>;
        case K::Sin: return math_body<K::Sin>;
        case K::Sinh: return math_body<K::Sinh>;
        case K::Sqrt: return math_body<K::Sqrt>;
        case K::Tan: return math_body<K::Tan>;
        case K::Tanh: return math_body<K::Tanh>;
    }
    // Reached when no case matched. The switch has no default on purpose of this line: a kind
    // without a row falls through to nullptr, and compilers that warn about unhandled enumerators
    // can still point it out.
    return nullptr;
}

}  // namespace rerazuder::query::functions
