/*
 * Checks how a byte stream, arriving in chunks of any size, is cut into trimmed text lines, with
 * bad lines reported through a separate callback.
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

// Feeds all chunks to one framer, so a line begun in one chunk can end in the next.
Framed frame(const QList<QByteArray> &chunks) {
    Framed out;
    LineFramer framer([&out](const QString &l) { out.lines << l; },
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
    // A "\r\n" ends one line even when the chunk border falls inside it, whereas "\n\n" gives an
    // empty line. The last case splits a three-byte character after its second byte.
    const Case cases[] = {
        {"lf", {"a\nb\n"}, {"a", "b"}},
        {"cr", {"a\rb\r"}, {"a", "b"}},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}},
        {"crlf split across chunks", {"a\r", "\nb\n"}, {"a", "b"}},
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
    // 0xFF never occurs in UTF-8. Two bad bytes in one line make one error, and the line after it
    // still arrives.
    const Framed out = frame({"ok\n\xff\xfe\nnext\n"});
    EXPECT_EQ(out.lines, (QStringList{"ok", "next"}));
    EXPECT_EQ(out.errors.size(), 1);
}

} // namespace
