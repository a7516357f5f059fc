#pragma once

// Helpers of the account pages' QML: the documents of the pages they open
// (icons come from the one table, `Icons`).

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
    // A module document's URL; a page with a back button and the title while
    // the document is not part of the build.
    Q_INVOKABLE static QUrl pageUrl(const QString &document);
};

} // namespace kerravo
