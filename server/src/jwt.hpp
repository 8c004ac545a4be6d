#pragma once

#include <filesystem>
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
};

// Checks Google ID tokens (RS256 JWTs) against a key set: signature, issuer, audience
// and expiry. The key set comes from a JWKS file so that deployments can refresh it
// out of band (Google rotates its keys) and tests can sign with their own key; a
// changed file is read again when a token names a key the server does not know.
class google_token_verifier {
public:
    google_token_verifier(const std::filesystem::path& jwks_file, std::string client_id,
                          std::vector<std::string> issuers);
    ~google_token_verifier();
    google_token_verifier(const google_token_verifier&) = delete;
    google_token_verifier& operator=(const google_token_verifier&) = delete;

    // The identity, or a readable reason for the refusal.
    std::variant<google_identity, std::string> verify(const std::string& id_token, epoch_ms now) const;

private:
    struct keys;
    std::shared_ptr<const keys> current_keys() const;
    static std::shared_ptr<const keys> load(const std::filesystem::path& file);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const keys> keys_;
    mutable std::filesystem::file_time_type loaded_mtime_{};
    std::string client_id_;
    std::vector<std::string> issuers_;
};

} // namespace rizazo
