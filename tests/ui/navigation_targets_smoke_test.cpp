// Every page or dialog a QML document names by its path (a store entry, a
// pushed page, a dialog) is in the UI module: a click never opens a
// placeholder for a document that moved.

#include "support/qml_smoke.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(NavigationTargets, EveryDocumentAPageNamesIsInTheModule) {
    const QString root = QStringLiteral(":/Kerravo/Ui/");
    const QRegularExpression named(QStringLiteral(R"re("((?:pages|widgets|shell)/[A-Za-z0-9_/]+\.qml)")re"));
    QStringList missing;
    QStringList seen;
    QDirIterator files(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QString text = QString::fromUtf8(file.readAll());
        for (const QRegularExpressionMatch &m : named.globalMatch(text)) {
            const QString target = m.captured(1);
            seen << target;
            if (!QFile::exists(root + target))
                missing << path.mid(root.size()) + QStringLiteral(" -> ") + target;
        }
    }
    // The store hub's entries and the account pages are among the targets read.
    EXPECT_TRUE(seen.contains(QStringLiteral("pages/support/WebsiteAccessPage.qml")));
    EXPECT_TRUE(seen.contains(QStringLiteral("pages/store/PlanStorePage.qml")));
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral("\n")).toStdString();
}
