// The controller itself and what every job shares: the loading flag, the
// message line, the debouncer and the guard around one operation.

#include "state/app_controller.h"
#include "state/app_controller_log.h"

#include "core/completion.h"
#include "runtime/app_logger.h"
#include "runtime/log_text.h"
#include "runtime/network_failure.h"
#include "state/debouncer.h"
#include "state/global_state.h"
#include "state/providers/provider_container.h"
#include "state/tun_authorization.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QSet>

namespace kerravo {

AppController::AppController(Collaborators collaborators)
    : c_(std::move(collaborators)), reconnectTimer_(c_.clock ? *c_.clock : Clock::instance()),
      exitTimer_(c_.clock ? *c_.clock : Clock::instance()) {}

AppController::~AppController() {
    lifetime_.end();
}

Debouncer &AppController::debouncer() const {
    return c_.debouncer ? *c_.debouncer : Debouncer::instance();
}

void AppController::setLoading(bool on) {
    if (c_.providers)
        c_.providers->loadingProvider().setValue(on);
}

void AppController::showMessage(const QString &text) {
    if (c_.rootMounted && c_.rootMounted() && c_.showAppMessage)
        c_.showAppMessage(text);
}

QCoro::Task<bool> AppController::runGuarded(QString label, std::function<QCoro::Task<>()> task,
                                            bool needLoading, bool silence) {
    const LifetimeToken alive = lifetime_.token();
    if (needLoading) {
        silence = true;
        setLoading(true);
    }
    std::optional<QString> failure;
    try {
        co_await task();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!alive)
        co_return false;
    if (failure) {
        logWarning(label + QStringLiteral(" ===> ") + *failure);
        if (isNetworkFailureText(*failure))
            ; // A lost link is retried elsewhere and never shown.
        else if (!silence && c_.showTip)
            c_.showTip(*failure);
        else
            showMessage(*failure);
    }
    setLoading(false);
    co_return !failure;
}

} // namespace kerravo
