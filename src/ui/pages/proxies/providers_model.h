#pragma once

// The providers sheet and its rows: the core's proxy and rule providers in
// two sections, the update of all of them, and each row's sync and upload.

#include "models/external_provider.h"
#include "state/providers/provider.h"
#include "ui/widgets/page_state.h"

#include <QByteArray>
#include <QUrl>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace kerravo {

// A row's detail line: the time since the update and, when there are any,
// "  ·  " and the count of entries.
QString providerDetailLine(const ExternalProvider &provider, qint64 nowUs);
// The subscription line: used and total sizes and the expiry date; empty
// without a subscription or with a total of 0.
QString providerSubscriptionLine(const ExternalProvider &provider);

// Whether `path` lies inside `folder` once both are made absolute and
// cleaned (".." cannot climb out); the folder itself does not count.
bool pathIsInside(const QString &path, const QString &folder);

class ProvidersModel : public PageState {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QVariantList proxyProviders READ proxyProviders NOTIFY providersChanged)
    Q_PROPERTY(QVariantList ruleProviders READ ruleProviders NOTIFY providersChanged)

public:
    explicit ProvidersModel(QObject *parent = nullptr);
    ~ProvidersModel() override;

    QVariantList proxyProviders() const { return rows(QStringLiteral("Proxy")); }
    QVariantList ruleProviders() const { return rows(QStringLiteral("Rule")); }

    Q_INVOKABLE void updateAll() { runUpdateAll(); }
    Q_INVOKABLE void sync(const QString &name) { runSync(name); }
    // Asks the view's open-file dialog for the file (chooseUploadFile), in
    // the downloads folder.
    Q_INVOKABLE void upload(const QString &name);
    // The answer of the view's open-file dialog to chooseUploadFile; an empty
    // address when it was cancelled.
    Q_INVOKABLE void uploadFile(const QString &name, const QUrl &file);

    // Every provider at once; one provider's failure is a line of the
    // dialog, the groups are refreshed in any case.
    QCoro::Task<> runUpdateAll();
    QCoro::Task<> runSync(QString name);
    // The picked file is checked by the core first and only then replaces
    // the provider's file, which must lie under the providers folder; none
    // (cancelled) changes nothing. The groups are refreshed in every case.
    QCoro::Task<> uploadContent(QString name, std::optional<QByteArray> content);

signals:
    void providersChanged();
    // Asks the view for a file to upload, starting in `folder`.
    void chooseUploadFile(const QString &name, const QUrl &folder);

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    QVariantList rows(const QString &type) const;

    QList<ExternalProvider> providers_;
    std::vector<Subscription> subscriptions_;
};

} // namespace kerravo
