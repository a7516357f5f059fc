/*
 * Feeds GeoSiteDatabase hand-built geosite files and checks what it matches and what it refuses.
 * The bytes come from the encoders in geosite_file.h; written() puts them into a temporary
 * directory, and open() reads them back from that path. The matching test runs one table of cases
 * against both storage modes, so the two must answer alike. The refusal test gives the same broken
 * bytes to open() and to problemOf(), and both must object.
 */
#include "dataplane/geosite_database.h"
#include "geosite_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo::corepeer;
using namespace kerravo::test;

namespace {
// The file name is fixed, so a second call in the same directory replaces the first file. The
// bytes are flushed when f is destroyed on return, before a caller opens the path.
QString written(const QTemporaryDir &dir, const QByteArray &bytes) {
    const QString path = dir.filePath("GEOSITE.dat");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    return path;
}
} // namespace

TEST(GeoSiteDatabase, ListsMatchByDomainTypeAndAttribute) {
    QTemporaryDir dir;
    const QString path = written(dir, sampleGeoSite());
    // Kept in memory, or read again from the file for each list (low memory).
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "standard" : "memconservative");
        QString error;
        const auto db = GeoSiteDatabase::open(path, keep, error);
        ASSERT_TRUE(db) << error.toStdString();
        struct Case {
            const char *code;
            const char *host;
            bool matches;
        };
        // In the sample only root.lab and full.lab carry "ads", and only full.lab carries "cn",
        // which is why root.lab matches under @ads but not under @cn.
        const Case cases[] = {
            {"testsite", "a.kwsite.example", true}, // plain: a keyword
            {"testsite", "kwsit.example", false},
            {"testsite", "re7.site.lab", true}, // regex
            {"testsite", "www.re7.site.lab", false},
            {"testsite", "root.lab", true}, // root domain: it and below
            {"testsite", "a.b.root.lab", true},
            {"testsite", "xroot.lab", false},
            {"testsite", "full.lab", true}, // full: the name only
            {"testsite", "www.full.lab", false},
            {"TestSite", "full.lab", true}, // codes in any case
            {"testsite", "other.lab", false},
            {"other", "other.lab", true},
            {"testsite@ads", "a.root.lab", true}, // only the domains with the attribute
            {"testsite@ads", "a.kwsite.example", false},
            {"testsite@cn", "root.lab", false},
            {"testsite@cn", "full.lab", true},
            {"testsite@ads@cn", "full.lab", true},
            {"missing", "full.lab", false},
        };
        for (const Case &c : cases)
            EXPECT_EQ(db->matches(QString::fromLatin1(c.code), QString::fromLatin1(c.host)), c.matches)
                << c.code << " " << c.host;
        EXPECT_EQ(db->list("testsite")->size(), 4);
        EXPECT_EQ(db->list("missing"), nullptr);
    }
}

TEST(GeoSiteDatabase, FilesThatAreNoListAreRefused) {
    QTemporaryDir dir;
    const QByteArray good = sampleGeoSite();
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // The bytes 0a ff ff ff 0f announce field 1 with a length of 33554431, far more than follows.
    // Twelve ff bytes all carry the continuation bit, while a 64-bit varint has at most ten bytes.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"cut short", good.left(good.size() - 3)},
        {"text", QByteArray("payload:\n  - example.com\n")},
        {"a length past the end", QByteArray("\x0a\xff\xff\xff\x0f", 5) + good},
        {"a varint without end", QByteArray(12, '\xff')},
        {"entries without a code", protoBytes(1, protoBytes(2, protoBytes(2, "x.lab")))},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(GeoSiteDatabase::open(written(dir, c.bytes), true, error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
        EXPECT_FALSE(GeoSiteDatabase::problemOf(c.bytes).isEmpty()) << c.what;
    }
    EXPECT_TRUE(GeoSiteDatabase::problemOf(good).isEmpty());
    QString error;
    EXPECT_FALSE(GeoSiteDatabase::open(dir.filePath("none.dat"), true, error));
    EXPECT_TRUE(error.contains(QLatin1String("missing"))) << error.toStdString();
}
