#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rizazo {

// Everything the server can be told at start, from flags and environment variables.
struct server_config {
    std::string listen_address = "127.0.0.1";
    std::uint16_t listen_port = 8080;
    std::filesystem::path data_dir = "rizazo-data";
    std::string database_url;                      // empty: SQLite in data_dir
    std::string database_schema;                   // PostgreSQL only: schema to create and use
    std::optional<std::filesystem::path> key_file; // default: data_dir/server.key
    // Hosted files; servers behind one balancer share it (one machine, or a shared mount).
    std::optional<std::filesystem::path> files_dir; // default: data_dir/files
    int io_threads = 2;
    int worker_threads = 4;
    int db_connections = 4;

    std::chrono::seconds access_token_ttl{15 * 60};
    std::chrono::seconds refresh_token_ttl{30 * 24 * 3600};
    // How long a retried refresh (its answer lost) still gets the same new pair.
    std::chrono::seconds refresh_grace{30};

    std::uint64_t pwhash_ops = 0;   // 0: libsodium's interactive profile
    std::size_t pwhash_mem_kib = 0; // 0: libsodium's interactive profile

    // Failed sign-ins are counted in the database (shared by every server process):
    // tightly per account and client address, so an attacker locks out only itself;
    // loosely per account, past which every try waits twice as long as the one before;
    // and per client address over all accounts.
    int login_max_failures = 5;
    int login_max_failures_account = 20;
    int login_max_failures_address = 30;
    std::chrono::seconds login_window{15 * 60};
    int registrations_per_address = 20; // within one login window
    int refreshes_per_address = 1000;   // within one login window

    // Proxies (address or CIDR) whose X-Forwarded-For is believed; nobody else's is.
    std::vector<std::string> trusted_proxies;

    std::uint64_t quota_bytes = 5ull * 1024 * 1024 * 1024;
    int max_parallel_uploads = 4;     // per user
    std::int64_t max_tracks = 250000; // live tracks per user
    std::uint64_t max_json_body = 16ull * 1024 * 1024;
    std::uint64_t max_upload_body = 4ull * 1024 * 1024 * 1024;
    // Open connections in all, and from one client address (trusted proxies excepted).
    int max_connections = 10000;
    int max_connections_per_client = 64;
    std::chrono::seconds read_timeout{30}; // for a whole request header, and for 100-continue
    std::chrono::seconds body_idle_timeout{60};
    std::chrono::seconds shutdown_grace{10};

    // Google sign-in; refused without a client id. Keys come from the file when one is
    // named, else from the address.
    std::optional<std::filesystem::path> google_jwks_file;
    std::string google_jwks_url = "https://www.googleapis.com/oauth2/v3/certs";
    std::chrono::seconds google_jwks_refresh{60};
    std::string google_client_id;
    std::vector<std::string> google_issuers{"https://accounts.google.com", "accounts.google.com"};
    // The portal's "Sign in with Google" is the web authorization-code flow: it needs the
    // client id above, that client's secret and the address Google sends the browser back
    // to. The redirect address is configured, never read from a request's Host header.
    std::string google_client_secret;
    std::string google_auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string google_token_url = "https://oauth2.googleapis.com/token";
    std::string public_url;          // the server as browsers reach it, e.g. https://accounts.example.com
    std::string google_redirect_uri; // empty: public_url + "/portal/google/callback"

    int family_max_members = 5;

    // Mail (address proofs). Without a relay, messages are written to mail_dir (default
    // data_dir/mail) and shown on the log: enough for development, useless in production.
    std::string smtp_url; // smtp://HOST:PORT (STARTTLS is required) or smtps://HOST:PORT
    std::string smtp_from = "Rizazo Dedod Oruzor <no-reply@localhost>";
    std::string smtp_user;
    std::string smtp_password;
    std::optional<std::filesystem::path> smtp_ca_file;
    std::optional<std::filesystem::path> mail_dir;
    int proof_mails_per_address = 20;     // confirmation mails one client address may ask for per window
    int google_signins_per_address = 200; // within one login window

    // Request bodies held in memory at once, over all connections, beyond the small ones
    // every connection may hold; past it a request waits outside with 503 and Retry-After.
    std::uint64_t max_buffered_bodies = 256ull * 1024 * 1024;

    // TLS on the listening socket: a PEM certificate chain and its private key (the key
    // may sit in the same file). Unset: plain HTTP, for loopback or behind a proxy.
    std::optional<std::filesystem::path> tls_certificate;
    std::optional<std::filesystem::path> tls_private_key;
};

// Where Google sends the browser back to after the portal's sign-in; empty when neither
// the public address nor an explicit redirect address is configured.
std::string portal_google_redirect_uri(const server_config& c);
// True when the portal offers "Sign in with Google".
bool portal_google_enabled(const server_config& c);

struct parsed_args {
    server_config config;
    bool show_help = false;
    std::string error; // non-empty when the command line is unusable
};

// Flags win over environment variables (RIZAZO_*), which win over defaults.
parsed_args parse_args(int argc, char** argv);
std::string usage_text();

} // namespace rizazo
