/*
 * Turns trackers, logs, diagnostic entries and geo files into the texts, row heights and filtered
 * lists that pages show. The functions keep no state between calls: the current time, text heights
 * and filters come in as arguments, and the words come from the message catalogue. Larger results
 * build on smaller ones, so a tracker's source line and its detail rows share one process text,
 * and both log filter and log export use the same level name. Texts meant to leave the application
 * pass through redactSecrets before they are returned.
 */
#include "ui/pages/traffic/traffic_rules.h"

#include "l10n/app_messages.h"
#include "models/traffic.h"
#include "runtime/redact.h"
#include "ui/widgets/text_measurer.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace kerravo {

namespace {

// Times here are microseconds in qint64. Dividing by one of these units drops the remainder, so
// 119 seconds count as 1 minute.
constexpr qint64 minuteUs = 60'000'000;
constexpr qint64 hourUs = 60 * minuteUs;
constexpr qint64 dayUs = 24 * hourUs;

} // namespace

// The values fill the struct by position. All four are doubles, so a changed order would compile
// and silently give rows the wrong height.
TrafficTextHeights measuredTextHeights(double textScale) {
    TextMeasurer measurer(textScale);
    return {measurer.bodySmallHeight(), measurer.bodyMediumHeight(), measurer.bodyLargeHeight(),
            measurer.labelMediumHeight()};
}

double connectionChipRowHeight(const TrafficTextHeights &h) {
    return h.bodySmall + 20;
}

// Takes the chip row from connectionChipRowHeight so that the row and the chips inside it grow
// together. With bodySmall 16, bodyMedium 20 and bodyLarge 24 the chip row is 36 and the item 20 +
// 8 + 8 + 24 + 36 + 32 = 128.
double connectionItemHeight(const TrafficTextHeights &h) {
    return h.bodyMedium + 8 + 8 + h.bodyLarge + connectionChipRowHeight(h) + 32;
}

QString timeAgoText(qint64 nowUs, qint64 thenUs) {
    // A `then` later than `now` gives a negative value, which falls under the minute test and
    // reads as "just".
    const qint64 e = nowUs - thenUs;
    const auto &m = appMessages();
    if (e < hourUs) {
        if (e < minuteUs)
            return m.just();
        return m.minutesAgo(e / minuteUs);
    }
    if (e < dayUs)
        return m.hoursAgo(e / hourUs);
    const qint64 days = e / dayUs;
    if (days < 30)
        return m.daysAgo(days);
    // Months are blocks of 30 days and years blocks of 365, not calendar units: 29 days stay days,
    // 364 days become 364 / 30 = 12 months, and 365 days become 1 year.
    if (days < 365)
        return m.monthsAgo(days / 30);
    return m.yearsAgo(days / 365);
}

// A tracker has to match every keyword and also the query. A keyword must equal a whole chain name
// or the process name, case included, while the query may be any part of a field in any case.
bool trackerPasses(const TrackerInfo &info, const TrackerFilter &filter) {
    for (const QString &keyword : filter.keywords) {
        if (!info.chains.contains(keyword) && info.metadata.process != keyword)
            return false;
    }
    const QString ql = filter.query.toLower();
    // A query of spaces only trims to an empty text, which any string contains, so it filters
    // nothing out.
    const QString qt = ql.trimmed();
    const Metadata &m = info.metadata;
    return m.network.toLower().contains(qt) || m.host.toLower().contains(qt) ||
           m.destinationIP.toLower().contains(ql) || m.process.toLower().contains(qt) ||
           info.chains.join(QString()).toLower().contains(qt);
}

QList<TrackerInfo> filterTrackers(const QList<TrackerInfo> &list, const TrackerFilter &filter) {
    // A shortcut with the same result as the loop, since an empty filter lets each tracker pass;
    // the list is handed back without testing its items.
    if (filter.keywords.isEmpty() && filter.query.isEmpty())
        return list;
    QList<TrackerInfo> out;
    for (const TrackerInfo &info : list) {
        if (trackerPasses(info, filter))
            out.append(info);
    }
    return out;
}

