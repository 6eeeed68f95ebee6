#pragma once

// Who may read and write what: principals, users, authorization, column
// grants, row policies, masks, the authentication mode and the security
// catalog's replacement, and the sealing cipher (AES-GCM, secret bytes, random
// nonces) for what is kept encrypted. It checks and records; it keeps no
// secret in clear.

#include "core/include/security/authorization.h"
#include "core/include/security/column_grants.h"
#include "core/include/security/read_security.h"
#include "core/include/security/authentication_mode.h"
#include "core/include/security/security_catalog_replacement.h"
#include "core/include/security/user_accounts.h"
#include "core/include/security/aes_gcm.h"
#include "core/include/security/random.h"
#include "core/include/security/secret_bytes.h"
#include "core/include/security/column_masking.h"
#include "core/include/security/password_hash.h"
#include "core/include/security/principal.h"
#include "core/include/security/row_security.h"
#include "core/include/security/security_catalog.h"
#include "core/include/security/user_entry.h"
