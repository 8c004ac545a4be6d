/*
 * Draws the program's vector icons. Every kind is described on a 24-by-24 unit grid, and paint()
 * maps that grid onto any box before drawing, so one description serves every size and pixel
 * density. Small path builders in the anonymous namespace (rounded rectangles, heart, note, gear,
 * triangles, arrow heads) are shared by several kinds. Filled and outlined variants of a kind
 * mostly share one path, drawn either filled or stroked. A group of settings and volume kinds is
 * handed to paintSettingsIcon with the grid already set up, and icon() renders paint() into
 * pixmaps at two scales and two states to build a QIcon.
 */
#include "Icons.h"

#include "IconPainters.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace {

// Uses equal x and y radii in grid units; because the grid scales x and y separately, a non-square
// box stretches the corners.
QPainterPath roundRect(qreal x, qreal y, qreal w, qreal h, qreal r) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

// Starts and ends at the bottom point (12, 20.5), and each curve on the left mirrors one on the
// right about x = 12, so the two lobes meet at the notch (12, 6.2).
QPainterPath heartPath() {
    QPainterPath p;
    p.moveTo(12, 20.5);
    p.cubicTo(5, 15, 2.5, 12, 2.5, 8.5);
    p.cubicTo(2.5, 5.5, 4.8, 3.5, 7.4, 3.5);
    p.cubicTo(9.2, 3.5, 11, 4.6, 12, 6.2);
    p.cubicTo(13, 4.6, 14.8, 3.5, 16.6, 3.5);
    p.cubicTo(19.2, 3.5, 21.5, 5.5, 21.5, 8.5);
    p.cubicTo(21.5, 12, 19, 15, 12, 20.5);
    p.closeSubpath();
    return p;
}

// (x, y) is the top of the stem, and every offset is multiplied by scale. The head's centre sits
// 12·scale below that point, so notePath(16, 8, 0.85) puts the head at (16, 18.2). The flag is
// joined to the head and stem with united().
QPainterPath notePath(qreal x, qreal y, qreal scale) {
    QPainterPath p;
    p.addEllipse(QPointF(x, y + 12 * scale), 3.2 * scale, 2.6 * scale);
    p.addRect(QRectF(x + 2.2 * scale, y, 1.6 * scale, 12 * scale));
    QPainterPath flag;
    flag.moveTo(x + 2.2 * scale, y);
    flag.lineTo(x + 8 * scale, y + 2 * scale);
    flag.lineTo(x + 8 * scale, y + 4.6 * scale);
    flag.lineTo(x + 3.8 * scale, y + 3.2 * scale);
    flag.closeSubpath();
    return p.united(flag);
}

// A closed path through three points, used both for play-style shapes and for arrow heads.
QPainterPath triangle(QPointF a, QPointF b, QPointF c) {
    QPainterPath p;
    p.moveTo(a);
    p.lineTo(b);
    p.lineTo(c);
    p.closeSubpath();
    return p;
}

QPainterPath gearPath() {
    QPainterPath p;
    const int teeth = 8;
    for (int i = 0; i < teeth; ++i) {
        const qreal angle = 2 * std::numbers::pi * i / teeth;
        QPainterPath tooth = roundRect(-2, -10.5, 4, 5, 1);
        QTransform t;
        t.translate(12, 12);
        t.rotateRadians(angle);
        p = p.united(t.map(tooth));
    }
    QPainterPath ring;
    ring.addEllipse(QPointF(12, 12), 7.2, 7.2);
    return p.united(ring);
}

// angle is the direction the arrow points, in radians with y growing downwards. The two base
// corners lie at angle ± 2.5 rad from the tip, which puts them behind it: with angle 0 and size 4
// they fall near (tip.x − 3.2, tip.y ± 2.4), an arrow pointing right. The triangle is appended to
// p, so several heads can collect in one path and be filled once.
void arrowHead(QPainterPath& p, QPointF tip, qreal angle, qreal size) {
    const QPointF a = tip + QPointF(std::cos(angle + 2.5) * size, std::sin(angle + 2.5) * size);
    const QPointF b = tip + QPointF(std::cos(angle - 2.5) * size, std::sin(angle - 2.5) * size);
    p.addPath(triangle(tip, a, b));
}

} // namespace

