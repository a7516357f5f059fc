#pragma once

#include <QString>

namespace kerravo {

// The user's documents folder, where the log files live, unless `override`
// (a test's folder) is given.
QString documentsFolder(const QString &override = {});

} // namespace kerravo
