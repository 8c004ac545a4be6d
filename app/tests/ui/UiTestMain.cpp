#include "ui/theme/AppTheme.h"

#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <clocale>

// Widget tests run on a real application object with the program's theme.
int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    AppTheme::apply(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
