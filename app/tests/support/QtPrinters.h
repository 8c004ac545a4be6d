/*
 * GoogleTest printers for QString, QStringList and QSet<QString>, so a failed assertion prints the
 * text as UTF-8 rather than raw bytes.
 */
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable failure messages for Qt's text types in GoogleTest assertions.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

inline void PrintTo(const QSet<QString>& set, std::ostream* os) {
    // A set has no fixed iteration order, so it is sorted first; both {b, a} and {a, b} then print
    // as {a, b}.
    QStringList sorted(set.begin(), set.end());
    sorted.sort();
    *os << '{' << sorted.join(QStringLiteral(", ")).toStdString() << '}';
}
