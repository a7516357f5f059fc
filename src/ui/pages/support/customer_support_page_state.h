#pragma once

// The customer-support chat: the chat service's embed address for the
// signed-in user, shown in an embedded web view that stays on the chat's
// host, with a failure view and the working-hours banner.

#include "ui/pages/support/support_rules.h"
#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class CustomerSupportPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString chatUrl READ chatUrl NOTIFY chatUrlChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool showWorkingHours READ showWorkingHours NOTIFY showWorkingHoursChanged)
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY failureTitleChanged)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureMessageChanged)
    // As root no page is shown inside: Reload cannot help, so it is not
    // offered; the address is shown to copy where no browser can be opened.
    Q_PROPERTY(bool asRoot READ asRoot NOTIFY asRootChanged)
    Q_PROPERTY(bool showAddress READ showAddress NOTIFY showAddressChanged)
    // No browser can be opened at all (root, started by no desktop user).
    Q_PROPERTY(bool noBrowser READ noBrowser NOTIFY noBrowserChanged)
    Q_PROPERTY(QString styleScript READ styleScript CONSTANT)
    Q_PROPERTY(QString userAgent READ userAgent CONSTANT)

public:
    static constexpr Clock::Duration bannerLife{30'000};
    ~CustomerSupportPageState() override { dispose(); }

    explicit CustomerSupportPageState(QObject *parent = nullptr);

    QString chatUrl() const { return chatUrl_; }
    bool isLoading() const { return isLoading_; }
    bool hasError() const { return hasError_; }
    std::optional<QString> errorText() const { return errorText_; }
    double progress() const { return progress_; }
    bool showWorkingHours() const { return showWorkingHours_; }
    QString failureTitle() const;
    QString failureMessage() const;
    bool asRoot() const { return outside().asRoot; }
    bool showAddress() const { return outside().showAddress && !chatUrl_.isEmpty(); }
    bool noBrowser() const { return services_.browserRoute().kind == BrowserRoute::Kind::none; }
    // The chat's address to the clipboard.
    Q_INVOKABLE void copyAddress();
    // Restyles the loaded chat to fill the view and opens it.
    static QString styleScript();
    static QString userAgent();

    Q_INVOKABLE void retry();
    // The chat in the system's browser, where the view cannot show it.
    Q_INVOKABLE void openInBrowser();
    Q_INVOKABLE void closeBanner();
    // Events of the chat view.
    Q_INVOKABLE void loadStarted(const QString &url);
    Q_INVOKABLE void loadProgress(int percent);
    Q_INVOKABLE void loadFinished(const QString &url);
    Q_INVOKABLE void loadFailed(const QString &url, const QString &message);
    // Whether the view may go to the address (the chat's host over https;
    // subframes over https).
    Q_INVOKABLE bool navigationAllowed(const QString &url, bool mainFrame);
    // A window the chat opens: http and https addresses go to the system's
    // browser, nothing else opens.
    Q_INVOKABLE bool openWindow(const QString &url);

    QCoro::Task<> initWebViewTask();
    QCoro::Task<> loadSupportTask();

signals:
    void chatUrlChanged();
    void isLoadingChanged();
    void hasErrorChanged();
    void progressChanged();
    void showWorkingHoursChanged();
    void failureTitleChanged();
    void failureMessageChanged();
    void asRootChanged();
    void showAddressChanged();
    void noBrowserChanged();

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void log(const QString &line) const;
    QString host() const;
    support::OutsideBrowser outside() const;

    SupportServices services_;
    QString chatUrl_;
    bool isLoading_ = true;
    bool hasError_ = false;
    std::optional<QString> errorText_;
    // The last load found no chat id in the settings.
    bool notConfigured_ = false;
    double progress_ = 0;
    bool showWorkingHours_ = true;
    // The last try to open the browser failed.
    bool openFailed_ = false;
    Clock::TimerId bannerTimer_ = 0;
};

} // namespace kerravo
