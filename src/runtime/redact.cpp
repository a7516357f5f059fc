#include "runtime/redact.h"
// not catalogue texts: the words it hides in log lines

#include <QRegularExpression>

#include <array>
#include <optional>

namespace kerravo {

namespace {

const QString kHidden = QStringLiteral("***");

// Scheme and authority, then what follows them.
const QRegularExpression &urlPattern() {
    static const QRegularExpression re(
        QStringLiteral(R"(\b([A-Za-z][A-Za-z0-9+.\-]*://[^\s/?#"'<>]+)([/?#][^\s"'<>]*)?)"));
    return re;
}

// What makes an address a subscription address: its path names a subscription,
// or its query carries a token or another address.
const QRegularExpression &subscriptionHint() {
    static const QRegularExpression re(
        QStringLiteral(R"(subscri|/sub(?:[/?#.]|$)|/link/|[?&](?:token|url|key|sid)=)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A secret key, its separator, then a quoted or bare value. "code" counts only
// as a quoted key with a quoted value (a gift-card body); a bare "code" is too
// often a status.
const QRegularExpression &keyValuePattern() {
    static const QRegularExpression re(
        QStringLiteral(
            R"((["']?\b(?:authorization|auth_data|[a-z_]*token|[a-z_]*password|passwd|gift[_\-]?card|)"
            R"(密码|兑换码)["']?\s*[:=：]\s*|"code"\s*:\s*(?=")))"
            R"((?:(["'])(?:[^"'\\]|\\.)*\2|(?:bearer\s+|basic\s+)?[^\s&,;"'{}\[\])]+))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool mayHoldSecret(const QString &text) {
    // Every rule needs a separator; most log lines are checked by this scan alone.
    bool separator = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(':') || c == QLatin1Char('=') || c == QChar(0xFF1A)) {
            separator = true;
            break;
        }
    }
    if (!separator)
        return false;
    static const std::array<QString, 9> needles = {
        QStringLiteral("://"),   QStringLiteral("token"),  QStringLiteral("authoriz"),
        QStringLiteral("passw"), QStringLiteral("gift"),   QStringLiteral("code"),
        QStringLiteral("密码"),  QStringLiteral("兑换码"), QStringLiteral("auth_data")};
    for (const QString &needle : needles)
        if (text.contains(needle, Qt::CaseInsensitive))
            return true;
    return false;
}

// Replaces every match of `re` for which `replacement` gives a text.
template <typename Replacement>
QString replaceMatches(const QString &text, const QRegularExpression &re, Replacement replacement) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const std::optional<QString> with = replacement(m);
        if (!with)
            continue;
        out += QStringView(text).mid(last, m.capturedStart(0) - last);
        out += *with;
        last = m.capturedEnd(0);
    }
    if (last == 0)
        return text;
    out += QStringView(text).mid(last);
    return out;
}

// An e-mail address: its local part goes but for its first letter, the
// domain stays ("d***@example.com").
const QRegularExpression &emailPattern() {
    static const QRegularExpression re(
        QStringLiteral(
            R"((?<![\w.%+\-])([\w%+\-])[\w.%+\-]*@((?:[\w](?:[\w\-]*[\w])?\.)+[\w](?:[\w\-]*[\w])?))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString maskEmails(const QString &text) {
    if (!text.contains(QLatin1Char('@')))
        return text;
    return replaceMatches(text, emailPattern(),
                          [](const QRegularExpressionMatch &m) -> std::optional<QString> {
                              return m.captured(1) + kHidden + QLatin1Char('@') + m.captured(2);
                          });
}

QString redactAddresses(const QString &text) {
    return replaceMatches(text, urlPattern(), [](const QRegularExpressionMatch &m) -> std::optional<QString> {
        const QString rest = m.captured(2);
        if (rest.isEmpty() || !subscriptionHint().match(rest).hasMatch())
            return std::nullopt;
        return m.captured(1) + QStringLiteral("/") + kHidden;
    });
}

QString redactKeyValues(const QString &text) {
    return replaceMatches(text, keyValuePattern(),
                          [](const QRegularExpressionMatch &m) -> std::optional<QString> {
                              const QString quote = m.captured(2);
                              return m.captured(1) + quote + kHidden + quote;
                          });
}

} // namespace

QString redactSecrets(const QString &text) {
    const QString masked = maskEmails(text);
    if (!mayHoldSecret(masked))
        return masked;
    // Addresses first, so that a token in a subscription address hides its whole path.
    return redactKeyValues(redactAddresses(masked));
}

QString redactUrl(const QString &url) {
    const auto m = urlPattern().match(url);
    if (!m.hasMatch())
        return kHidden;
    return m.captured(1) + QStringLiteral("/") + kHidden;
}

} // namespace kerravo
