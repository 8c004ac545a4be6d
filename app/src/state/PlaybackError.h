#pragma once

#include <QString>

#include <stdexcept>

// A failure of a play request whose text is shown unchanged.
class PlaybackError : public std::runtime_error {
public:
    explicit PlaybackError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
