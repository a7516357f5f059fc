// The source check's rules on the texts a user reads: each snippet is put in
// a file of a small tree of its own and the check is run over the tree; the
// files it names are the ones it refused.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/run_task.h"

namespace {

// One file to be written into the tree and the verdict expected for it. The file name is also the
// key by which the verdict is looked up in the output, so within one table the names must differ:
// a second snippet of the same name would overwrite the first and share its verdict.
struct Snippet {
    const char *what;
    const char *file; // under src/ui/pages/x/
    const char *code;
    // True where the output must name the file, false where the file must not turn up in it.
    bool refused;
};

// Refused and allowed forms stand close together to mark where a rule ends: a comma in a join is
// refused while a line break passes, and a sentence is refused while a lower-case error detail
// passes. The texts named visits and used match the two keys of the catalogue that expectRefusals
// writes.
const Snippet kSnippets[] = {
    // Texts composed out of catalogue texts.
    {"a catalogue text beside a value with a colon", "arg_colon.cpp",
     "QString f() { return QStringLiteral(\"%1: %2\").arg(m.visits()).arg(n); }\n", true},
    {"a catalogue text as the format", "arg_format.cpp",
     "QString f() { return appMessages().visits().arg(n); }\n", true},
    {"two catalogue texts between a separator", "arg_separator.cpp",
     "QString f() { return QStringLiteral(\"%1 · %2\").arg(m.visits(), m.used()); }\n", false},
    {"a format of values only", "arg_values.cpp",
     "QString f() { return QStringLiteral(\"#%1: %2\").arg(id).arg(name); }\n", false},
    {"a log line", "arg_log.cpp",
     "void f() { log(QStringLiteral(\"[X] %1: %2\").arg(m.visits()).arg(n)); }\n", false},
    {"a list of catalogue texts joined with a comma", "join_comma.cpp",
     "QString f() { QStringList parts; parts << m.visits(); return parts.join(QStringLiteral(\", \")); }\n",
     true},
    {"lines joined with line breaks", "join_lines.cpp",
     "QString f() { QStringList lines; lines << m.used(); return lines.join(QLatin1Char('\\n')); }\n", false},
    {"a QML array of catalogue texts joined with words", "join.qml",
     "Item { property string t: [Messages.text(\"visits\"), n].join(\" and \") }\n", true},
    // English texts outside the catalogue.
    {"an English sentence in C++", "english.cpp",
     "QString f() { return QStringLiteral(\"The core is not available\"); }\n", true},
    {"an error detail in lower case", "detail.cpp",
     "QString f() { return QStringLiteral(\"cannot write %1\").arg(path); }\n", false},
    {"a thrown error", "thrown.cpp", "void f() { throw std::runtime_error(\"The file is gone\"); }\n", false},
    {"a fixed name said why", "excused.cpp",
     "// not a catalogue text: a font family\nconst QString font = QStringLiteral(\"Noto Color Emoji\");\n",
     false},
    {"an English label in QML", "label.qml", "Item { Text { text: \"Log level\" } }\n", true},
    {"a catalogue key, an icon and an abbreviation in QML", "names.qml",
     "Item { Text { text: \"visits\" } Text { text: \"chevron_right\" } Text { text: \"DNS\" } }\n", false},
};

// Singletons in page files: only a family's services name them.
const Snippet kSingletonSnippets[] = {
    {"a singleton in a page state", "x_page_state.cpp", "void f() { Preferences::instance().store(); }\n",
     true},
    {"the providers' current container in a page state", "x_model.cpp",
     "ProviderContainer *f() { return ProviderContainer::current(); }\n", true},
    {"a singleton in a header of the family", "x_state.h",
     "inline Clock &f() { return Clock :: instance(); }\n", true},
    {"the family's services read by a page state", "x_view_state.cpp",
     "void f() { PageServices<XServices>::current().log(n); XPageServices::current(); }\n", false},
    {"a singleton named in a comment", "x_comment.cpp", "// once Dialogs::instance() is up\nvoid f();\n",
     false},
    {"the application's set filled in by the services", "x_services.cpp",
     "void f() { GlobalState::instance(); ProviderContainer::current(); }\n", false},
    {"a clock fallback in the services' header", "x_services.h",
     "inline Clock &f(Clock *c) { return c ? *c : Clock::instance(); }\n", false},
};

// Runs the check over a tree of the snippets (under src/ui/pages/x/) and
// expects it to name exactly the refused ones.
template <std::size_t N> void expectRefusals(const Snippet (&snippets)[N]) {
    // A fresh directory for each call, removed when the function returns, so the files of one
    // table cannot show up in the run for another.
    QTemporaryDir tree;
    ASSERT_TRUE(tree.isValid());
    QDir root(tree.path());
    // The ASSERT macros leave the function with a plain return, which is why this helper has to
    // return void.
    ASSERT_TRUE(root.mkpath(QStringLiteral("src/l10n")) && root.mkpath(QStringLiteral("src/ui/pages/x")));
    QFile catalogue(root.filePath(QStringLiteral("src/l10n/messages.json")));
    ASSERT_TRUE(catalogue.open(QIODevice::WriteOnly));
    // Holds just the two keys the snippets use as catalogue texts, visits and used. A snippet that
    // names another text needs its key added here.
    catalogue.write("{\n  \"visits\": {},\n  \"used\": {}\n}\n");
    catalogue.close();
    for (const Snippet &s : snippets) {
        // The QFile goes out of scope at the end of each pass, which flushes and closes it, so the
        // contents are on disk before the check starts.
        QFile file(root.filePath(QStringLiteral("src/ui/pages/x/") + QString::fromLatin1(s.file)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << s.file;
        file.write(s.code);
    }

    QProcess check;
    // The script is taken from the source tree, but its argument src is relative and resolves
    // against this directory, so it is the small tree that gets checked.
    check.setWorkingDirectory(tree.path());
    check.start(
        QStringLiteral("perl"),
        {kerravo::test::sourceDir() + QStringLiteral("/scripts/check-sources"), QStringLiteral("src")});
    // Also false when perl cannot be started, so a machine without perl fails here instead of
    // reporting that no file was refused.
    ASSERT_TRUE(check.waitForFinished(60'000));
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    // The "/x/" before the name and the colon after it pin the whole file name, so a name that is
    // part of a longer one cannot answer for it. EXPECT keeps the loop going, and one run shows
    // each wrong verdict.
    for (const Snippet &s : snippets)
        EXPECT_EQ(out.contains(QStringLiteral("/x/") + QString::fromLatin1(s.file) + QLatin1Char(':')),
                  s.refused)
            << s.what << "\n"
            << out.toStdString();
}

} // namespace

TEST(SourceChecks, RefuseComposedAndEnglishTextsOnly) {
    expectRefusals(kSnippets);
}

// The x_services files may name singletons and the other x_ files may not. The header snippet
// writes "Clock :: instance()" with blanks, so spacing must not hide a call, while a mention in a
// comment must pass.
TEST(SourceChecks, PageFilesReachSingletonsOnlyThroughTheirServices) {
    expectRefusals(kSingletonSnippets);
}
