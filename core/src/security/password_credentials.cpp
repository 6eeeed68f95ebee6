#include "core/src/security/password_credentials.h"

#include "core/src/debug_text.h"
#include "core/src/security/password_hash.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

// Shown only: derived credentials are stored as a user's fields, never as
// this record.
constexpr auto kCredentialsForm = platform::json::record_form<PasswordCredentials>(
    {"struct PasswordCredentials"}, nullptr,
    platform::json::field("password_hash", &PasswordCredentials::password_hash)
        .shown_as(&debug_text::redacted<std::string>),
    platform::json::field("scram_sha_256", &PasswordCredentials::scram_sha_256));

}  // namespace

std::string PasswordCredentials::debug() const { return debug_text::described(kCredentialsForm, *this); }

Result<PasswordCredentials> derive_password_credentials(std::string_view password) {
    RZ_TRY(hash, hash_password(password));
    RZ_TRY(scram, scram_verifier_for_password(password));
    return PasswordCredentials{.password_hash = std::move(hash), .scram_sha_256 = std::move(scram)};
}

Result<std::optional<UserEntry>> check_user_password(std::optional<UserEntry> user, std::string_view password) {
    if (!user || user->password_hash.empty() || password.empty()) {
        // The outcome is discarded; only the cost matters.
        (void)verify_password(password, password_hash_decoy());
        return std::optional<UserEntry>();
    }
    RZ_TRY(matches, verify_password(password, user->password_hash));
    if (!matches) return std::optional<UserEntry>();
    return user;
}

}  // namespace rerazuder::core
