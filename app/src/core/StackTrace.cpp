/*
 * Captures, stores and round-trips call stacks as text, one line per frame.
 */
#include "StackTrace.h"

#include <boost/stacktrace.hpp>

StackTrace StackTrace::current(int skipFrames) {
    StackTrace trace;
    // Skip boost's frame and ours.
    const boost::stacktrace::stacktrace st(static_cast<std::size_t>(skipFrames) + 1, 64);
    // Numbering restarts at #0 after the skipped frames, and at most 64 frames are kept.
    int index = 0;
    for (const boost::stacktrace::frame& frame : st) {
        QString name = QString::fromStdString(frame.name());
        if (name.isEmpty()) {
            name = QStringLiteral("<unknown>");
        }
        trace.frames.append(QStringLiteral("#%1 %2 (0x%3)")
                                .arg(index++)
                                .arg(name)
                                .arg(reinterpret_cast<quintptr>(frame.address()), 0, 16));
    }
    return trace;
}

StackTrace StackTrace::fromText(const QString& text) {
    StackTrace trace;
    // Empty lines are dropped, so the trailing break that toText writes leaves no empty frame; a
    // frame holding a line break would come back as two.
    trace.frames = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return trace;
}

QString StackTrace::toText() const {
    QString out;
    for (const QString& frame : frames) {
        out += frame;
        out += QLatin1Char('\n');
    }
    return out;
}