QString trackerAddressLine(const TrackerInfo &info) {
    const Metadata &m = info.metadata;
    QStringList parts;
    if (!m.host.isEmpty())
        parts.append(m.host);
    if (!m.destinationIP.isEmpty())
        parts.append(m.destinationIP);
    return m.network + QStringLiteral("://") + parts.join(QLatin1Char('/')) + QLatin1Char(':') +
           m.destinationPort;
}

// Callers test this text for emptiness to leave the process out, so it must stay empty when there
// is neither a name nor a uid. A uid of 1000 without a name still gives "(1000)".
QString trackerProcessText(const Metadata &metadata) {
    QString text = metadata.process;
    if (metadata.uid != 0)
        text += QLatin1Char('(') + QString::number(metadata.uid) + QLatin1Char(')');
    return text.trimmed();
}

QString trafficText(qint64 bytes) {
    const TrafficShow show = TrafficShow::fromBytes(double(bytes));
    return show.value + show.unit;
}

QString trackerSourceLine(const TrackerInfo &info) {
    QString line = trackerProcessText(info.metadata);
    if (!line.isEmpty())
        line += QStringLiteral(" · ");
    return line + trafficText(info.upload) + QStringLiteral(" ↑ ") + trafficText(info.download) +
           QStringLiteral(" ↓");
}

// Builds the rows in the order of the calls below. Optional metadata gets a row only when it is
// present, while start time, network, rule, traffic and chains always have one.
QList<DetailRow> connectionDetailRows(const TrackerInfo &info) {
    const auto &msg = appMessages();
    const Metadata &m = info.metadata;
    QList<DetailRow> rows;
    // Appends an ordinary value row; the chains row at the end is appended directly because it
    // needs the flag set to true.
    auto add = [&rows](const char *key, const QString &label, const QString &value) {
        rows.append({QString::fromLatin1(key), label, value, false});
    };
    add("creationTime", msg.creationTime(), formatLogTime(info.start));
    if (const QString process = trackerProcessText(m); !process.isEmpty())
        add("process", msg.process(), process);
    add("networkType", msg.networkType(), m.network);
    // The payload follows the rule in brackets, as in "DOMAIN(example.com)"; without a payload no
    // empty brackets appear.
    add("rule", msg.rule(),
        info.rulePayload.isEmpty() ? info.rule
                                   : info.rule + QLatin1Char('(') + info.rulePayload + QLatin1Char(')'));
    if (!m.host.isEmpty())
        add("host", msg.host(), m.host);
    // The address decides whether the row exists, so a port without an address is not shown. The
    // destination below follows the same rule.
    if (!m.sourceIP.isEmpty())
        add("source", msg.source(),
            m.sourcePort.isEmpty() ? m.sourceIP : m.sourceIP + QLatin1Char(':') + m.sourcePort);
    if (!m.destinationIP.isEmpty())
        add("destination", msg.destination(),
            m.destinationPort.isEmpty() ? m.destinationIP
                                        : m.destinationIP + QLatin1Char(':') + m.destinationPort);
    add("upload", msg.upload(), trafficText(info.upload));
    add("download", msg.download(), trafficText(info.download));
    if (!m.destinationGeoIP.isEmpty())
        add("destinationGeoIP", msg.destinationGeoIP(), m.destinationGeoIP.join(QLatin1Char(' ')));
    if (!m.destinationIPASN.isEmpty())
        add("destinationIPASN", msg.destinationIPASN(), m.destinationIPASN);
    // The mode is optional and may be dereferenced only after this test.
    if (m.dnsMode)
        add("dnsMode", msg.dnsMode(), enumName(*m.dnsMode));
    if (!m.specialProxy.isEmpty())
        add("specialProxy", msg.specialProxy(), m.specialProxy);
    if (!m.specialRules.isEmpty())
        add("specialRules", msg.specialRules(), m.specialRules);
    if (!m.remoteDestination.isEmpty())
        add("remoteDestination", msg.remoteDestination(), m.remoteDestination);
    rows.append({QStringLiteral("proxyChains"), msg.proxyChains(), QString(), true});
    return rows;
}

// ---- Logs ----

