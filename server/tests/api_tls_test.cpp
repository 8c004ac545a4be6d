// The server speaking HTTPS itself (--tls-cert/--tls-key), with a certificate the test makes.
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>

#include "test_support.hpp"

namespace rizazo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A self-signed certificate for 127.0.0.1, as PEM texts.
struct test_certificate {
    std::string cert_pem;
    std::string key_pem;

    // The key and the certificate are made in memory: one RSA 2048 key and a certificate whose
    // issuer name is set to its own subject and which is signed with that same key, so it is its
    // own authority.
    test_certificate() {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* x = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        // Validity starts a minute back and ends an hour ahead, so small clock differences between
        // the test and the check do not make it not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(x), -60);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, key);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        // The address is also added as an IP subject-alt-name; if the extension cannot be built,
        // the certificate is still signed without it.
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(x, san, -1);
            X509_EXTENSION_free(san);
        }
        // Signing comes after every field and extension is set, because the signature covers them.
        X509_sign(x, key, EVP_sha256());
        cert_pem = to_pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
        key_pem =
            to_pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
        X509_free(x);
        EVP_PKEY_free(key);
    }

    // The writer fills a memory BIO; its bytes are copied into a string before BIO_free, because
    // BIO_get_mem_data only points into the BIO's own buffer.
    template <class F> static std::string to_pem(F write) {
        BIO* b = BIO_new(BIO_s_mem());
        write(b);
        char* data = nullptr;
        long n = BIO_get_mem_data(b, &data);
        std::string out(data, static_cast<std::size_t>(n));
        BIO_free(b);
        return out;
    }
};

// A function-local static, so the key pair is built once, on first use, and the files given to the
// server and the authority the client trusts are always the same certificate.
const test_certificate& certificate() {
    static test_certificate c;
    return c;
}

class tls_test : public api_test {
protected:
    // The file names carry the process id, so test processes running at once do not overwrite each
    // other's files; each call rewrites the same text.
    std::vector<std::string> server_args() const override {
        auto dir = std::filesystem::temp_directory_path();
        auto cert = dir / ("rizazo-tls-cert-" + std::to_string(::getpid()) + ".pem");
        auto key = dir / ("rizazo-tls-key-" + std::to_string(::getpid()) + ".pem");
        // Each temporary ofstream is flushed and closed at the end of its statement, so both files
        // are complete before the server reads them.
        std::ofstream(cert) << certificate().cert_pem;
        std::ofstream(key) << certificate().key_pem;
        return {"--tls-cert", cert.string(), "--tls-key", key.string()};
    }

    // One HTTPS request that checks the server's certificate against the test's own.
    http_result https(const std::string& method, const std::string& target, const std::string& body = {},
                      const std::string& token = {}, const std::map<std::string, std::string>& headers = {}) {
        // A fresh io_context and connection for every call. The client trusts only the test
        // certificate, and verify_peer makes the handshake fail when the server presents any
        // other.
        asio::io_context ioc;
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.add_certificate_authority(asio::buffer(certificate().cert_pem));
        ctx.set_verify_mode(asio::ssl::verify_peer);
        beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
        beast::get_lowest_layer(stream).connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
        stream.handshake(asio::ssl::stream_base::client);
        // The version 11 means HTTP/1.1.
        http::request<http::string_body> req{http::string_to_verb(method), target, 11};
        req.set(http::field::host, "127.0.0.1");
        if (!body.empty())
            req.set(http::field::content_type, "application/json");
        if (!token.empty())
            req.set(http::field::authorization, "Bearer " + token);
        for (const auto& [k, v] : headers)
            req.set(k, v);
        req.body() = body;
        // prepare_payload sets Content-Length from the body, zero when there is none.
        req.prepare_payload();
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // 1ull << 30 is 1 GiB, above the parser's default limit, so large hosted files are read
        // whole.
        parser.body_limit(1ull << 30);
        http::read(stream, buffer, parser);
        http_result out;
        out.status = static_cast<int>(parser.get().result_int());
        out.body = parser.get().body();
        // Names are lowercased so that lookups such as header("retry-after") match however the
        // server cases them; a repeated field keeps its last value.
        for (const auto& f : parser.get()) {
            std::string name(f.name_string());
            for (auto& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            out.headers[name] = std::string(f.value());
        }
        return out;
    }
};

TEST_P(tls_test, the_api_and_hosted_files_work_over_https) {
    auto reg = https("POST", "/auth/register",
                     R"({"email":"tls@example.com","password":"long enough","deviceName":"PC"})");
    ASSERT_EQ(reg.status, 201) << reg.body;
    std::string token(reg.json().at("accessToken").as_string());
    EXPECT_EQ(https("PUT", "/library/tracks",
                    json::serialize(json::object{{"tracks", json::array{track("s1", "Secure")}}}), token)
                  .status,
              200);
    auto delta = https("GET", "/library/delta", {}, token);
    ASSERT_EQ(delta.status, 200);
    EXPECT_EQ(delta.json().at("tracks").at(0).at("title").as_string(), "Secure");
    EXPECT_EQ(https("GET", "/me/plan").status, 401);

    multipart_body m;
    // Filling with the alphabet over and over gives every offset a known letter, so a range read
    // at the wrong place shows. bytes=26-51 is inclusive, 26 bytes, which is substr(26, 26): the
    // second full run from a to z.
    std::string content(100000, 'q');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    m.field("mediaKind", "audio").file("file", "s.mp3", content);
    auto up =
        https("POST", "/storage/rivovad/upload", m.finish(), token, {{"Content-Type", m.content_type()}});
    ASSERT_EQ(up.status, 201) << up.body;
    std::string path(up.json().at("pathOrUri").as_string());
    auto part = https("GET", path, {}, token, {{"Range", "bytes=26-51"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(26, 26));
}

TEST_P(tls_test, plain_http_on_the_tls_port_gets_no_http_answer) {
    // raw sends plain text to the TLS port; whatever comes back must not be a plain HTTP 200.
    auto answer = server->raw("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos);
    // The server shrugs it off and goes on serving HTTPS.
    EXPECT_EQ(https("GET", "/health").status, 200);
}

RIZAZO_INSTANTIATE_API_SUITE(tls_test);

} // namespace
} // namespace rizazo::test
