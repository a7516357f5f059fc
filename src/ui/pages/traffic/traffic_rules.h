#pragma once

// What the connections, requests, logs, diagnostic log and resources pages
// decide, without a screen: row heights, the texts of a row, the filters,
// the export and share texts, and the check of a download address.

#include "models/core_log.h"
#include "models/tracker_info.h"
#include "runtime/diagnostic_logger.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kerravo {

// ---- Connections and requests ----

// One line heights of the theme's text styles (the text measurer's cache).
struct TrafficTextHeights {
    double bodySmall = 0;
    double bodyMedium = 0;
    double bodyLarge = 0;
    double labelMedium = 0;
    bool operator==(const TrafficTextHeights &) const = default;
};

// The heights of the text measurer at the application's text scale.
TrafficTextHeights measuredTextHeights(double textScale = 1.0);

double connectionItemHeight(const TrafficTextHeights &h);
// The chip row of a connection row.
double connectionChipRowHeight(const TrafficTextHeights &h);

// Elapsed time from `then` to `now` (microseconds since the epoch) as
// "Just", "5 Minutes Ago", ... "1 Years Ago"; unit words are never singular.
QString timeAgoText(qint64 nowUs, qint64 thenUs);

// The query and keywords of a connections or requests page.
struct TrackerFilter {
    QStringList keywords;
    QString query;
    bool operator==(const TrackerFilter &) const = default;
};
bool trackerPasses(const TrackerInfo &info, const TrackerFilter &filter);
QList<TrackerInfo> filterTrackers(const QList<TrackerInfo> &list, const TrackerFilter &filter);

// network://host/ip:port, an empty host or address left out.
QString trackerAddressLine(const TrackerInfo &info);
// The process name with "(uid)" when the uid is not 0, trimmed.
QString trackerProcessText(const Metadata &metadata);
// "process · 1KB ↑ 2MB ↓", or only the traffic without a process.
QString trackerSourceLine(const TrackerInfo &info);
QString trafficText(qint64 bytes);

// One row of the connection detail: a label and a value, or the chains.
struct DetailRow {
    QString key; // catalogue key of the label
    QString label;
    QString value;
    bool chains = false; // the row of chain chips (value unused)
    bool operator==(const DetailRow &) const = default;
};
QList<DetailRow> connectionDetailRows(const TrackerInfo &info);

// ---- Logs ----

double logItemHeight(const TrafficTextHeights &h);
// The payload colour of a level; none for info (the text style's own).
std::optional<QColor> logLevelColor(LogLevel level);
QString logLevelName(LogLevel level);

struct LogFilter {
    QStringList keywords;
    QString query;
    bool operator==(const LogFilter &) const = default;
};
QList<Log> filterLogs(const QList<Log> &logs, const LogFilter &filter);

// The export file's text: each line's text form, joined with "\n", with
// every payload redacted first.
QString logsExportText(const QList<Log> &logs);
// Kerravo_2025-10-13.log for a local date and time.
QString logsExportFileName(const QDateTime &localNow);

// ---- Diagnostic log viewer ----

// The lines containing the query (case-insensitive), or the whole text.
QString diagnosticSearch(const QString &fullText, const QString &query);
// "1023 B", "1.0 KB", "1.0 MB": counts characters.
QString diagnosticSizeText(qsizetype characters);
int diagnosticLineCount(const QString &shown);
// The texts handed to the clipboard and the share facility: redacted.
QString diagnosticFullLogText(const QList<DiagnosticLogEntry> &entries, const QDateTime &localNow);
QString diagnosticShareText(const QList<DiagnosticLogEntry> &entries, const QDateTime &localNow);

// ---- Resources ----

struct GeoItem {
    QString label;
    QString key;
    QString fileName;
};
const QList<GeoItem> &geoItems();

// "Years"/"Months"/... ago texts of a file's age (whole microseconds).
QString lastUpdatedText(qint64 nowUs, qint64 thenUs);

// A geo download address: parsed as a URL, scheme http, https or ftp written
// in lower case, and a host. An error text when refused, else empty.
QString geoUrlError(const QString &text);
// A warning for an address that travels unencrypted (http, ftp), else empty.
QString geoUrlWarning(const QString &text);

} // namespace kerravo
