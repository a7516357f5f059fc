#pragma once

// The diagnostic log viewer: the diagnostic logger's text with a search
// filter and counts, and its copy, share and clear actions. Whatever leaves
// the page (clipboard, share facility, shared files) is redacted first.

#include "ui/pages/traffic/traffic_services.h"
#include "ui/widgets/page_load.h"
#include "ui/widgets/page_state.h"

#include <QtQml/qqmlregistration.h>

namespace kerravo {

// The diagnostic logger's text and its files, as the viewer read them.
struct DiagnosticLogRead {
    QString text;
    QStringList files;
};

class LogViewerPageState : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString shownContent READ shownContent NOTIFY contentChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY contentChanged)
    Q_PROPERTY(int fileCount READ fileCount NOTIFY contentChanged)
    Q_PROPERTY(QString filesText READ filesText NOTIFY contentChanged)
    Q_PROPERTY(QString linesText READ linesText NOTIFY contentChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY contentChanged)
    Q_PROPERTY(QString level READ level WRITE setLevel NOTIFY levelChanged)

public:
    explicit LogViewerPageState(QObject *parent = nullptr);

    QString shownContent() const { return shownContent_; }
    QString fullContent() const;
    bool loading() const { return load_.loading; }
    int fileCount() const { return int(load_.value.files.size()); }
    QStringList logFiles() const { return load_.value.files; }
    QString filesText() const;
    QString linesText() const;
    QString sizeText() const;
    QString level() const { return level_; }
    void setLevel(const QString &level);

    Q_INVOKABLE void loadLogs();
    Q_INVOKABLE void search(const QString &text);
    // The app bar's copy: the shown text, redacted.
    Q_INVOKABLE void copyShown();
    Q_INVOKABLE void copyFullLog();
    Q_INVOKABLE void shareLogText();
    Q_INVOKABLE void shareSimpleLogFile();
    Q_INVOKABLE void shareAppLogFile();
    Q_INVOKABLE void clearAllLogs();
    QCoro::Task<> clearAllLogsTask();

    // Where a shared file's redacted copy is written.
    static QString shareCopyDir();
    // A redacted copy of the file for sharing; none when it cannot be read.
    static std::optional<QString> redactedCopy(const QString &path, QString *error);

signals:
    void contentChanged();
    void levelChanged();

protected:
    void onSetUp() override { loadLogs(); }

private:
    void showSnack(const QString &text, const QString &colour = {});
    QString shareFileFailure(const QString &path, const QString &subject, const QString &text);

    TrafficServices services_;
    QString searchText_;
    // Read at once: the logger keeps its text in memory.
    PageLoad<DiagnosticLogRead> load_;
    QString shownContent_;
    QString level_ = QStringLiteral("info");
};

} // namespace kerravo