double logItemHeight(const TrafficTextHeights &h) {
    // As tall as what it shows: two lines of the payload, a small gap, the
    // row of the level chip and the time, and the item's padding.
    // (The chip is 32 pixels high, more when its label grows.)
    return 2 * h.bodyLarge + 4 + std::max(32.0, h.labelMedium + 16) + 8;
}

// Colours are written as 0xAARRGGBB, and the leading FF makes each one opaque. A caller has to
// handle the empty result by keeping its own text colour.
std::optional<QColor> logLevelColor(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return QColor::fromRgba(0xFFBDBDBD);
    case LogLevel::info:
        return std::nullopt;
    case LogLevel::warning:
        return QColor::fromRgba(0xFFFF950D);
    case LogLevel::error:
        return QColor::fromRgba(0xFFFF5252);
    case LogLevel::silent:
        return QColor::fromRgba(0xFF616161);
    }
    // Reached only by a value outside the enum's listed cases. Leaving out a default case lets
    // compilers warn when a new level has no colour here.
    return std::nullopt;
}

QString logLevelName(LogLevel level) {
    return enumName(level);
}

// Keeps the order of the logs. The level must equal each keyword exactly, and the query must occur
// in the payload or in the level name.
QList<Log> filterLogs(const QList<Log> &logs, const LogFilter &filter) {
    const QString query = filter.query.toLower();
    QList<Log> out;
    for (const Log &log : logs) {
        const QString level = logLevelName(log.logLevel);
        bool keywordsPass = true;
        // A log has a single level, so two different keywords together match nothing.
        for (const QString &keyword : filter.keywords) {
            if (keyword != level) {
                keywordsPass = false;
                break;
            }
        }
        if (!keywordsPass)
            continue;
        // An empty query is contained in every payload, which leaves the decision to the keywords
        // alone.
        if (log.payload.toLower().contains(query) || level.contains(query))
            out.append(log);
    }
    return out;
}

