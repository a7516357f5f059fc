#pragma once

// The whole record machinery, for the sources that define records: the JSON
// views (record_view.h), the codecs (record_codecs.h) and the field lists
// (record_fields.h).

#include "models/record_fields.h"
