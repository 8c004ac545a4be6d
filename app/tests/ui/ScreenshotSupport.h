#pragma once

// Capturing what the X server shows of a window, and keeping it as a build artefact.

#include <QDir>
#include <QHash>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#ifndef RIZAZO_SCREENSHOT_DIR
#error "RIZAZO_SCREENSHOT_DIR names the folder the screenshots go to"
#endif

// What the X server shows of the window, not a widget's own rendering.
inline QImage capture(QWidget& window) {
    QTest::qWait(300); // let the compositor-less X server catch up with the last paint
    return window.screen()->grabWindow(window.winId()).toImage();
}

// Many colours and no colour covering nearly everything: something was drawn. A screen
// that is mostly background by design (a list of short rows) passes its own bound.
inline void expectDrawn(const QImage& image, const char* name, double maxDominant = 0.97) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 2) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            ++counts[line[x] | 0xFF000000u];
        }
    }
    int dominant = 0;
    int total = 0;
    for (int c : counts) {
        dominant = std::max(dominant, c);
        total += c;
    }
    EXPECT_GT(counts.size(), 40) << name;
    EXPECT_LT(static_cast<double>(dominant) / total, maxDominant) << name;
}

inline void save(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(RIZAZO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}
