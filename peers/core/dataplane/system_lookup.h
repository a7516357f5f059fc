#pragma once

#include "runtime/clock.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

namespace kerravo::corepeer {

// How long the system's resolver may take before a look-up is given up.
inline constexpr Clock::Duration systemLookUpLimit{5000};

// The one way the core asks the system's resolver: the addresses of `host`
// (itself when it is an address), answered on the thread of `context` (the
// calling thread's loop when null), within `limit`; none when none came in
// time, and the look-up is then given up. The caller resumes where the answer
// comes, so `context` lives on the calling thread.
QCoro::Task<std::vector<QHostAddress>> systemLookUp(QString host, Clock::Duration limit = systemLookUpLimit,
                                                    QObject *context = nullptr);
// The first of them; a null address when none.
QCoro::Task<QHostAddress> systemLookUpFirst(QString host, QObject *context = nullptr);

} // namespace kerravo::corepeer
