#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// Tests that touch Qt's event loop or network need an application object.
int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