namespace Icons {

void paint(QPainter& painter, const QRectF& box, IconKind kind, const QColor& color) {
    // The transform, pen, brush, font and composition mode are all changed below and restored once
    // at the end, so the caller's painter comes back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    // From here on every coordinate is in grid units: a 48-by-48 box scales by 2, so a 2-unit
    // stroke becomes 4 pixels wide.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    // One pen is shared by the lambdas, and each call sets its width; round caps and joins keep
    // line ends and corners soft at every size.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // fill draws with no pen, so a filled shape covers exactly the path's area and no more.
    auto fill = [&](const QPainterPath& path) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
    };
    auto stroke = [&](const QPainterPath& path, qreal width = 2.0) {
        pen.setWidthF(width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    };
    // line sets only the pen; the brush left by an earlier fill does not matter, because drawLine
    // does not use it.
    auto line = [&](qreal x1, qreal y1, qreal x2, qreal y2, qreal width = 2.0) {
        pen.setWidthF(width);
        painter.setPen(pen);
        painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    };
    switch (kind) {
    case IconKind::home:
    case IconKind::homeOutlined: {
        QPainterPath p;
        p.moveTo(3, 11);
        p.lineTo(12, 3.5);
        p.lineTo(21, 11);
        p.lineTo(19, 11);
        p.lineTo(19, 20);
        p.lineTo(14.5, 20);
        p.lineTo(14.5, 14);
        p.lineTo(9.5, 14);
        p.lineTo(9.5, 20);
        p.lineTo(5, 20);
        p.lineTo(5, 11);
        p.closeSubpath();
        // Filled and outlined variants share one path, and the outline uses a thinner 1.8-unit
        // stroke.
        kind == IconKind::home ? fill(p) : stroke(p, 1.8);
        break;
    }
    case IconKind::library:
    case IconKind::libraryOutlined: {
        QPainterPath back = roundRect(7, 3, 14, 14, 2);
        kind == IconKind::library ? fill(back) : stroke(back, 1.8);
        QPainterPath under;
        under.moveTo(3, 7);
        under.lineTo(3, 21);
        under.lineTo(17, 21);
        stroke(under, 1.8);
        // On the filled book the note is drawn in translucent black, so it shows as a darker mark
        // on the solid back; on the outlined book it is drawn solid in the icon colour.
        const QColor inner = kind == IconKind::library ? QColor(0, 0, 0, 160) : color;
        painter.setPen(Qt::NoPen);
        painter.setBrush(inner);
        painter.drawPath(notePath(11.5, 5.5, 0.62));
        break;
    }
    case IconKind::folder:
    case IconKind::folderOutlined: {
        QPainterPath p;
        p.moveTo(2.5, 6);
        p.lineTo(2.5, 19);
        p.lineTo(21.5, 19);
        p.lineTo(21.5, 8);
        p.lineTo(11.5, 8);
        p.lineTo(9.5, 5);
        p.lineTo(3.5, 5);
        p.closeSubpath();
        kind == IconKind::folder ? fill(p) : stroke(p, 1.8);
        break;
    }
    case IconKind::queueMusic:
    case IconKind::queueMusicOutlined:
    // The plain queue kind draws the same as the filled queueMusic icon.
    case IconKind::queue: {
        line(3, 6, 15, 6);
        line(3, 11, 15, 11);
        line(3, 16, 10, 16);
        QPainterPath n = notePath(16, 8, 0.85);
        if (kind == IconKind::queueMusicOutlined) {
            stroke(n, 1.2);
        } else {
            fill(n);
        }
        break;
    }
    case IconKind::settings:
    case IconKind::settingsOutlined: {
        QPainterPath g = gearPath();
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 12), 3, 3);
        // The filled gear has the hole subtracted from its solid shape; the outlined gear strokes
        // the gear and the hole as two separate outlines.
        if (kind == IconKind::settings) {
            fill(g.subtracted(hole));
        } else {
            stroke(g, 1.5);
            stroke(hole, 1.5);
        }
        break;
    }
    case IconKind::sync:
    case IconKind::refresh: {
        QPainterPath a;
        // Both arcs lie on the same 16-unit circle and each sweeps 150° clockwise, since Qt takes
        // negative sweeps as clockwise: one from 200° to 50°, the other from 20° to −130°. This
        // leaves two gaps on the circle. currentPosition() is the end of each arc, where its head
        // is placed, pointing right or left.
        a.arcMoveTo(QRectF(4, 4, 16, 16), 200);
        a.arcTo(QRectF(4, 4, 16, 16), 200, -150);
        QPainterPath b;
        b.arcMoveTo(QRectF(4, 4, 16, 16), 20);
        b.arcTo(QRectF(4, 4, 16, 16), 20, -150);
        stroke(a);
        stroke(b);
        QPainterPath heads;
        arrowHead(heads, a.currentPosition(), 0.0, 4);
        arrowHead(heads, b.currentPosition(), std::numbers::pi, 4);
        fill(heads);
        break;
    }
    case IconKind::moreHoriz: {
        QPainterPath p;
        for (qreal x : {5.0, 12.0, 19.0}) {
            p.addEllipse(QPointF(x, 12), 2, 2);
        }
        fill(p);
        break;
    }
    case IconKind::heart:
        fill(heartPath());
        break;
    case IconKind::heartOutline:
        stroke(heartPath(), 1.8);
        break;
    case IconKind::album: {
        QPainterPath p;
        p.addEllipse(QPointF(12, 12), 9.5, 9.5);
        QPainterPath hole;
        hole.addEllipse(QPointF(12, 12), 2.5, 2.5);
        // The hole is subtracted, so the centre shows whatever lies under the icon.
        fill(p.subtracted(hole));
        break;
    }
    case IconKind::person: {
        QPainterPath p;
        p.addEllipse(QPointF(12, 8), 4, 4);
        p.addRoundedRect(QRectF(4, 14, 16, 7), 3.5, 3.5);
        fill(p);
        break;
    }
    case IconKind::checklist: {
        QPainterPath c;
        c.moveTo(3, 7);
        c.lineTo(5, 9);
        c.lineTo(8.5, 5);
        c.moveTo(3, 16);
        c.lineTo(5, 18);
        c.lineTo(8.5, 14);
        stroke(c);
        line(11, 7, 21, 7);
        line(11, 16, 21, 16);
        break;
    }
    case IconKind::plus:
        line(12, 4, 12, 20);
        line(4, 12, 20, 12);
        break;
    case IconKind::close:
        line(5.5, 5.5, 18.5, 18.5);
        line(18.5, 5.5, 5.5, 18.5);
        break;
    case IconKind::selectAll: {
        QPainterPath box = roundRect(3, 3, 18, 18, 2);
        stroke(box, 1.6);
        QPainterPath inner = roundRect(7.5, 7.5, 9, 9, 1);
        fill(inner);
        break;
    }
    case IconKind::playlistAdd:
        line(3, 6, 14, 6);
        line(3, 11, 14, 11);
        line(3, 16, 10, 16);
        line(18, 10, 18, 20);
        line(13, 15, 23, 15);
        break;
    case IconKind::download: {
        line(12, 3, 12, 15);
        QPainterPath h;
        arrowHead(h, QPointF(12, 16), std::numbers::pi / 2, 6);
        fill(h);
        line(4, 20, 20, 20);
        break;
    }
    case IconKind::trash: {
        QPainterPath body;
        body.moveTo(6, 7);
        body.lineTo(7, 21);
        body.lineTo(17, 21);
        body.lineTo(18, 7);
        body.closeSubpath();
        fill(body);
        line(4, 5, 20, 5);
        line(9.5, 3, 14.5, 3);
        break;
    }
    case IconKind::play:
        fill(triangle(QPointF(7, 4), QPointF(20, 12), QPointF(7, 20)));
        break;
    case IconKind::pause: {
        QPainterPath p;
        p.addRect(QRectF(6, 4.5, 4, 15));
        p.addRect(QRectF(14, 4.5, 4, 15));
        fill(p);
        break;
    }
    case IconKind::skipNext: {
        QPainterPath p = triangle(QPointF(5, 5), QPointF(15, 12), QPointF(5, 19));
        p.addRect(QRectF(16, 5, 3, 14));
        fill(p);
        break;
    }
    case IconKind::skipPrevious: {
        QPainterPath p = triangle(QPointF(19, 5), QPointF(9, 12), QPointF(19, 19));
        p.addRect(QRectF(5, 5, 3, 14));
        fill(p);
        break;
    }
    case IconKind::shuffle: {
        QPainterPath p;
        p.moveTo(3, 7);
        p.cubicTo(10, 7, 12, 17, 19, 17);
        p.moveTo(3, 17);
        p.cubicTo(10, 17, 12, 7, 19, 7);
        stroke(p);
        QPainterPath h;
        arrowHead(h, QPointF(21, 7), 0, 4);
        arrowHead(h, QPointF(21, 17), 0, 4);
        fill(h);
        break;
    }
    case IconKind::repeat:
    case IconKind::repeatOne: {
        QPainterPath p;
        p.moveTo(5, 12);
        p.lineTo(5, 7);
        p.lineTo(18, 7);
        p.moveTo(19, 12);
        p.lineTo(19, 17);
        p.lineTo(6, 17);
        stroke(p);
        QPainterPath h;
        arrowHead(h, QPointF(21, 7), 0, 4);
        arrowHead(h, QPointF(3, 17), std::numbers::pi, 4);
        fill(h);
        // The "1" is text in an 8-unit font on the grid, so it scales with the icon just as the
        // strokes do.
        if (kind == IconKind::repeatOne) {
            painter.setPen(color);
            QFont f = painter.font();
            f.setPixelSize(8);
            f.setBold(true);
            painter.setFont(f);
            painter.drawText(QRectF(8, 8, 8, 8), Qt::AlignCenter, QStringLiteral("1"));
        }
        break;
    }
    case IconKind::fullscreen:
    case IconKind::fullscreenExit: {
        QPainterPath p;
        const bool in = kind == IconKind::fullscreen;
        // four corners, pointing outwards (enter) or inwards (exit)
        for (int cx : {0, 1}) {
            for (int cy : {0, 1}) {
                // (x, y) is a frame corner at 4 or 20, and dx, dy point from it towards the
                // centre. Entering draws an L bent at the corner; for the top-left that is (4, 9)
                // → (4, 4) → (9, 4). Exiting moves the bend 5 units inwards: (9, 4) → (9, 9) → (4,
                // 9).
                const qreal x = cx ? 20 : 4, y = cy ? 20 : 4;
                const qreal dx = cx ? -1 : 1, dy = cy ? -1 : 1;
                if (in) {
                    p.moveTo(x, y + dy * 5);
                    p.lineTo(x, y);
                    p.lineTo(x + dx * 5, y);
                } else {
                    p.moveTo(x + dx * 5, y);
                    p.lineTo(x + dx * 5, y + dy * 5);
                    p.lineTo(x, y + dy * 5);
                }
            }
        }
        stroke(p);
        break;
    }
    case IconKind::subtitles: {
        QPainterPath box = roundRect(2.5, 4.5, 19, 15, 2.5);
        stroke(box, 1.8);
        line(6, 13, 11, 13);
        line(13, 13, 18, 13);
        line(6, 16, 14, 16);
        break;
    }
    case IconKind::replay10:
    case IconKind::forward10: {
        const bool fwd = kind == IconKind::forward10;
        QPainterPath arc;
        // The arc sweeps 280°, clockwise from 240° for forward and anticlockwise from −60° for
        // replay, so the two icons mirror each other about x = 12. The head sits on the circle's
        // top edge, at (14, 4) pointing right or at (10, 4) pointing left.
        arc.arcMoveTo(QRectF(3, 4, 18, 18), fwd ? 240 : -60);
        arc.arcTo(QRectF(3, 4, 18, 18), fwd ? 240 : -60, fwd ? -280 : 280);
        stroke(arc, 1.8);
        QPainterPath h;
        arrowHead(h, QPointF(fwd ? 14 : 10, 4), fwd ? 0 : std::numbers::pi, 3.5);
        fill(h);
        painter.setPen(color);
        QFont f = painter.font();
        f.setPixelSize(7);
        f.setBold(true);
        painter.setFont(f);
        // Text 7 units high keeps the two digits inside the circle.
        painter.drawText(QRectF(3, 8, 18, 12), Qt::AlignCenter, QStringLiteral("10"));
        break;
    }
    case IconKind::musicNote:
        fill(notePath(9, 4, 1.0));
        break;
    case IconKind::film: {
        QPainterPath box = roundRect(3, 4, 18, 16, 2);
        stroke(box, 1.8);
        line(7, 4, 7, 20, 1.6);
        line(17, 4, 17, 20, 1.6);
        line(3, 12, 21, 12, 1.6);
        break;
    }
    case IconKind::equalizer: {
        QPainterPath p;
        p.addRoundedRect(QRectF(4, 10, 3.5, 10), 1.2, 1.2);
        p.addRoundedRect(QRectF(10.25, 4, 3.5, 16), 1.2, 1.2);
        p.addRoundedRect(QRectF(16.5, 13, 3.5, 7), 1.2, 1.2);
        fill(p);
        break;
    }
    case IconKind::chevronRight: {
        QPainterPath p;
        p.moveTo(9, 5);
        p.lineTo(16, 12);
        p.lineTo(9, 19);
        stroke(p);
        break;
    }
    case IconKind::search: {
        QPainterPath p;
        p.addEllipse(QPointF(10, 10), 6, 6);
        stroke(p);
        line(14.5, 14.5, 20.5, 20.5, 2.4);
        break;
    }
    case IconKind::copy: {
        stroke(roundRect(8, 8, 12, 13, 2), 1.8);
        QPainterPath back;
        back.moveTo(5, 16);
        back.lineTo(4, 16);
        back.lineTo(4, 3);
        back.lineTo(15, 3);
        back.lineTo(15, 5);
        stroke(back, 1.8);
        break;
    }
    case IconKind::google: {
        painter.setPen(color);
        QFont f = painter.font();
        f.setPixelSize(19);
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QStringLiteral("G"));
        break;
    }
    case IconKind::lyrics:
        stroke(roundRect(3, 3, 18, 18, 3), 1.6);
        line(7, 9, 17, 9);
        line(7, 13, 17, 13);
        line(7, 17, 13, 17);
        break;
    case IconKind::cast: {
        stroke(roundRect(3, 4, 18, 14, 2), 1.6);
        line(7, 21, 17, 21);
        break;
    }
    case IconKind::info: {
        QPainterPath c;
        c.addEllipse(QPointF(12, 12), 9, 9);
        stroke(c, 1.8);
        line(12, 11, 12, 17);
        QPainterPath dot;
        dot.addEllipse(QPointF(12, 7.5), 1.2, 1.2);
        fill(dot);
        break;
    }
    case IconKind::logout: {
        QPainterPath p;
        p.moveTo(13, 4);
        p.lineTo(4, 4);
        p.lineTo(4, 20);
        p.lineTo(13, 20);
        stroke(p, 1.8);
        line(9, 12, 20, 12);
        QPainterPath h;
        arrowHead(h, QPointF(21, 12), 0, 4);
        fill(h);
        break;
    }
    case IconKind::folderOpen: {
        QPainterPath back;
        back.moveTo(2.5, 19);
        back.lineTo(2.5, 5);
        back.lineTo(9.5, 5);
        back.lineTo(11.5, 7.5);
        back.lineTo(19, 7.5);
        back.lineTo(19, 10);
        stroke(back, 1.8);
        QPainterPath front;
        front.moveTo(2.5, 19);
        front.lineTo(6, 10);
        front.lineTo(22, 10);
        front.lineTo(18.5, 19);
        front.closeSubpath();
        fill(front);
        break;
    }
    case IconKind::phone: {
        stroke(roundRect(6.5, 2.5, 11, 19, 2.2), 1.8);
        line(10.5, 18.5, 13.5, 18.5, 1.8);
        break;
    }
    case IconKind::cloud:
    case IconKind::cloudOutline:
    case IconKind::cloudUpload: {
        QPainterPath c;
        c.addEllipse(QPointF(8, 14.5), 4.5, 4.5);
        c.addEllipse(QPointF(13, 10.5), 6, 6);
        c.addEllipse(QPointF(17.5, 14.5), 4.5, 4.5);
        c.addRect(QRectF(8, 12, 9.5, 7));
        c.setFillRule(Qt::WindingFill); // the overlapping parts make one shape, not holes
        // simplified() merges the overlapping circles and the rectangle into one outline, so the
        // outline variant strokes only the cloud's edge and not each circle inside it.
        c = c.simplified();
        if (kind == IconKind::cloudOutline) {
            stroke(c, 1.6);
            break;
        }
        fill(c);
        if (kind == IconKind::cloudUpload) {
            QColor hole = color;
            // In Clear composition every pixel the arrow covers becomes fully transparent whatever
            // the pen or brush colour, so the arrow is cut out of the filled cloud. The mode goes
            // back to SourceOver before anything else is drawn.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            line(12.5, 17.5, 12.5, 11.5, 1.8);
            QPainterPath h;
            arrowHead(h, QPointF(12.5, 10), -std::numbers::pi / 2, 3.5);
            painter.setPen(Qt::NoPen);
            painter.setBrush(hole);
            painter.drawPath(h);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        break;
    }
    case IconKind::archiveBox: {
        stroke(roundRect(3, 4, 18, 4.5, 1), 1.8);
        QPainterPath box;
        box.moveTo(4.5, 8.5);
        box.lineTo(4.5, 20);
        box.lineTo(19.5, 20);
        box.lineTo(19.5, 8.5);
        stroke(box, 1.8);
        line(10, 12.5, 14, 12.5, 1.8);
        break;
    }
    case IconKind::apple: {
        QPainterPath body;
        body.moveTo(12, 8);
        body.cubicTo(9, 6, 4, 7, 4.5, 13);
        body.cubicTo(5, 18, 8, 21.5, 10, 21);
        body.cubicTo(11, 20.7, 13, 20.7, 14, 21);
        body.cubicTo(16, 21.5, 19, 18, 19.5, 13);
        body.cubicTo(20, 7, 15, 6, 12, 8);
        body.closeSubpath();
        fill(body);
        QPainterPath leaf;
        leaf.moveTo(12.2, 6.5);
        leaf.cubicTo(12, 4, 14, 2.5, 16, 2.5);
        leaf.cubicTo(16, 5, 14.5, 6.5, 12.2, 6.5);
        fill(leaf);
        break;
    }
    case IconKind::arrowBack: {
        line(20, 12, 5.5, 12);
        QPainterPath p;
        p.moveTo(11, 5);
        p.lineTo(4, 12);
        p.lineTo(11, 19);
        stroke(p);
        break;
    }
    case IconKind::moreVert: {
        QPainterPath dots;
        for (const qreal y : {5.0, 12.0, 19.0}) {
            dots.addEllipse(QPointF(12, y), 2, 2);
        }
        fill(dots);
        break;
    }
    case IconKind::dashboard:
    case IconKind::openInNew:
    case IconKind::server:
    case IconKind::shield:
    case IconKind::merge:
    case IconKind::history:
    case IconKind::pictureInPicture:
    case IconKind::playCircle:
    case IconKind::family:
    case IconKind::cloudSync:
    case IconKind::volumeUp:
    case IconKind::volumeDown:
    case IconKind::volumeOff:
        // These kinds are drawn by paintSettingsIcon with the painter already translated and
        // scaled to the grid. The restore() below returns the painter to the state saved on entry.
        paintSettingsIcon(painter, kind, color);
        break;
    }
    painter.restore();
}

