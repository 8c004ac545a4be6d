#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

typedef struct evp_pkey_st EVP_PKEY;

namespace rizazo::test {

namespace json = boost::json;

// Google as far as our server talks to it: RSA keys that sign ID tokens, the key set
// (JWKS) that publishes them, and the OAuth token endpoint on a loopback port.

struct rsa_key {
    EVP_PKEY* key = nullptr;
    rsa_key();
    ~rsa_key();
    rsa_key(const rsa_key&) = delete;
    rsa_key& operator=(const rsa_key&) = delete;
    std::string component(const char* name) const;   // base64url of an RSA parameter
    std::string sign(const std::string& data) const; // RS256
};

const rsa_key& google_key();
const rsa_key& other_key();

inline constexpr const char* google_client_id = "test-client.apps.example";

std::string jwt(const json::object& header, const json::object& claims, const rsa_key& key);
json::object jwk(const rsa_key& key, const char* kid);
std::string key_set(std::initializer_list<std::pair<const rsa_key*, const char*>> keys);
// The claims of a fresh ID token for our client.
json::object claims_for(const std::string& sub, const std::string& email, bool verified = true);

// Google's token endpoint for the authorization-code grant with PKCE (RFC 6749 §4.1.3,
// RFC 7636 §4.6): a code it was told about is exchanged once, by the right client with
// its secret, for the same redirect address, with the verifier whose S256 challenge
// went to the authorization endpoint; then it answers what the test chose. Anything
// else gets Google's JSON refusals (invalid_client, invalid_grant, ...).
class fake_token_endpoint {
public:
    struct grant {
        std::string code;
        std::string code_challenge;
        std::string redirect_uri;
        int status = 200;
        std::string body;
    };

    fake_token_endpoint(std::string client_id, std::string client_secret);
    ~fake_token_endpoint();
    std::string url() const;
    void expect(grant g);
    int requests() const { return requests_; }
    // The form of the last request (the secret included: the test checks it arrived).
    std::map<std::string, std::string> last_form() const;

private:
    void serve();
    std::pair<int, std::string> answer(const std::string& method, const std::string& target,
                                       const std::string& content_type, const std::string& body);

    std::string client_id_;
    std::string client_secret_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    std::map<std::string, grant> grants_;
    std::map<std::string, std::string> last_form_;
    std::atomic<int> requests_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace rizazo::test
