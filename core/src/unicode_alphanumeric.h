#pragma once

// The Unicode Alphabetic property and the Number general category (Nd, Nl,
// No), from one pinned version of the character database (14.0.0).

namespace rerazuder::core {

bool is_unicode_alphabetic(char32_t code_point);
bool is_unicode_numeric(char32_t code_point);

}  // namespace rerazuder::core
