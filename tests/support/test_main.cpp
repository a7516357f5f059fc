#include "run_task.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kerravo;

int main(int argc, char **argv) {
    // Tests never need a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A cache folder of this run's own: what a run keeps there (downloaded
    // pictures under their address, a loopback port among it) must not be
    // found by a later run that happens to get the same port, nor be left
    // in the user's cache.
    QTemporaryDir cache;
    if (cache.isValid())
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    // As the application does, so a test may show an embedded web view.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    test::taskTimeoutHandler() = [](int limitMs) {
        ADD_FAILURE() << "the task did not finish within " << limitMs << " ms";
    };
    return RUN_ALL_TESTS();
}
