/*
 * Feeds byte chunks to a LineFramer and compares the lines and errors it reports with the expected
 * ones. The chunk borders are part of the input, since a stream may be cut inside a line, a CR LF
 * pair or a UTF-8 character. One framer takes all chunks of a case, so what it carries from one
 * feed to the next is tested too.
 */
#include "core/line_framer.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace kerravo;

namespace {

struct Framed {
    QStringList lines;
    QStringList errors;
};

// Each view is copied into a QString inside the callback, because a view does not own its bytes.
Framed frame(const QList<QByteArray> &chunks) {
    Framed out;
    LineFramer framer([&out](QByteArrayView l) { out.lines << QString::fromUtf8(l); },
                      [&out](const QString &e) { out.errors << e; });
    for (const QByteArray &chunk : chunks)
        framer.feed(chunk);
    return out;
}

TEST(LineFramer, SplitsAtEveryLineEndAndTrims) {
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QStringList lines;
    };
    const Case cases[] = {
        {"lf", {"a\nb\n"}, {"a", "b"}},
        {"cr", {"a\rb\r"}, {"a", "b"}},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        {"crlf split across chunks", {"a\r", "\nb\n"}, {"a", "b"}},
        {"cr at a chunk's end, then a line", {"a\r", "b\n"}, {"a", "b"}},
        {"many lines in one chunk", {"a\nb\r\nc\rd\n"}, {"a", "b", "c", "d"}},
        {"padding", {"  {\"x\":1} \t\r\n"}, {"{\"x\":1}"}},
        {"blank line between", {"a\n\nb\n"}, {"a", "", "b"}},
        {"unfinished line waits", {"a\nb"}, {"a"}},
        {"line across chunks", {"ab", "c\n"}, {"abc"}},
        {"utf-8 across chunks", {"\xe4\xb8", "\xad\n"}, {QString::fromUtf8("中")}},
    };
    for (const Case &c : cases) {
        const Framed out = frame(c.chunks);
        EXPECT_EQ(out.lines, c.lines) << c.name;
        EXPECT_TRUE(out.errors.isEmpty()) << c.name;
    }
}

TEST(LineFramer, MalformedUtf8DropsOnlyThatLine) {
    // The bad line yields one error and no text; the lines around it arrive as usual.
    const Framed out = frame({"ok\n\xff\xfe\nnext\n"});
    EXPECT_EQ(out.lines, (QStringList{"ok", "next"}));
    EXPECT_EQ(out.errors.size(), 1);
}

TEST(LineFramer, ALineOverTheLimitStopsTheStream) {
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QStringList lines;
    };
    // Limit 8: a line of exactly eight bytes passes; one byte more never gets
    // buffered, whether it comes at once or in small pieces, and nothing after
    // it is read.
    const Case cases[] = {
        {"at the limit", {"12345678\nnext\n"}, {"12345678", "next"}},
        {"over in one chunk", {"ok\n123456789\nnext\n"}, {"ok"}},
        {"over across chunks", {"1234", "5678", "9", "\nnext\n"}, {}},
        {"endless line without an end", {"aaaaaa", "aaaaaa", "aaaaaa"}, {}},
    };
    for (const Case &c : cases) {
        QStringList lines, errors;
        int overflows = 0;
        LineFramer framer([&](QByteArrayView l) { lines << QString::fromUtf8(l); },
                          [&](const QString &e) { errors << e; }, 8);
        framer.setOverflowHandler([&] { ++overflows; });
        for (const QByteArray &chunk : c.chunks)
            framer.feed(chunk);
        EXPECT_EQ(lines, c.lines) << c.name;
        // The expectation is read from the case's name, so a new case that overflows must begin
        // with "over" or "endless".
        const bool over = QString(c.name).startsWith("over") || QString(c.name).startsWith("endless");
        // Once only, although further chunks are fed after the overflow.
        EXPECT_EQ(overflows, over ? 1 : 0) << c.name;
        EXPECT_EQ(framer.overflowed(), over) << c.name;
        // The buffer stays within the limit even for a line that never ends.
        EXPECT_LE(framer.pending().size(), 8) << c.name;
    }
}

} // namespace
