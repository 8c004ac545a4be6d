#pragma once

#include "auth/OAuthSession.h"
#include "models/Track.h"
#include "sources/WalkControl.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <optional>
#include <vector>

// One row of a cloud folder listing: a folder or a media file.
struct CloudItem {
    QString id;       // what the folder screens and the walk ask the provider with
    QString remoteId; // what the library keeps (the same as `id` but for Dropbox's "id:...")
    QString name;
    bool isFolder = false;
    QString mime; // where the provider gives one
    std::optional<qint64> size;
};

// One page of a listing and the cursor of the next one (empty on the last page).
struct CloudPage {
    std::vector<CloudItem> items; // folders and media files only
    QString next;
};

// Where a provider's tokens are kept on this device: two secure keys and the expiry's
// preference; `account` is the preference of the account's label where it is kept.
struct CloudStorageKeys {
    QString access;
    QString refresh;
    QString expiry;
    QString account;
};

// A cloud storage provider as the rest of the program sees it: its connection on this
// device, listing a folder page by page, the walk of a linked folder (one walk with one
// set of rules for every provider), the existence check of a file and the address a
// track plays from. Drive, Dropbox and OneDrive implement it; a provider added later
// implements it and joins the table in CloudProviders.
class CloudSource : public QObject {
    Q_OBJECT
public:
    // At most this many new files per walk; the rest follow on the next one.
    static constexpr size_t kWalkLimit = 500;
    enum class Listing {
        browse, // one folder's children, as the folder screens show them
        walk,   // the pages of a linked folder's walk
    };

    explicit CloudSource(QObject* parent = nullptr) : QObject(parent) {}

    // --- who it is ---
    virtual QString sourceType() const = 0;
    virtual QString label() const = 0; // "Google Drive", "Dropbox", ...
    // What its calls fail with once the provider refused the stored grant.
    virtual QString reconnectText() const = 0;
    virtual CloudStorageKeys storageKeys() const = 0;

    // --- the connection on this device ---
    virtual OAuthSession& session() = 0;
    virtual const OAuthSession& session() const = 0;
    bool isSignedIn() const { return session().isSignedIn(); }
    bool canAuthorize() const { return session().canAuthorize(); }
    // The build has what its browser sign-in needs (a client id or app key).
    virtual bool isConfigured() const = 0;
    // The account it is connected as, where the provider told it.
    virtual std::optional<QString> accountName() const = 0;
    // Asks the provider for the account's label; a refusal leaves it as it was.
    virtual QCoro::Task<> loadAccount() = 0;
    // Tokens and the account label from this device's stores.
    virtual void restore(std::optional<QString> accessToken, std::optional<QString> refreshToken,
                         std::optional<QDateTime> expiresAt, std::optional<QString> account) = 0;
    // Once the stored tokens are back: what the connection wants before it is used, in
    // the background (the account's label by default).
    virtual QCoro::Task<> resume();
    // Renews the access token with the refresh token; false when there is none or it failed.
    QCoro::Task<bool> refreshAccessTokenIfPossible();
    // Forgets the tokens and the account, and asks the provider to revoke the grant
    // without waiting for the answer.
    virtual void signOut() = 0;
    virtual void cancelSignIn() = 0;
    // An address of the program's scheme handed over by a second process: true when a
    // sign-in of this provider that waits for it took it.
    virtual bool offerRedirect(const QUrl&) { return false; }

    // --- listing ---
    // Every folder and media file in one folder, all pages.
    QCoro::Task<std::vector<CloudItem>> listFolder(QString folderId);
    // At most kWalkLimit new media files under the folder, at any depth, as tracks. The
    // files whose remote ids are `known` (the library holds them) are passed over and do
    // not count; each folder is listed once; a repeated page cursor ends the walk with a
    // clear error; the walk ends at the limit, mid-page if need be, and at a stop
    // request between pages. Every media file met is counted on the control.
    QCoro::Task<std::vector<Track>> walk(QString folderId, WalkControlPtr control = {},
                                         QSet<QString> known = {});
    // What a walk's new tracks need before they are saved (Dropbox: download links);
    // a stopped control asks for no more.
    virtual QCoro::Task<std::vector<Track>> prepareIndexed(std::vector<Track> tracks, WalkControlPtr control);
    // False when the provider has no such file any more; throws when it could not tell.
    virtual QCoro::Task<bool> fileExists(QString id) = 0;
    // The id a check of `track` asks about; empty when there is none.
    virtual QString checkIdOf(const Track& track) const;

    // --- playback ---
    // The address `track` streams from as far as it is known without asking the
    // provider (Drive: the media address of its file id); the track as it is otherwise.
    virtual Track streamable(const Track& track) const { return track; }
    // The address `track` streams from now: a link that serves now where links run out.
    virtual QCoro::Task<QString> playableAddress(Track track) = 0;
    // A newly handed-out address (a download right after a refused link).
    virtual QCoro::Task<QString> freshAddress(Track track) { return playableAddress(std::move(track)); }
    // The address of `track` as stored is only good for a while (temporary links).
    virtual bool linksRunOut() const { return false; }
    // The one origin this source's own token may be sent to with a stream; none when
    // its addresses carry their own authorization.
    virtual std::optional<QUrl> credentialOrigin() const { return std::nullopt; }
    // An access token valid for at least `minValidity`, renewed first when needed;
    // after a refused stream (`refused`) one renewal serves the streams that follow.
    QCoro::Task<QString> tokenForStream(bool refused);

signals:
    // New tokens arrived (sign-in or renewal): the owner stores them.
    void tokensChanged();
    // The provider refused the refresh token: the connection has ended.
    void revoked(QString reason);

protected:
    // One page of `folderId`'s children (`cursor` empty for the first one): folders and
    // media files only.
    virtual QCoro::Task<CloudPage> listPage(QString folderId, QString cursor, Listing listing) = 0;
    // The library's track for a media file a walk met; none for a file it skips.
    virtual std::optional<Track> trackOf(const CloudItem& item) const = 0;
    // What the provider calls its page cursor, for the error on a repeated one.
    virtual QString cursorName() const = 0;
    // Throws "Connect <provider> first" without a token to call with.
    void requireToken() const;
};
