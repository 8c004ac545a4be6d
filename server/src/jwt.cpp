/*
 * Verifies Google ID tokens signed with RS256 against a JSON Web Key Set, held as an immutable
 * keys snapshot behind a shared_ptr. load or parse builds a snapshot that maps each key id to an
 * OpenSSL public key made from the JWK modulus and exponent. verify splits the token, checks the
 * header and looks the key up in the snapshot from current_keys. When the id is unknown, it calls
 * reload to swap in a newer snapshot, then checks the signature and the claims. mutex_ guards only
 * reads and swaps of keys_ and loaded_mtime_, and reload_mutex_ keeps reloads one at a time, so a
 * verify holding an older snapshot keeps working on it.
 */
#include "jwt.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "crypto.hpp"
#include "http_fetch.hpp"

namespace rizazo {

namespace json = boost::json;

// Owns every EVP_PKEY in by_kid and frees them when the last shared_ptr to the set goes. Callers
// holding a snapshot therefore keep its keys alive while a reload replaces keys_.
struct google_token_verifier::keys {
    std::map<std::string, EVP_PKEY*> by_kid;
    ~keys() {
        for (auto& [kid, key] : by_kid)
            EVP_PKEY_free(key);
    }
};

namespace {

// Builds an RSA public key from big-endian modulus and exponent bytes through OpenSSL's parameter
// builder. It returns null when any step fails, and frees every intermediate object on all paths.
EVP_PKEY* rsa_from_components(const std::string& n, const std::string& e) {
    BIGNUM* bn_n =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
    BIGNUM* bn_e =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    EVP_PKEY* pkey = nullptr;
    if (bn_n != nullptr && bn_e != nullptr && bld != nullptr &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e)) {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx) > 0)
            EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
    }
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn_n);
    BN_free(bn_e);
    return pkey;
}

