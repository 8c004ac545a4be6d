#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <clocale>

// Widget tests run on a real application object with the program's theme.
int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    // Listing the tests happens without the test environment: windows go offscreen
    // unless a platform was chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    AppTheme::apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
