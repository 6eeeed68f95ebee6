#pragma once

// Who may read and write what: principals, users, authorization, column
// grants, row policies, masks, the authentication mode and the security
// catalog's replacement, and the sealing cipher (AES-GCM, secret bytes, random
// nonces) for what is kept encrypted. It checks and records; it keeps no
// secret in clear.

#include "core/src/access/authorization.h"
#include "core/src/access/column_grants.h"
#include "core/src/access/read_security.h"
#include "core/src/ddl/authentication_mode.h"
#include "core/src/ddl/security_catalog_replacement.h"
#include "core/src/ddl/user_accounts.h"
#include "core/src/encryption/aes_gcm.h"
#include "core/src/encryption/random.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/security/column_masking.h"
#include "core/src/security/password_hash.h"
#include "core/src/security/principal.h"
#include "core/src/security/row_security.h"
#include "core/src/security/security_catalog.h"
#include "core/src/security/user_entry.h"
