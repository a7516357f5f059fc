#include "run_task.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace kerravo;

int main(int argc, char **argv) {
    // Tests never need a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // As the application does, so a test may show an embedded web view.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    test::taskTimeoutHandler() = [](int limitMs) {
        ADD_FAILURE() << "the task did not finish within " << limitMs << " ms";
    };
    return RUN_ALL_TESTS();
}
