// Draws the program's desktop icon from the brand tile the window shows: a scalable
// SVG and the PNG sizes desktops look for, in a hicolor theme tree under the folder
// given on the command line.

#include "ui/shell/BrandMark.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

namespace {

constexpr const char* kName = "rizazo-dedod-oruzor";

// The tile's proportions in the window: side 42, corner 14, bars 24.
void paintIcon(QPainter& painter, qreal side) {
    BrandTile::paint(painter, QRectF(0, 0, side, side), side * 14 / 42, side * 24 / 42);
}

bool writePng(const QString& root, int side) {
    const QString dir = root + QStringLiteral("/hicolor/%1x%1/apps").arg(side);
    QDir().mkpath(dir);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintIcon(painter, side);
    painter.end();
    return image.save(dir + QLatin1Char('/') + QLatin1String(kName) + QStringLiteral(".png"));
}

bool writeSvg(const QString& root) {
    const QString dir = root + QStringLiteral("/hicolor/scalable/apps");
    QDir().mkpath(dir);
    QSvgGenerator svg;
    svg.setFileName(dir + QLatin1Char('/') + QLatin1String(kName) + QStringLiteral(".svg"));
    svg.setSize(QSize(256, 256));
    svg.setViewBox(QRect(0, 0, 256, 256));
    svg.setTitle(QStringLiteral("Rizazo Dedod Oruzor"));
    QPainter painter;
    if (!painter.begin(&svg)) {
        return false;
    }
    paintIcon(painter, 256);
    return painter.end();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = writeSvg(root);
    for (int side : {48, 128, 256}) {
        ok = writePng(root, side) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "could not write the icons under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
