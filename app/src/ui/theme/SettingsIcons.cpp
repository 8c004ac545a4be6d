/*
 * Draws the settings-screen, picture-in-picture, family, cloud-sync and volume icons as Qt vector
 * paths on a 24-unit square. paintSettingsIcon picks the shape by IconKind, and each branch builds
 * paths and hands them to the small Pen helper, which pairs the painter with one colour and
 * chooses between a fill and a round-capped stroke. The helpers change the painter's pen and brush
 * without restoring them, so a caller that needs its own painter state has to save it around the
 * call. Kinds not handled here draw nothing.
 */
#include "IconPainters.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace {

// Every shape of one icon shares this colour; fill clears the pen and stroke clears the brush, so
// each call sets only what it needs and an earlier call cannot leak into it.
struct Pen {
    QPainter& painter;
    QColor color;

    void fill(const QPainterPath& path) const {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
    }
    // Outlines are 1.8 units wide unless a width is passed.
    void stroke(const QPainterPath& path, qreal width = 1.8) const {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    void line(qreal x1, qreal y1, qreal x2, qreal y2, qreal width = 1.8) const {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    // An arrow head whose tip is at `tip`, pointing along `angle` (radians).
    void head(QPointF tip, qreal angle, qreal size = 3.5) const {
        // The two back corners sit 2.5 radians either side of the pointing direction; for the
        // merge arrow (tip 12,2.5, angle -pi/2, size 4) they land near (14.4, 5.7) and (9.6, 5.7),
        // a triangle pointing up.
        QPainterPath p;
        p.moveTo(tip);
        p.lineTo(tip + QPointF(std::cos(angle + 2.5) * size, std::sin(angle + 2.5) * size));
        p.lineTo(tip + QPointF(std::cos(angle - 2.5) * size, std::sin(angle - 2.5) * size));
        p.closeSubpath();
        fill(p);
    }
};

// A rounded-rectangle path with the same corner radius on both axes.
QPainterPath box(qreal x, qreal y, qreal w, qreal h, qreal r) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), r, r);
    return p;
}

} // namespace