QString logsExportText(const QList<Log> &logs) {
    QStringList lines;
    lines.reserve(logs.size());
    for (const Log &log : logs) {
        // Only the payload is redacted here, before it joins the line; a further free text field
        // added to this form would need the same call.
        lines.append(QStringLiteral("Log(logLevel: LogLevel.") + logLevelName(log.logLevel) +
                     QStringLiteral(", payload: ") + redactSecrets(log.payload) +
                     QStringLiteral(", dateTime: ") + log.dateTime + QLatin1Char(')'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Uses the date as given, without converting the time zone, so the caller must pass local time.
// Two exports on the same day get the same name.
QString logsExportFileName(const QDateTime &localNow) {
    return QStringLiteral("Kerravo_") + localNow.toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".log");
}

// ---- Diagnostic log viewer ----

QString diagnosticSearch(const QString &fullText, const QString &query) {
    const QString q = query.toLower();
    if (q.isEmpty())
        return fullText;
    // Matching lines keep their order and their original case. Blank lines drop out, since they
    // cannot contain a non-empty query, and no match gives an empty text.
    QStringList kept;
    for (const QString &line : fullText.split(QLatin1Char('\n'))) {
        if (line.toLower().contains(q))
            kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

// The unit is chosen before rounding: 1536 gives "1.5 KB", and 1048575 is still below the MB limit
// and gives "1024.0 KB".
QString diagnosticSizeText(qsizetype n) {
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    if (n >= 1048576)
        return QString::number(double(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(n) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

// Counts separators plus one, so an empty text has 1 line and "a\nb" has 2; a trailing newline
// adds one more.
int diagnosticLineCount(const QString &shown) {
    return int(shown.count(QLatin1Char('\n'))) + 1;
}

namespace {
QString isoOf(qint64 us) {
    return DateTime::localFromMicros(us).toIsoString();
}
QString standardOf(const QDateTime &t) {
    return DateTime::fromQDateTime(t).toString();
}
} // namespace

// Writes title, export time, entry count and a blank line, then all entries in the given order.
// The last empty item makes the text end with a newline.
QString diagnosticFullLogText(const QList<DiagnosticLogEntry> &entries, const QDateTime &localNow) {
    const AppMessages &m = appMessages();
    QStringList lines{m.diagnosticExportTitle(),
                      m.diagnosticExportTime(DateTime::fromQDateTime(localNow).toIsoString()),
                      m.diagnosticExportCount(QString::number(entries.size())), QString()};
    for (const DiagnosticLogEntry &e : entries) {
        lines << QLatin1Char('[') + isoOf(e.timestampUs) + QStringLiteral("] [") +
                     DiagnosticLogEntry::levelName(e.level).toUpper() + QStringLiteral("] ") + e.tag +
                     QStringLiteral(": ") + e.message;
    }
    lines << QString();
    // Redacting the joined text covers tags as well as messages, so this must remain the last
    // step.
    return redactSecrets(lines.join(QLatin1Char('\n')));
}

QString diagnosticShareText(const QList<DiagnosticLogEntry> &entries, const QDateTime &localNow) {
    const AppMessages &m = appMessages();
    QStringList lines{m.diagnosticShareTitle(standardOf(localNow)), m.diagnosticShareCount(entries.size()),
                      QString()};
    // The share text lists at most the first 100 entries, while the count line above states the
    // full number: 150 entries announce 150 and list 100.
    const qsizetype count = std::min<qsizetype>(entries.size(), 100);
    for (qsizetype i = 0; i < count; ++i) {
        const DiagnosticLogEntry &e = entries[i];
        // Cuts the time of day out of a text such as "2025-10-13 14:05:09", where the date and one
        // separator fill the first 11 characters. A different toString format would break this.
        const QString stamp = DateTime::localFromMicros(e.timestampUs).toString().mid(11, 8);
        // One letter stands for the level, so "ERROR" becomes "E".
        const QString level = DiagnosticLogEntry::levelName(e.level).toUpper().left(1);
        lines << QLatin1Char('[') + stamp + QStringLiteral("] ") + level + QLatin1Char(' ') + e.tag +
                     QStringLiteral(": ") + e.message;
    }
    lines << QString();
    return redactSecrets(lines.join(QLatin1Char('\n')));
}

// ---- Resources ----

const QList<GeoItem> &geoItems() {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid for callers.
    static const QList<GeoItem> items{
        {QStringLiteral("GEOIP"), QStringLiteral("geoip"), QStringLiteral("GEOIP.dat")},
        {QStringLiteral("GEOSITE"), QStringLiteral("geosite"), QStringLiteral("GEOSITE.dat")},
        {QStringLiteral("MMDB"), QStringLiteral("mmdb"), QStringLiteral("GEOIP.metadb")},
        {QStringLiteral("ASN"), QStringLiteral("asn"), QStringLiteral("ASN.mmdb")},
    };
    return items;
}

// Tests the largest unit first but has the same limits as timeAgoText: 45 days give 45 / 30 = 1
// month, 90 minutes give 1 hour. A time in the future reaches the last line and reads as "just".
QString lastUpdatedText(qint64 nowUs, qint64 thenUs) {
    const qint64 elapsed = nowUs - thenUs;
    const auto &m = appMessages();
    const qint64 days = elapsed / dayUs;
    if (days >= 365)
        return m.yearsAgo(days / 365);
    if (days >= 30)
        return m.monthsAgo(days / 30);
    if (days >= 1)
        return m.daysAgo(days);
    if (const qint64 hours = elapsed / hourUs; hours >= 1)
        return m.hoursAgo(hours);
    if (const qint64 minutes = elapsed / minuteUs; minutes >= 1)
        return m.minutesAgo(minutes);
    return m.just();
}

QString geoUrlError(const QString &text) {
    static const QRegularExpression scheme(QStringLiteral("^(http|https|ftp)://"));
    const QString invalid = appMessages().invalidUrl();
    if (!scheme.match(text).hasMatch())
        return invalid;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return invalid;
    return {};
}

QString geoUrlWarning(const QString &text) {
    // A refused address gets no warning, so a field has either an error or a warning to show, not
    // both.
    if (!geoUrlError(text).isEmpty())
        return {};
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("ftp://")))
        return appMessages().unencryptedAddressWarning();
    return {};
}

} // namespace kerravo
