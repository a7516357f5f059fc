/*
 * Reduces the spellings of a locale name to a few candidates, so that a caller can find the one it
 * knows. resolveLocaleName builds the candidates with the other functions here and leaves the
 * decision to the caller's test. The functions look at lengths, separators and a short list of
 * codes and keep no state, so a name is not checked for being a real language.
 */
#include "l10n/locale_names.h"

namespace kerravo {

namespace {

bool isSeparator(QChar c) {
    return c == u'-' || c == u'_';
}

// Index of the separator (third, else fourth character), or -1.
qsizetype separatorIndex(const QString &name) {
    if (name.size() > 2 && isSeparator(name[2]))
        return 2;
    if (name.size() > 3 && isSeparator(name[3]))
        return 3;
    return -1;
}

} // namespace

QString canonicalLocaleName(const QString &name) {
    if (name == u"C")
        return QStringLiteral("en_ISO");
    if (name.size() < 5)
        return name;
    const qsizetype sep = separatorIndex(name);
    if (sep < 0)
        return name;
    const QString tail = name.mid(sep + 1);
    return name.left(sep) + u'_' + (tail.size() <= 3 ? tail.toUpper() : tail);
}

QString shortLocaleName(const QString &name) {
    if (name.size() < 2)
        return name;
    const qsizetype sep = separatorIndex(name);
    if (sep >= 0)
        return name.left(sep).toLower();
    // Without a separator, only a name of two or three characters is taken as a language code; a
    // longer one keeps its case.
    return name.size() <= 3 ? name.toLower() : name;
}

QString swapDeprecatedLanguage(const QString &name) {
    // The whole name is compared, so iw becomes he but iw_IL stays as it is.
    static const std::pair<const char16_t *, const char16_t *> pairs[] = {
        {u"iw", u"he"}, {u"he", u"iw"}, {u"fil", u"tl"}, {u"tl", u"fil"},
        {u"id", u"in"}, {u"in", u"id"}, {u"no", u"nb"},  {u"nb", u"no"}};
    for (const auto &[from, to] : pairs) {
        if (name == QStringView(from))
            return QString::fromUtf16(to);
    }
    return name;
}

std::optional<QString>
resolveLocaleName(const QString &name, const std::function<bool(const QString &)> &test,
                  const std::function<std::optional<QString>(const QString &)> &fallback) {
    const QString canonical = canonicalLocaleName(name);
    const QString language = shortLocaleName(name);
    // The order is the preference. For iw-IL the test sees iw-IL, iw_IL, iw, iw-IL, he and iw_IL,
    // so the swapped language is reached through the language-only form.
    for (const QString &candidate : {name, canonical, language, swapDeprecatedLanguage(name),
                                     swapDeprecatedLanguage(language), swapDeprecatedLanguage(canonical)}) {
        if (test(candidate))
            return candidate;
    }
    return fallback(name);
}

} // namespace kerravo
