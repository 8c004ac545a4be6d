/*
 * Plays Google's part in tests: RSA keys sign ID tokens as JWTs, jwk and key_set publish their
 * public halves as a JWKS, and fake_token_endpoint answers authorization-code exchanges on a
 * loopback port. The endpoint runs one thread that accepts a connection, reads one request,
 * answers it through answer() and closes. Tests register grants with expect() before the server
 * under test exchanges a code; grants_ and last_form_ are shared between the test thread and the
 * serving thread under mutex_, and requests_ is atomic for the same reason. google_key and
 * other_key each hold one key for the whole process.
 */
#include "google_fake.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

#include "crypto.hpp"
#include "portal_html.hpp"

namespace rizazo::test {

namespace http = boost::beast::http;

// Generates a 2048-bit RSA key; google_key and other_key each build one once, on first use,
// through function-local statics.
rsa_key::rsa_key() : key(EVP_RSA_gen(2048)) {}

rsa_key::~rsa_key() {
    EVP_PKEY_free(key);
}

// Reads an RSA parameter such as the modulus or exponent as a big number and writes it as
// big-endian bytes of minimal length, then base64url, the form a JWK's "n" and "e" take.
std::string rsa_key::component(const char* name) const {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return crypto::base64url_encode(bytes);
}

// The first EVP_DigestSign call with a null buffer only reports the largest signature size; the
// second writes it, and resize trims to the length actually written. With an RSA key and SHA-256
// this gives an RS256 signature.
std::string rsa_key::sign(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    return sig;
}

// Function-local static: created on first call, initialization is thread-safe, and it lives until
// the process exits.
const rsa_key& google_key() {
    static rsa_key k;
    return k;
}

const rsa_key& other_key() {
    static rsa_key k;
    return k;
}

// Compact JWS form: the signature covers the ASCII text "header.claims", both parts
// base64url-encoded JSON, and is appended as a third base64url part.
std::string jwt(const json::object& header, const json::object& claims, const rsa_key& key) {
    std::string signed_part = crypto::base64url_encode(json::serialize(header)) + "." +
                              crypto::base64url_encode(json::serialize(claims));
    return signed_part + "." + crypto::base64url_encode(key.sign(signed_part));
}

json::object jwk(const rsa_key& key, const char* kid) {
    return json::object{{"kty", "RSA"},
                        {"kid", kid},
                        {"alg", "RS256"},
                        {"use", "sig"},
                        {"n", key.component(OSSL_PKEY_PARAM_RSA_N)},
                        {"e", key.component(OSSL_PKEY_PARAM_RSA_E)}};
}

// Builds the {"keys": [...]} document; any key may be paired with any kid, so a test can publish a
// key under an id of its choosing.
std::string key_set(std::initializer_list<std::pair<const rsa_key*, const char*>> keys) {
    json::array list;
    for (const auto& [key, kid] : keys)
        list.push_back(jwk(*key, kid));
    return json::serialize(json::object{{"keys", list}});
}

// iat lies 10 seconds back and exp one hour ahead, so the token is valid now; iss and aud are what
// the server checks against Google's issuer and the test client id.
json::object claims_for(const std::string& sub, const std::string& email, bool verified) {
    auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return json::object{{"iss", "https://accounts.google.com"},
                        {"aud", google_client_id},
                        {"sub", sub},
                        {"email", email},
                        {"email_verified", verified},
                        {"name", "Google User"},
                        {"iat", now - 10},
                        {"exp", now + 3600}};
}

// Port 0 lets the kernel choose a free loopback port, which url() reads back from the acceptor.
// The thread starts in the body, after every member, acceptor included, is built.
fake_token_endpoint::fake_token_endpoint(std::string client_id, std::string client_secret)
    : client_id_(std::move(client_id)), client_secret_(std::move(client_secret)),
      acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
}

// accept blocks, so setting stopping_ alone would leave join waiting; connecting to our own port
// wakes the accept, serve sees stopping_ and leaves the loop.
fake_token_endpoint::~fake_token_endpoint() {
    stopping_ = true;
    boost::system::error_code ec;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec); // wakes the accept
    thread_.join();
}

std::string fake_token_endpoint::url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/token";
}

// Keyed by code; expecting the same code twice keeps only the later grant.
void fake_token_endpoint::expect(grant g) {
    std::lock_guard lock(mutex_);
    grants_[g.code] = std::move(g);
}

// Returned as a copy under the lock, since the serving thread may be replacing it.
std::map<std::string, std::string> fake_token_endpoint::last_form() const {
    std::lock_guard lock(mutex_);
    return last_form_;
}

std::pair<int, std::string> fake_token_endpoint::answer(const std::string& method, const std::string& target,
                                                        const std::string& content_type,
                                                        const std::string& body) {
    // Every refusal is a JSON body {"error": ...} with the given status.
    const auto refusal = [](int status, const char* error) {
        return std::pair{status, json::serialize(json::object{{"error", error}})};
    };
    if (method != "POST" || target != "/token")
        return refusal(404, "not_found");
    if (!content_type.starts_with("application/x-www-form-urlencoded"))
        return refusal(400, "invalid_request");
    auto form = portal_html::parse_form(body);
    std::lock_guard lock(mutex_);
    // Recorded before any check, so a test can see what arrived even when the request is refused.
    last_form_ = form;
    // operator[] yields an empty string for an absent field, so a missing client_id or secret
    // fails as a mismatch.
    if (form["client_id"] != client_id_ || form["client_secret"] != client_secret_)
        return refusal(401, "invalid_client");
    if (form["grant_type"] != "authorization_code")
        return refusal(400, "unsupported_grant_type");
    auto it = grants_.find(form["code"]);
    if (it == grants_.end())
        return refusal(400, "invalid_grant");
    grant g = std::move(it->second);
    // The grant is erased as soon as it is found, so a code that then fails the redirect or
    // verifier checks is spent as well.
    grants_.erase(it); // a code works once
    // 43 characters is the shortest verifier PKCE allows; the challenge recorded for the grant
    // must be the S256 hash of the verifier sent now.
    if (form["redirect_uri"] != g.redirect_uri || form["code_verifier"].size() < 43 ||
        crypto::pkce_challenge(form["code_verifier"]) != g.code_challenge)
        return refusal(400, "invalid_grant");
    return {g.status, g.body};
}

// Any accept, read or write error just moves on to the next connection; requests_ counts only
// requests that were read whole.
void fake_token_endpoint::serve() {
    while (!stopping_) {
        boost::asio::ip::tcp::socket socket(io_);
        boost::system::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec || stopping_)
            continue;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> req;
        http::read(socket, buffer, req, ec);
        if (ec)
            continue;
        ++requests_;
        auto [status, body] = answer(std::string(req.method_string()), std::string(req.target()),
                                     std::string(req[http::field::content_type]), req.body());
        // Version 11 is HTTP/1.1; Connection: close matches closing the socket after each answer.
        http::response<http::string_body> res{static_cast<http::status>(status), 11};
        res.set(http::field::content_type, "application/json; charset=utf-8");
        res.set(http::field::connection, "close");
        res.body() = body;
        res.prepare_payload();
        http::write(socket, res, ec);
    }
}

} // namespace rizazo::test
