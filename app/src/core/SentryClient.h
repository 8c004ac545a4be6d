#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
struct StackTrace;

// A Sentry project key, "scheme://publicKey@host[:port]/[path/]projectId".
struct SentryDsn {
    QString publicKey;
    QString projectId;
    QUrl envelopeUrl; // scheme://host:port/[path/]api/<projectId>/envelope/
    QString text;

    static std::optional<SentryDsn> parse(const QString& dsn);
};

// Sends error events to Sentry over its envelope HTTP protocol.
// Lives on the thread that created it; capture() may be called from any thread.
class SentryClient : public QObject {
    Q_OBJECT
public:
    struct User {
        QString id;
        QString username;
        QString email;
    };

    SentryClient(SentryDsn dsn, QString release, QString environment, QObject* parent = nullptr);
    ~SentryClient() override;

    void setUser(const User& user);
    void clearUser();

    // Queues one event with the error's type, text, stack and tags.
    void capture(const QString& errorType, const QString& errorText, const StackTrace& stack,
                 const QString& contextTag);

    // Builds the envelope body for one event (exposed for inspection in tests).
    QByteArray buildEnvelope(const QString& eventId, const QString& errorType, const QString& errorText,
                             const StackTrace& stack, const QString& contextTag) const;

    int pendingCount() const { return m_pending; }
    const SentryDsn& dsn() const { return m_dsn; }

signals:
    void idle();

private:
    void send(const QByteArray& envelope);

    SentryDsn m_dsn;
    QString m_release;
    QString m_environment;
    std::optional<User> m_user;
    QNetworkAccessManager* m_network;
    int m_pending = 0;
};
