#pragma once

#include <QString>
#include <QStringList>

// A captured call stack: one line per frame, innermost first.
struct StackTrace {
    QStringList frames;

    // The stack of the caller, without the frames of this function itself.
    static StackTrace current(int skipFrames = 0);
    static StackTrace fromText(const QString& text);

    bool isEmpty() const { return frames.isEmpty(); }
    // One frame per line, each line ending in a line break.
    QString toText() const;
};
