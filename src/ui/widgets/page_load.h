#pragma once

// The load of a page that shows one fetched value with a loading view and an
// error view: `loading` on and the error cleared (published), the value
// fetched, then, while the page still lives, the value kept (or the failure's
// text kept as the error, the value left as it was) and `loading` off
// (published). A fetch that raises is the failure; one that answers, even
// with nothing, is not.
//
// A quiet load (a pull to refresh, a timed refresh) leaves `loading` and the
// error as they are while it runs; its answer clears the error and turns
// `loading` off, its failure sets the error and leaves `loading` alone.

#include "services/panel/panel_result.h"
#include "ui/widgets/page_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kerravo {

template <typename T> struct PageLoad {
    T value{};
    bool loading = true;
    std::optional<QString> error;

    // The failure's text to show: the error, or `fallback` for a failure
    // that said nothing; empty while none.
    QString errorOr(const QString &fallback) const {
        return !error ? QString() : error->isEmpty() ? fallback : *error;
    }
};

// A panel call as a page's fetch: its value, or its refusal raised as the
// load's failure with the panel's reason as the error (empty when it gave
// none, for the page's own failure text, `PageLoad::errorOr`).
template <typename T> QCoro::Task<T> panelLoad(std::function<QCoro::Task<PanelResult<T>>()> call) {
    PanelResult<T> answer = co_await call();
    if (!answer)
        throw std::runtime_error(answer.error().toStdString());
    T value = std::move(answer.value());
    co_return value;
}

// `publish` is the page's publishChanges; a missing `fetch` loads nothing.
template <typename T>
QCoro::Task<> runPageLoad(PageState *page, PageLoad<T> *load, std::function<QCoro::Task<T>()> fetch,
                          std::function<void()> publish, bool quiet = false) {
    const AliveToken alive = page->aliveToken();
    if (!quiet) {
        load->loading = true;
        load->error.reset();
        publish();
    }
    T result{};
    std::optional<QString> failure;
    try {
        if (fetch)
            result = co_await fetch();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!stillAlive(alive) || page->closed())
        co_return;
    if (failure) {
        load->error = failure;
        if (!quiet)
            load->loading = false;
    } else {
        load->value = std::move(result);
        load->error.reset();
        load->loading = false;
    }
    publish();
}

} // namespace kerravo
