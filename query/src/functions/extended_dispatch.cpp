#include "query/src/functions/extended_dispatch.h"

#include "query/src/functions/conditional.h"
#include "query/src/functions/math.h"
#include "query/src/functions/numeric.h"
#include "query/src/functions/pattern_match.h"
#include "query/src/functions/session_info.h"

namespace rerazuder::query::functions {

ScalarBody extended_body(ExtendedFunctionKind kind) {
    using K = ExtendedFunctionKind;
    // A kind without a body yet has no row: a call of it is "function {}
    // not found" until its family lands.
    switch (kind) {
        case K::Date: return nullptr;
        case K::Time: return nullptr;
        case K::DateTime: return nullptr;
        case K::JulianDay: return nullptr;
        case K::UnixEpoch: return nullptr;
        case K::Strftime: return nullptr;
        case K::TimeDiff: return nullptr;
        case K::Json: return nullptr;
        case K::JsonValid: return nullptr;
        case K::JsonExtract: return nullptr;
        case K::JsonType: return nullptr;
        case K::JsonArrayLength: return nullptr;
        case K::JsonQuote: return nullptr;
        case K::JsonArray: return nullptr;
        case K::JsonObject: return nullptr;
        case K::JsonPatch: return nullptr;
        case K::JsonPretty: return nullptr;
        case K::JsonErrorPosition: return nullptr;
        case K::JsonArrayInsert: return nullptr;
        case K::JsonSet: return nullptr;
        case K::JsonInsert: return nullptr;
        case K::JsonReplace: return nullptr;
        case K::JsonRemove: return nullptr;
        case K::Abs: return abs_body;
        case K::Changes: return changes_body;
        case K::TotalChanges: return total_changes_body;
        case K::LastInsertRowid: return last_insert_rowid_body;
        case K::Instr: return nullptr;
        case K::Quote: return nullptr;
        case K::Hex: return nullptr;
        case K::Unhex: return nullptr;
        case K::Printf: return nullptr;
        case K::Char: return nullptr;
        case K::Coalesce: return coalesce_body;
        case K::Concat: return nullptr;
        case K::ConcatWs: return nullptr;
        case K::Like: return nullptr;
        case K::Mod: return mod_body;
        case K::Pow: return pow_body;
        case K::Pi: return pi_body;
        case K::Random: return nullptr;
        case K::RandomBlob: return nullptr;
        case K::ZeroBlob: return nullptr;
        case K::Glob: return glob_body;
        case K::Regexp: return regexp_body;
        case K::Length: return nullptr;
        case K::OctetLength: return nullptr;
        case K::Replace: return nullptr;
        case K::Round: return round_body;
        case K::Sign: return sign_body;
        case K::Substr: return nullptr;
        case K::TypeOf: return nullptr;
        case K::Unicode: return nullptr;
        case K::Unistr: return nullptr;
        case K::UnistrQuote: return nullptr;
        case K::Lower: return nullptr;
        case K::Upper: return nullptr;
        case K::Ltrim: return nullptr;
        case K::Rtrim: return nullptr;
        case K::Trim: return nullptr;
        case K::Likely: return likelihood_body;
        case K::Unlikely: return likelihood_body;
        case K::Likelihood: return likelihood_body;
        case K::IfNull: return ifnull_body;
        case K::Iif: return iif_body;
        case K::NullIf: return nullif_body;
        case K::ScalarMax: return scalar_max_body;
        case K::ScalarMin: return scalar_min_body;
        case K::Soundex: return nullptr;
        case K::CompileOptionGet: return compileoption_get_body;
        case K::CompileOptionUsed: return compileoption_used_body;
        case K::Offset: return offset_body;
        case K::SourceId: return source_id_body;
        case K::Version: return version_body;
        case K::LoadExtension: return load_extension_body;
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
    return nullptr;
}

}  // namespace rerazuder::query::functions
