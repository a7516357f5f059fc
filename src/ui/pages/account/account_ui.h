#pragma once

// Helpers of the account pages' QML: icon glyphs by name (the Material Icons
// font) and the documents of the pages they open.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace kerravo {

class AccountUi : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // The glyph of a name; a question mark's glyph for an unknown one.
    Q_INVOKABLE static QString glyph(const QString &name);
    // A module document's URL; a page with a back button and the title while
    // the document is not part of the build.
    Q_INVOKABLE static QUrl pageUrl(const QString &document);
};

} // namespace kerravo
