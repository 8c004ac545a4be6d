#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "timeutil.hpp"

namespace rizazo {

struct google_identity {
    std::string subject;
    std::string email;
    bool email_verified = false;
    std::string name;
    std::string nonce; // empty when the token carries none
};

// Where the key set comes from: a JWKS file that deployments refresh out of band, or
// else an https address (Google's published one by default).
struct jwks_source {
    std::optional<std::filesystem::path> file;
    std::string url;
    // The shortest time between two fetches of the address: a token naming an unknown
    // key must not make the server hammer the key host.
    std::chrono::seconds refresh_interval{60};
};

// Checks Google ID tokens (RS256 JWTs) against a key set: signature, issuer, audience
// and expiry. Google rotates its keys: when a token names a key the server does not
// know, a changed file is read again, or the address fetched again (at most once per
// refresh interval). The fetch holds only the lock that keeps fetches one at a time:
// tokens signed with a known key are checked meanwhile with the keys at hand.
class google_token_verifier {
public:
    google_token_verifier(jwks_source source, std::string client_id, std::vector<std::string> issuers);
    ~google_token_verifier();
    google_token_verifier(const google_token_verifier&) = delete;
    google_token_verifier& operator=(const google_token_verifier&) = delete;

    // The identity, or a readable reason for the refusal.
    std::variant<google_identity, std::string> verify(const std::string& id_token, epoch_ms now) const;

private:
    struct keys;
    std::shared_ptr<const keys> current_keys() const;
    static std::shared_ptr<const keys> load(const std::filesystem::path& file);
    static std::shared_ptr<const keys> parse(const std::string& text, const std::string& origin);
    // A newer key set when one is to be had; waits for a fetch already under way.
    void reload() const;

    jwks_source source_;
    mutable std::mutex reload_mutex_; // one reload at a time, held while it reads or fetches
    mutable std::optional<std::chrono::steady_clock::time_point> fetched_at_;
    mutable std::mutex mutex_; // keys_ and loaded_mtime_, held only to read or swap them
    mutable std::shared_ptr<const keys> keys_;
    mutable std::filesystem::file_time_type loaded_mtime_{};
    std::string client_id_;
    std::vector<std::string> issuers_;
};

} // namespace rizazo
