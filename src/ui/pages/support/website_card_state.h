#pragma once

// The official website's card: asks for the current address (tested to
// answer), opens it in the in-app view and waits until that view closes;
// a site that is not https goes to the system's browser instead. The login
// page's standalone card shows fixed Chinese errors, the website access page
// catalogue texts.

#include "ui/pages/support/support_services.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

class WebsiteCardState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    // true: the login page's standalone card.
    Q_PROPERTY(bool standalone READ standalone WRITE setStandalone NOTIFY standaloneChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    // How long the website's address may take before the card gives up.
    static constexpr Clock::Duration websiteLookupLimit{10'000};

    explicit WebsiteCardState(QObject *parent = nullptr);

    bool standalone() const { return standalone_; }
    void setStandalone(bool standalone);
    bool isLoading() const { return isLoading_; }
    QString errorText() const { return errorText_; }

    Q_INVOKABLE void visitWebsite();
    // The in-app view the card opened was closed.
    Q_INVOKABLE void siteClosed() { emit siteClosedSignal(); }

    QCoro::Task<> visitWebsiteTask();

signals:
    void standaloneChanged();
    void isLoadingChanged();
    void errorTextChanged();
    // Open the in-app view on the address.
    void openSite(const QString &url);
    void siteClosedSignal();

private:
    void log(const QString &line) const;
    QString failureText(const QString &failure) const;

    SupportServices services_;
    bool standalone_ = false;
    bool isLoading_ = false;
    QString errorText_;
};

} // namespace kerravo
