#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One finished play waiting to reach Last.fm, with the time it started and the Last.fm
// account (user name) that was connected when it was made: it goes to that account only.
struct PendingScrobble {
    QString artist;
    QString track;
    std::optional<QString> album;
    qint64 timestamp = 0; // seconds since the Unix epoch
    std::optional<QString> account;

    bool operator==(const PendingScrobble&) const = default;
};

// The plays that could not be sent yet, oldest first, kept in a file so that a restart
// or a crash loses none. Every change is written at once through a temporary file that
// replaces the old one.
class ScrobbleQueue {
public:
    explicit ScrobbleQueue(QString path);

    // Reads the file. A file that cannot be read as a queue is moved aside under a name
    // that says so (never deleted) and a line says why in the log; the entries that could
    // be read are kept.
    void load();

    const std::vector<PendingScrobble>& entries() const { return m_entries; }
    size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    // The oldest `count` entries.
    std::vector<PendingScrobble> oldest(size_t count) const;
    // The oldest `count` entries of `account` (Last.fm user names ignore case).
    std::vector<PendingScrobble> oldest(size_t count, const std::optional<QString>& account) const;
    size_t countFor(const std::optional<QString>& account) const;
    static bool sameAccount(const std::optional<QString>& a, const std::optional<QString>& b);

    // These write the file; they throw when it cannot be written (the entries stay
    // in memory and the next change tries again).
    void append(PendingScrobble entry);
    void dropOldest(size_t count);
    // Drops the oldest `count` entries of `account`; the others keep their places.
    void dropOldest(size_t count, const std::optional<QString>& account);
    // Entries made before plays named their account become `account`'s.
    void adoptUnowned(const QString& account);
    // Drops the entries `unwanted` picks; how many went.
    size_t removeIf(const std::function<bool(const PendingScrobble&)>& unwanted);
    void clear();

    const QString& path() const { return m_path; }
    // Where the last unreadable file was moved, if one was.
    const std::optional<QString>& setAside() const { return m_setAside; }

    static QByteArray encode(const std::vector<PendingScrobble>& entries);
    struct Decoded {
        std::vector<PendingScrobble> entries;
        QString problem; // empty when the whole text was a valid queue
    };
    static Decoded decode(const QByteArray& text);

private:
    void write();
    void moveAside(const QString& reason);

    QString m_path;
    std::vector<PendingScrobble> m_entries;
    std::optional<QString> m_setAside;
};
