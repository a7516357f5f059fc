#pragma once

// The resources page: the four geo data files with their size, age and
// download address, the edit of an address and the core's download.

#include "runtime/lifetime.h"
#include "state/providers/provider.h"
#include "ui/pages/traffic/traffic_rules.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QQmlParserStatus>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

// A list model, so not a PageState: it follows its view's life cycle itself
// (set up when the view is complete, released with the state).
class ResourcesViewState : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
public:
    enum Role {
        LabelRole = Qt::UserRole + 1,
        KeyRole,
        FileNameRole,
        UrlRole,
        InfoRole,
        UpdatingRole,
        DefaultUrlRole
    };
    explicit ResourcesViewState(QObject *parent = nullptr);
    ~ResourcesViewState() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The address the configuration holds for a key; empty when none.
    QString urlOf(const QString &key) const;
    static QString defaultUrlOf(const QString &key);
    // "1.5MB  ·  3 Days Ago"; for a missing file, that it is missing (and
    // whether the core downloads it itself); empty without a home folder.
    QString fileInfoLine(const GeoItem &item) const;
    bool isUpdating(int row) const { return updating_.contains(row); }

    void setUp();
    void dispose();
    void classBegin() override {}
    void componentComplete() override { setUp(); }
    // The edit dialog's answer: nothing for an unchanged address, a tip for
    // a refused one, else the configuration's address is replaced.
    Q_INVOKABLE void submitUrl(int row, const QVariant &answer);
    Q_INVOKABLE void sync(int row);
    QCoro::Task<> syncTask(int row);
    // Reads the file information again.
    Q_INVOKABLE void refresh();

private:
    void refreshRow(int row);
    TrafficServices services_;
    QSet<int> updating_;
    Subscription subscription_;
    Lifetime lifetime_;
};

} // namespace kerravo