bool verify_rs256(EVP_PKEY* key, std::string_view signed_part, const std::string& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // True only when the signature verifies over the SHA-256 digest of signed_part. A null context
    // or any OpenSSL error gives false.
    bool ok =
        ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// Decodes one base64url segment and parses it. Undecodable text, invalid JSON and a non-object
// value all give nothing.
std::optional<json::object> decode_segment(std::string_view segment) {
    auto raw = crypto::base64url_decode(segment);
    if (!raw)
        return std::nullopt;
    boost::system::error_code ec;
    auto value = json::parse(*raw, ec);
    if (ec || !value.is_object())
        return std::nullopt;
    return value.as_object();
}

// Reads a numeric claim as seconds, truncating reals. An absent claim, or one of another type,
// gives nothing.
std::optional<std::int64_t> number_claim(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    if (v == nullptr)
        return std::nullopt;
    if (v->is_int64())
        return v->as_int64();
    if (v->is_uint64())
        return static_cast<std::int64_t>(v->as_uint64());
    if (v->is_double())
        return static_cast<std::int64_t>(v->as_double());
    return std::nullopt;
}

std::string string_claim(const json::object& o, std::string_view key) {
    auto* v = o.if_contains(key);
    // A missing or non-string claim reads as empty text.
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

} // namespace

std::shared_ptr<const google_token_verifier::keys>
google_token_verifier::load(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read JWKS file " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), "JWKS file " + file.string());
}

std::shared_ptr<const google_token_verifier::keys> google_token_verifier::parse(const std::string& text,
                                                                                const std::string& origin) {
    boost::system::error_code ec;
    auto doc = json::parse(text, ec);
    // The document must be an object with a "keys" array. Anything else is a start or reload error
    // naming origin.
    if (ec || !doc.is_object() || !doc.as_object().contains("keys") || !doc.at("keys").is_array())
        throw std::runtime_error(origin + " has no \"keys\" array");
    auto set = std::make_shared<keys>();
    for (const auto& k : doc.at("keys").as_array()) {
        if (!k.is_object())
            continue;
        const auto& o = k.as_object();
        // Skips non-RSA keys, and keys whose n or e is undecodable or empty, without failing the
        // whole set.
        if (string_claim(o, "kty") != "RSA")
            continue;
        auto n = crypto::base64url_decode(string_claim(o, "n"));
        auto e = crypto::base64url_decode(string_claim(o, "e"));
        if (!n || !e || n->empty() || e->empty())
            continue;
        if (EVP_PKEY* key = rsa_from_components(*n, *e)) {
            auto kid = string_claim(o, "kid");
            // On a duplicate kid the later key wins. The earlier key is freed first, since
            // overwriting the map entry would otherwise lose it.
            if (auto old = set->by_kid.find(kid); old != set->by_kid.end())
                EVP_PKEY_free(old->second);
            set->by_kid[kid] = key;
        }
    }
    // Refuses a set with no usable RSA key, so a successful load or parse never yields an empty
    // set.
    if (set->by_kid.empty())
        throw std::runtime_error(origin + " holds no RSA key");
    return set;
}

google_token_verifier::google_token_verifier(jwks_source source, std::string client_id,
                                             std::vector<std::string> issuers)
    : source_(std::move(source)), client_id_(std::move(client_id)), issuers_(std::move(issuers)) {
    if (source_.file) {
        // A deployment that names a file wants its keys: a bad file stops the start.
        keys_ = load(*source_.file);
        std::error_code ec;
        // Records the file's modification time. reload rereads the file only when the time differs
        // from this one.
        loaded_mtime_ = std::filesystem::last_write_time(*source_.file, ec);
        return;
    }
    // Starts with an empty set, so current_keys never returns null even if the first fetch fails.
    // Until a fetch succeeds, tokens are refused as signed with an unknown key.
    keys_ = std::make_shared<keys>();
    reload();
}

void google_token_verifier::reload() const {
    // Held for the whole reload. A second verify that misses a kid waits here, then finds either
    // the fresh set or a fetch time already updated.
    std::lock_guard one_at_a_time(reload_mutex_);
    if (source_.file) {
        std::error_code ec;
        auto mtime = std::filesystem::last_write_time(*source_.file, ec);
        {
            std::lock_guard lock(mutex_);
            // An unreadable timestamp or an unchanged file skips the read. loaded_mtime_ is read
            // under mutex_ because it shares that lock with keys_.
            if (ec || mtime == loaded_mtime_)
                return;
        }
        try {
            auto fresh = load(*source_.file);
            std::lock_guard lock(mutex_);
            keys_ = std::move(fresh);
            loaded_mtime_ = mtime;
        } catch (const std::exception&) {
            // A half-written file: keep the keys we have and try again next time.
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Throttles fetches. With the default 60 s interval, misses 10 s and 50 s after a fetch both
    // return without fetching.
    if (fetched_at_ && now - *fetched_at_ < source_.refresh_interval)
        return;
    // The time is recorded before the fetch, so a failed fetch also counts toward the interval and
    // is not retried on the next miss.
    fetched_at_ = now;
    try {
        // Any exception from the fetch or the parse leaves the old set in place.
        auto fresh = parse(http_get(source_.url, std::chrono::seconds(5), 1 << 20), source_.url);
        std::lock_guard lock(mutex_);
        keys_ = std::move(fresh);
    } catch (const std::exception& e) {
        // Sign-ins with Google fail until a later fetch succeeds; everything else goes on.
        std::fprintf(stderr, "Google signing keys unavailable: %s\n", e.what());
    }
}

std::shared_ptr<const google_token_verifier::keys> google_token_verifier::current_keys() const {
    std::lock_guard lock(mutex_);
    // Returns a copy of the shared_ptr, so the caller keeps the set alive after the lock is
    // released, even if reload swaps keys_.
    return keys_;
}

google_token_verifier::~google_token_verifier() = default;

std::variant<google_identity, std::string> google_token_verifier::verify(const std::string& token,
                                                                         epoch_ms now) const {
    auto first = token.find('.');
    auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
    // Requires exactly two dots: "a.b.c" passes, while "a.b" and "a.b.c.d" are refused.
    if (second == std::string::npos || token.find('.', second + 1) != std::string::npos)
        return std::string("ID token is not a JWT");
    auto header = decode_segment(std::string_view(token).substr(0, first));
    // The claims segment lies between the dots. For "hh.cc.ss", first is 2 and second is 5, giving
    // substr(3, 2) = "cc".
    auto claims = decode_segment(std::string_view(token).substr(first + 1, second - first - 1));
    auto signature = crypto::base64url_decode(std::string_view(token).substr(second + 1));
    if (!header || !claims || !signature)
        return std::string("ID token is malformed");
    // Only RS256: accepting the header's choice of algorithm is how "alg: none" attacks work.
    if (string_claim(*header, "alg") != "RS256")
        return std::string("ID token must be signed with RS256");
    // "crit" names header extensions the reader must understand; we understand none.
    if (header->contains("crit"))
        return std::string("ID token uses a header extension this server does not know");
    auto kid = string_claim(*header, "kid");
    auto set = current_keys();
    if (!set->by_kid.contains(kid)) {
        // Perhaps the provider rotated its keys since they were read.
        reload();
        // Reads the pointer again because reload may have swapped keys_. The earlier snapshot
        // stays valid but would not hold the new kid.
        set = current_keys();
    }
    auto key = set->by_kid.find(kid);
    if (key == set->by_kid.end())
        return std::string("ID token is signed with an unknown key");
    // The signature covers the header and claims segments exactly as sent, with the dot between
    // them, up to but excluding the second dot.
    if (!verify_rs256(key->second, std::string_view(token).substr(0, second), *signature))
        return std::string("ID token signature is invalid");

    auto iss = string_claim(*claims, "iss");
    // The issuer must equal one of the configured issuers exactly.
    if (std::find(issuers_.begin(), issuers_.end(), iss) == issuers_.end())
        return std::string("ID token issuer is not accepted");
    bool audience_ok = false;
    if (auto* aud = claims->if_contains("aud")) {
        // aud may be one string or an array. Any array element equal to client_id_ makes it
        // acceptable, subject to the azp check below.
        if (aud->is_string())
            audience_ok = aud->as_string() == client_id_;
        if (aud->is_array()) {
            for (const auto& a : aud->as_array())
                audience_ok = audience_ok || (a.is_string() && a.as_string() == client_id_);
            // A token for several audiences was issued to one of them, named by azp: any
            // other audience could replay it here.
            if (aud->as_array().size() > 1 && string_claim(*claims, "azp") != client_id_)
                audience_ok = false;
        }
    }
    if (!audience_ok)
        return std::string("ID token was issued for another client");
    constexpr std::int64_t leeway_s = 60;
    auto exp = number_claim(*claims, "exp");
    // exp and now are compared in seconds with 60 s of leeway, and a missing exp is refused. With
    // now at 1,000,000,000 ms (1,000,000 s), exp 999,940 is accepted and 999,939 is refused.
    if (!exp || *exp + leeway_s < now / 1000)
        return std::string("ID token has expired");
    // iat is optional, but when present it may be at most 60 s ahead of now.
    if (auto iat = number_claim(*claims, "iat"); iat && *iat - leeway_s > now / 1000)
        return std::string("ID token is issued in the future");
    // nbf is checked only when present. A present but non-numeric nbf is refused, unlike an absent
    // one.
    if (claims->contains("nbf")) {
        auto nbf = number_claim(*claims, "nbf");
        if (!nbf || *nbf - leeway_s > now / 1000)
            return std::string("ID token is not valid yet");
    }
    google_identity id;
    id.subject = string_claim(*claims, "sub");
    if (id.subject.empty())
        return std::string("ID token has no subject");
    id.email = string_claim(*claims, "email");
    if (auto* v = claims->if_contains("email_verified")) {
        // Only boolean true or the text "true" marks the email verified. Any other value leaves it
        // false.
        id.email_verified = (v->is_bool() && v->as_bool()) || (v->is_string() && v->as_string() == "true");
    }
    id.name = string_claim(*claims, "name");
    id.nonce = string_claim(*claims, "nonce");
    return id;
}

} // namespace rizazo
