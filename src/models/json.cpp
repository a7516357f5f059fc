#include "models/json.h"
