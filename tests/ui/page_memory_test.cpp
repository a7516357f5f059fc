// What the window gives back once the last web view closed: the web engine's
// code, read from its library, leaves the resident set (it is read again when
// a view comes back).

#include "ui/shell/page_memory.h"

#include <QFile>
#include <QLibrary>

#include <gtest/gtest.h>

namespace {

// The resident kilobytes of the web engine's mappings that cannot be written.
qint64 residentEngineCodeKb() {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    qint64 kb = 0;
    bool engineCode = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0].contains('-') && fields[1].size() == 4)
            engineCode = line.contains("libQt6WebEngineCore") && fields[1].at(1) == '-';
        else if (engineCode && fields[0] == "Rss:" && fields.size() >= 2)
            kb += fields[1].toLongLong();
    }
    return kb;
}

} // namespace

TEST(PageMemory, TheWebEnginesCodeLeavesTheResidentSetAndComesBackWhenUsed) {
    // Loaded as the web view's QML import loads it; the loader has read
    // its tables, so part of it is resident.
    QLibrary engine(QStringLiteral("Qt6WebEngineCore"), 6);
    ASSERT_TRUE(engine.load()) << engine.errorString().toStdString();
    const qint64 before = residentEngineCodeKb();
    ASSERT_GT(before, 0);

    const qint64 dropped = kerravo::PageMemory::dropWebEngineCode();
    EXPECT_GT(dropped, 0);
    EXPECT_LE(dropped, before * 1024);
    EXPECT_LT(residentEngineCodeKb(), before);
    // Nothing of it was lost: its code runs again, read from the file.
    using Version = const char *(*)();
    const auto version = reinterpret_cast<Version>(engine.resolve("_Z17qWebEngineVersionv"));
    ASSERT_NE(version, nullptr);
    EXPECT_GT(qstrlen(version()), 0u);
}
