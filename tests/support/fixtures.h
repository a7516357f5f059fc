#pragma once

// The shared fixtures (sharedDir()/fixtures): reference documents, panel
// templates and colour figures that come from outside the project. A fixture
// that cannot be read fails the test with where it was looked for, instead of
// reading back as an empty document that later checks might take in stride.

#include "support/run_task.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kerravo::test {

// The folder the fixtures are read from.
inline QString fixturesDir() {
    return QDir(sharedDir()).filePath(QStringLiteral("fixtures"));
}

// How to point the tests at the fixtures, for the messages of a missing one.
inline QString fixturesHint() {
    return QStringLiteral("the shared fixtures are looked for in %1 (KERRAVO_SHARED_DIR, by default the "
                          "folder shared/ beside the checkout: put it there, or configure with "
                          "-DKERRAVO_SHARED_DIR=FOLDER)")
        .arg(fixturesDir());
}

// The contents of fixtures/`relative`; a file missing or unreadable (or empty)
// fails the current test.
inline QByteArray fixture(const QString &relative) {
    QFile file(QDir(fixturesDir()).filePath(relative));
    QByteArray contents;
    if (file.open(QIODevice::ReadOnly))
        contents = file.readAll();
    if (contents.isEmpty())
        ADD_FAILURE() << "fixture " << relative.toStdString()
                      << " is missing or empty: " << fixturesHint().toStdString();
    return contents;
}

} // namespace kerravo::test
