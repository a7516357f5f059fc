#pragma once

#include "models/enums.h"

namespace kerravo {

// What asking the helper service for TUN's rights came to. none: nothing to do
// (it ran already); success: started or installed and now running; error: it
// could not be made to run.
enum class AuthorizeResult { none, success, error };
KERRAVO_ENUM_NAMES(AuthorizeResult, "none", "success", "error");

} // namespace kerravo
