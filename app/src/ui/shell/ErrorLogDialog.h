#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

// The "Error log" dialog: where the error log file is, as selectable text. With
// `intro` the path follows that line; with `copyButton` a "Copy path" button puts the
// path on the clipboard and leaves the dialog open. Shown only while `screen` is.
QCoro::Task<> showErrorLogDialog(QPointer<QWidget> screen, QString intro, bool copyButton);
