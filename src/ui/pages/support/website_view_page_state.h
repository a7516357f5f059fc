#pragma once

// The official website inside the application: an https site whose pages
// stay within the site's host family; other addresses are refused in the
// view, and the page can hand the current one to the system's browser.

#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class WebsiteViewPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    // The site's address; set by the page before set-up.
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString currentUrl READ currentUrl NOTIFY currentUrlChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    // The notice where the site is not shown inside: why, and what to do.
    Q_PROPERTY(QString unavailableTitle READ unavailableTitle NOTIFY unavailableTitleChanged)
    Q_PROPERTY(QString unavailableBody READ unavailableBody NOTIFY unavailableBodyChanged)
    // The address shown to copy where no browser opened; none can be
    // opened at all (root, started by no desktop user).
    Q_PROPERTY(bool showAddress READ showAddress NOTIFY showAddressChanged)
    Q_PROPERTY(bool noBrowser READ noBrowser NOTIFY noBrowserChanged)
    Q_PROPERTY(QString address READ address NOTIFY addressChanged)

public:
    explicit WebsiteViewPageState(QObject *parent = nullptr);

    QString url() const { return url_; }
    void setUrl(const QString &url);
    bool available() const { return available_; }
    bool isLoading() const { return isLoading_; }
    QString currentUrl() const { return currentUrl_; }
    double progress() const { return progress_; }
    QString unavailableTitle() const;
    QString unavailableBody() const;
    bool showAddress() const { return outside().showAddress; }
    bool noBrowser() const;
    QString address() const { return currentUrl_.isEmpty() ? url_ : currentUrl_; }
    Q_INVOKABLE void copyAddress();

    Q_INVOKABLE void loadStarted(const QString &url);
    Q_INVOKABLE void loadProgress(int percent);
    Q_INVOKABLE void loadFinished(const QString &url);
    Q_INVOKABLE void loadFailed(const QString &url, const QString &message);
    Q_INVOKABLE bool navigationAllowed(const QString &url, bool mainFrame);
    // A window the site asks for goes to the system's browser.
    Q_INVOKABLE bool openWindow(const QString &url);
    Q_INVOKABLE void openInBrowser();

signals:
    void urlChanged();
    void availableChanged();
    void isLoadingChanged();
    void currentUrlChanged();
    void progressChanged();
    void unavailableTitleChanged();
    void unavailableBodyChanged();
    void showAddressChanged();
    void noBrowserChanged();
    void addressChanged();

protected:
    void onSetUp() override;

private:
    void log(const QString &line) const;
    bool openOutside(const QUrl &url);
    support::OutsideBrowser outside() const;

    SupportServices services_;
    QString url_;
    bool available_ = false;
    bool isLoading_ = true;
    QString currentUrl_;
    double progress_ = 0;
    bool openFailed_ = false;
};

} // namespace kerravo