void paintSettingsIcon(QPainter& painter, IconKind kind, const QColor& color) {
    const Pen pen{painter, color};
    constexpr qreal pi = std::numbers::pi;
    // Coordinates below are on the 24-unit square; kinds not listed fall to the default branch and
    // draw nothing.
    switch (kind) {
    case IconKind::dashboard:
        pen.fill(box(3, 3, 8, 10, 1.5));
        pen.fill(box(13, 3, 8, 6, 1.5));
        pen.fill(box(3, 15, 8, 6, 1.5));
        pen.fill(box(13, 11, 8, 10, 1.5));
        break;
    case IconKind::openInNew: {
        QPainterPath frame;
        frame.moveTo(11, 4);
        frame.lineTo(4, 4);
        frame.lineTo(4, 20);
        frame.lineTo(20, 20);
        frame.lineTo(20, 13);
        pen.stroke(frame);
        pen.line(11, 13, 19, 5);
        pen.line(14, 4, 20, 4);
        pen.line(20, 4, 20, 10);
        break;
    }
    case IconKind::server:
        // Two stacked units, each a rounded outline 7 units tall with a filled dot centred 3.5
        // units below its top edge.
        for (const qreal y : {3.5, 13.5}) {
            pen.stroke(box(3, y, 18, 7, 1.5));
            QPainterPath light;
            light.addEllipse(QPointF(7, y + 3.5), 1.3, 1.3);
            pen.fill(light);
        }
        break;
    case IconKind::shield: {
        QPainterPath p;
        p.moveTo(12, 2.5);
        p.lineTo(20, 5.5);
        p.lineTo(20, 11);
        // The two cubics bring the sides down to the point at (12, 21.5), mirror images about x =
        // 12.
        p.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
        p.cubicTo(7.5, 19.5, 4, 16, 4, 11);
        p.lineTo(4, 5.5);
        p.closeSubpath();
        pen.stroke(p);
        QPainterPath tick;
        tick.moveTo(8.5, 12);
        tick.lineTo(11, 14.5);
        tick.lineTo(15.5, 9.5);
        pen.stroke(tick);
        break;
    }
    case IconKind::merge: {
        // Two lines that join and go on as one.
        QPainterPath p;
        p.moveTo(6, 20);
        p.cubicTo(6, 14, 12, 13, 12, 8);
        p.moveTo(18, 20);
        p.cubicTo(18, 14, 12, 13, 12, 8);
        // The stem stops at 4.5 so its round cap hides under the arrow head, whose base lies near
        // y 5.7.
        p.moveTo(12, 8);
        p.lineTo(12, 4.5);
        pen.stroke(p);
        pen.head(QPointF(12, 2.5), -pi / 2, 4);
        break;
    }
    case IconKind::history: {
        QPainterPath arc;
        // Qt measures arc angles counter-clockwise from three o'clock, so a sweep of -330 degrees
        // runs clockwise from 200 degrees and leaves a 30 degree gap.
        arc.arcMoveTo(QRectF(4, 3, 17, 17), 200);
        arc.arcTo(QRectF(4, 3, 17, 17), 200, -330);
        pen.stroke(arc);
        // Recomputes the arc's start point, negating the sine because screen y grows downward:
        // centre (12.5, 11.5) plus radius 8.5 at 200 degrees gives about (4.5, 14.4); the head
        // sits 1.5 below it, pointing down.
        const QPointF start = QRectF(4, 3, 17, 17).center() +
                              QPointF(std::cos(200 * pi / 180) * 8.5, -std::sin(200 * pi / 180) * 8.5);
        pen.head(start + QPointF(0, 1.5), pi / 2, 3.5);
        QPainterPath hands;
        hands.moveTo(12.5, 7.5);
        hands.lineTo(12.5, 11.5);
        hands.lineTo(15.5, 13.5);
        pen.stroke(hands);
        break;
    }
    case IconKind::pictureInPicture:
        pen.stroke(box(2.5, 4, 19, 16, 2));
        pen.fill(box(11.5, 11.5, 8, 6, 1));
        break;
    case IconKind::playCircle: {
        QPainterPath ring;
        ring.addEllipse(QPointF(12, 12), 9.5, 9.5);
        pen.stroke(ring);
        QPainterPath play;
        play.moveTo(10, 8);
        play.lineTo(16.5, 12);
        play.lineTo(10, 16);
        play.closeSubpath();
        pen.fill(play);
        break;
    }
    case IconKind::family: {
        QPainterPath heads;
        heads.addEllipse(QPointF(7, 6.5), 2.6, 2.6);
        heads.addEllipse(QPointF(17, 6.5), 2.6, 2.6);
        heads.addEllipse(QPointF(12, 12), 2, 2);
        pen.fill(heads);
        pen.fill(box(3.5, 10.5, 7, 10, 3));
        pen.fill(box(13.5, 10.5, 7, 10, 3));
        pen.fill(box(9.5, 15, 5, 6, 2));
        break;
    }
    case IconKind::cloudSync: {
        QPainterPath c;
        c.addEllipse(QPointF(7.5, 14.5), 4.5, 4.5);
        c.addEllipse(QPointF(12.5, 10), 6, 6);
        c.addEllipse(QPointF(17, 14.5), 4.5, 4.5);
        // The rectangle fills the gap under the three circles; winding fill plus simplified()
        // merge the overlapping shapes into one outline, so the stroke shows no inner seams.
        c.addRect(QRectF(7.5, 12, 9.5, 7));
        c.setFillRule(Qt::WindingFill);
        pen.stroke(c.simplified(), 1.6);
        QPainterPath arcs;
        arcs.arcMoveTo(QRectF(9, 10, 7, 7), 180);
        // Runs from 180 degrees clockwise over the top to 30 degrees; currentPosition() is then
        // the arc's end, where the arrow head goes.
        arcs.arcTo(QRectF(9, 10, 7, 7), 180, -150);
        pen.stroke(arcs, 1.4);
        pen.head(arcs.currentPosition(), pi * 0.6, 2.5);
        break;
    }
    case IconKind::volumeUp:
    case IconKind::volumeDown:
    case IconKind::volumeOff: {
        // The speaker, then its waves (one for a low level) or a cross for silence.
        QPainterPath speaker;
        speaker.moveTo(3, 9);
        speaker.lineTo(7, 9);
        speaker.lineTo(12, 4.5);
        speaker.lineTo(12, 19.5);
        speaker.lineTo(7, 15);
        speaker.lineTo(3, 15);
        speaker.closeSubpath();
        pen.fill(speaker);
        // This break leaves the whole switch, so silence draws no waves.
        if (kind == IconKind::volumeOff) {
            pen.line(15.5, 9, 21, 15);
            pen.line(21, 9, 15.5, 15);
            break;
        }
        QPainterPath waves;
        // Each wave is the right-hand 120 degrees of an ellipse, from 60 down to -60; volumeDown
        // keeps only the small one and volumeUp adds the larger outer one.
        waves.arcMoveTo(QRectF(9, 7.5, 8, 9), 60);
        waves.arcTo(QRectF(9, 7.5, 8, 9), 60, -120);
        if (kind == IconKind::volumeUp) {
            waves.arcMoveTo(QRectF(8, 3.5, 14, 17), 60);
            waves.arcTo(QRectF(8, 3.5, 14, 17), 60, -120);
        }
        pen.stroke(waves, 1.8);
        break;
    }
    default:
        break;
    }
}
