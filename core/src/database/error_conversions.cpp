#include "core/src/database/error_conversions.h"

namespace rerazuder::core {

Error as_trigger_validation_error(Error error) {
    switch (error.kind()) {
        case ErrorKind::NotFound:
        case ErrorKind::InvalidArgument:
        case ErrorKind::Conflict: return Error::trigger_validation(error.text());
        default: return error;
    }
}

Error security_version_exhausted() { return Error::conflict("security catalog version space is exhausted"); }

}  // namespace rerazuder::core
