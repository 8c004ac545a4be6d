#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Error hooks of the process: Qt's critical and fatal messages, and std::terminate,
// both reach ErrorReporter with their labels. Call once, after the application object exists.
void installErrorHooks();

// Starts a task that nobody awaits. An error escaping it is captured with the label
// instead of vanishing inside the coroutine frame.
void startDetached(QCoro::Task<> task, const QString& label);
