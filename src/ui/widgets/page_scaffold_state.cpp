/*
 * Tracks search mode for each page scaffold and blocks back requests while the visible page is in
 * it. A `PageScaffoldState` takes a guard on entering search mode and gives it back on leaving,
 * through `setQuery`, `setPage` or its destructor. `BackGuards` counts the guards by page name and
 * passes changes on to the container's `backBlockProvider`; `handleBack` goes the other way,
 * asking the page's scaffolds to leave search mode.
 */
#include "ui/widgets/page_scaffold_state.h"

#include "state/providers/provider_container.h"

#include <QQmlEngine>

namespace kerravo {

BackGuards *BackGuards::instance() {
    static BackGuards *guards = [] {
        auto *g = new BackGuards(nullptr);
        // QML receives this shared object through `create`; without C++ ownership an engine could
        // delete it.
        QQmlEngine::setObjectOwnership(g, QQmlEngine::CppOwnership);
        return g;
    }();
    return guards;
}

void BackGuards::setVisiblePage(const QString &page) {
    if (visiblePage_ == page)
        return;
    const bool before = blocking();
    visiblePage_ = page;
    changed(before);
}

void BackGuards::activate(const QString &page) {
    const bool before = blocking();
    ++counts_[page];
    changed(before);
}

void BackGuards::deactivate(const QString &page) {
    const auto it = counts_.find(page);
    if (it == counts_.end())
        return;
    const bool before = blocking();
    // Scaffolds with the same page name share a count: after two activations and one deactivation,
    // the page still blocks.
    if (--*it <= 0)
        counts_.erase(it);
    changed(before);
}

bool BackGuards::handleBack() {
    if (!blocking())
        return false;
    emit leaveSearchRequested(visiblePage_);
    return true;
}

// `before` must be taken ahead of the change, so that listeners hear of a real flip and not of
// each count.
void BackGuards::changed(bool before) {
    if (blocking() == before)
        return;
    // The window's close request is ignored while a guard of the page on
    // screen is active.
    if (ProviderContainer *providers = ProviderContainer::current())
        providers->backBlockProvider().setValue(blocking());
    emit blockingChanged();
}

PageScaffoldState::PageScaffoldState(BackGuards *guards, QObject *parent) : QObject(parent), guards_(guards) {
    connect(guards_, &BackGuards::leaveSearchRequested, this, [this](const QString &page) {
        if (page == page_)
            exitSearch();
    });
}

PageScaffoldState::~PageScaffoldState() {
    // Without this the count would stay up and the page would go on blocking after its scaffold is
    // gone.
    if (inSearchMode())
        guards_->deactivate(page_);
}

void PageScaffoldState::setPage(const QString &page) {
    if (page_ == page)
        return;
    const bool guarded = inSearchMode();
    // The guard moves with the name: it is released under the old one before `page_` changes, then
    // taken under the new one.
    if (guarded)
        guards_->deactivate(page_);
    page_ = page;
    if (guarded)
        guards_->activate(page_);
    emit pageChanged();
}

void PageScaffoldState::setSearchable(bool searchable) {
    if (searchable_ == searchable)
        return;
    // Search mode has to end while `searchable_` holds its old value. `inSearchMode` depends on
    // it, so with the flag cleared first, `setQuery` would see no change and leave the guard
    // active.
    clearSearchText();
    setQuery(std::nullopt);
    searchable_ = searchable;
    emit searchChanged();
}

void PageScaffoldState::setSearchText(const QString &text) {
    if (searchText_ == text)
        return;
    searchText_ = text;
    emit searchTextChanged();
    if (inSearchMode())
        emit search(text);
}

void PageScaffoldState::enterSearch() {
    // Only the presence of a query counts, not its text. Entering twice takes no second guard,
    // since `setQuery` acts on a change of mode.
    if (searchable_)
        setQuery(QString());
}

void PageScaffoldState::exitSearch() {
    clearSearchText();
    setQuery(std::nullopt);
}

void PageScaffoldState::onCloseSearch() {
    if (!searchText_.isEmpty())
        clearSearchText();
    else
        exitSearch();
}

void PageScaffoldState::clearSearchText() {
    if (!searchText_.isEmpty()) {
        searchText_.clear();
        emit searchTextChanged();
    }
    // Emitted even when the text was already empty, so the page's results are reset on every exit
    // from a searchable page.
    if (searchable_)
        emit search(QString());
}

void PageScaffoldState::setQuery(std::optional<QString> query) {
    // Comparing the mode before and after pairs each activation with one deactivation, so a
    // scaffold holds at most one guard.
    const bool before = inSearchMode();
    query_ = std::move(query);
    const bool after = inSearchMode();
    if (before == after)
        return;
    if (after)
        guards_->activate(page_);
    else
        guards_->deactivate(page_);
    emit searchChanged();
}

void PageScaffoldState::addKeyword(const QString &keyword) {
    if (keywords_.contains(keyword))
        return;
    keywords_.append(keyword);
    emit keywordsChanged();
}

void PageScaffoldState::removeKeyword(const QString &keyword) {
    if (keywords_.removeAll(keyword) > 0)
        emit keywordsChanged();
}

} // namespace kerravo
