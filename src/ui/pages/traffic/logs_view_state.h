#pragma once

// The logs page: the kept log lines, filtered by level keywords and a
// search text, updated at most once per 300 ms, and their export to a file.

#include "models/core_log.h"
#include "models/view_states.h"
#include "state/providers/provider.h"
#include "ui/pages/traffic/log_list_model.h"
#include "ui/pages/traffic/traffic_rules.h"
#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_state.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class LogsViewState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LogListModel *rows READ rows CONSTANT)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY stateChanged)
    Q_PROPERTY(bool autoScrollToEnd READ autoScrollToEnd NOTIFY stateChanged)
    Q_PROPERTY(double itemHeight READ itemHeight NOTIFY heightsChanged)
    Q_PROPERTY(double initialOffset READ initialOffset NOTIFY stateChanged)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)

public:
    static constexpr Clock::Duration throttleWindow{300};
    explicit LogsViewState(QObject *parent = nullptr);
    ~LogsViewState() override;

    LogListModel *rows() { return &model_; }
    int shownCount() const { return int(model_.rows().size()); }
    bool autoScrollToEnd() const { return state_.autoScrollToEnd; }
    double itemHeight() const { return logItemHeight(heights_); }
    double initialOffset() const { return initialOffset_; }
    QString emptyText() const;
    bool exporting() const { return exportBytes_.has_value(); }
    const LogsState &state() const { return state_; }
    int refreshesApplied() const { return refreshes_; }

    Q_INVOKABLE void setTextHeights(double bodyLarge, double labelMedium);
    void setTextHeights(const TrafficTextHeights &heights);
    Q_INVOKABLE void onSearch(const QString &query);
    Q_INVOKABLE void onKeywordsUpdate(const QStringList &keywords);
    Q_INVOKABLE void toggleAutoScroll();
    Q_INVOKABLE void stopAutoScroll();

    // Prepares the export of every kept line and asks the view for a file
    // (chooseExportFile); the view answers with saveExportTo or cancelExport.
    Q_INVOKABLE void exportLogs();
    QCoro::Task<> exportLogsTask();
    // Writes the prepared export over the chosen file; true when written.
    Q_INVOKABLE bool saveExportTo(const QUrl &file);
    Q_INVOKABLE void cancelExport();

signals:
    void stateChanged();
    void heightsChanged();
    void exportingChanged();
    // The save dialog: the proposed name in the downloads folder.
    void chooseExportFile(const QString &fileName, const QUrl &folder);

protected:
    void onSetUp() override;
    void onDispose() override;

private:
    void setState(LogsState next);
    void onLogs(QList<Log> next);
    void refresh();
    void endExport(std::optional<QString> failure);

    TrafficServices services_;
    LogsState state_{{}, {}, {}, true};
    TrafficTextHeights heights_ = measuredTextHeights();
    LogListModel model_;
    QList<Log> latestLogs_;
    Subscription subscription_;
    double initialOffset_ = 0;
    int refreshes_ = 0;
    std::optional<QByteArray> exportBytes_;
};

} // namespace kerravo
