#pragma once

// What the logout removes of one profile: its document, on a short-lived
// worker, then its providers folder through the core.

#include "runtime/clock.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace kerravo {

class AppPath;
class CoreController;

// Never fails: a step that cannot be done is skipped. The id must be of the
// generated form; any other names no file and nothing is touched.
QCoro::Task<> clearProfileEffect(const AppPath *paths, CoreController &core, QString id,
                                 Clock *clock = nullptr);

} // namespace kerravo
