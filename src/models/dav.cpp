/*
 * Ties the backup location to JSON; only fileName may be absent, and the secret mark singles out
 * password for the secret walk.
 */
#include "models/dav.h"

#include "models/record.h"

namespace kerravo {

using record::field;

KERRAVO_RECORD_FIELDS(DAV, field("uri", &DAV::uri, record::required),
                      field("user", &DAV::user, record::required),
                      field("password", &DAV::password, record::required | record::secret),
                      field("fileName", &DAV::fileName));
KERRAVO_DEFINE_JSON_RECORD(DAV)
KERRAVO_DEFINE_SECRET_WALK(DAV)

} // namespace kerravo