// Builds pixmaps at 1× and 2× with the matching device pixel ratio, so QIcon can pick the sharper
// one on high-density screens; size 24 gives 24- and 48-pixel images. The Disabled pixmaps are
// painted with the colour's alpha set to 0.38.
QIcon icon(IconKind kind, const QColor& color, int size) {
    QIcon out;
    for (const qreal scale : {1.0, 2.0}) {
        const int px = static_cast<int>(size * scale);
        QPixmap normal(px, px);
        // Fills the pixmap with transparency first, because a new QPixmap's contents are undefined
        // and paint() draws only the shape.
        normal.fill(Qt::transparent);
        {
            // The painter lives in its own block so that it finishes painting before the ratio is
            // set and the pixmap is copied into the icon.
            QPainter p(&normal);
            paint(p, QRectF(0, 0, px, px), kind, color);
        }
        // With the ratio set, a 48-pixel image reports a logical size of 24, the same as the 1×
        // pixmap.
        normal.setDevicePixelRatio(scale);
        out.addPixmap(normal, QIcon::Normal);
        QPixmap disabled(px, px);
        disabled.fill(Qt::transparent);
        {
            QPainter p(&disabled);
            QColor dim = color;
            dim.setAlphaF(0.38);
            paint(p, QRectF(0, 0, px, px), kind, dim);
        }
        disabled.setDevicePixelRatio(scale);
        out.addPixmap(disabled, QIcon::Disabled);
    }
    return out;
}

} // namespace Icons
