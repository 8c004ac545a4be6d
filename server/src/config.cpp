/*
 * Builds a server_config from environment variables and command-line flags through one table of
 * options. Each option pairs a flag, a variable name, a help text and a function that stores the
 * value and says whether it is acceptable. parse_args applies every variable that is set and not
 * empty first, then the flags in command-line order, so for a field an option replaces, the flag
 * wins; the trusted proxy list instead gathers both. It stops at the first unknown option, missing
 * value or refused value, then checks combinations of options. usage_text prints the same table,
 * and the two portal_google helpers derive the portal's Google redirect address and whether that
 * sign-in is on.
 */
#include "config.hpp"

#include "http_rules.hpp"
#include "mailer.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace rizazo {
namespace {

// The whole text must be a number in range for T. A leading '+', surrounding spaces or trailing
// characters are refused, and so is a value that overflows. For example "70000" does not fit a
// uint16_t port. On failure, out keeps its previous value.
template <class T> bool parse_number(const std::string& text, T& out) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

// The last colon splits host from port, so the IPv6 form "[::1]:8080" gives host "::1" and port
// 8080. A value starting with a colon, such as ":8080", is refused because it has no host.
bool parse_listen(const std::string& text, server_config& c) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    // Brackets are removed only when something lies between them, so "[]" stays as written.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::uint16_t port = 0;
    if (!parse_number(text.substr(colon + 1), port))
        return false;
    c.listen_address = host;
    c.listen_port = port;
    return true;
}

// An option's function returns false for a value it refuses, and parse_args then reports it.
struct option {
    const char* flag;
    const char* env;
    const char* help;
    std::function<bool(const std::string&, server_config&)> apply;
    // Set on the Google client secret option, so a refused value is reported without being echoed.
    bool secret = false; // its value never appears in a message
};

// An absolute http(s) address without user info, query or fragment; a trailing slash goes.
bool web_address(const std::string& v, std::string& out) {
    std::string_view rest = v;
    if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else
        return false;
    if (rest.empty() || rest.front() == '/' || rest.find_first_of("@?# \t\r\n\"<>") != std::string_view::npos)
        return false;
    out = v;
    // Removing trailing slashes lets callers append "/portal/..." without a doubled slash.
    while (out.ends_with('/'))
        out.pop_back();
    return true;
}

// Reads the whole file, so a secret file may hold only the secret.
bool read_secret_file(const std::string& path, server_config& c) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // The file usually ends with a newline; the secret never does.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    // This writes the same field as --google-client-secret, so of those two options the one
    // applied last wins.
    c.google_client_secret = s;
    // An empty file, or one holding only whitespace at its end, counts as a refused value.
    return !s.empty();
}

// Makes an apply function for any numeric field through a pointer to member, with the range check
// of parse_number.
template <class T>
std::function<bool(const std::string&, server_config&)> number_into(T server_config::*field) {
    return [field](const std::string& v, server_config& c) { return parse_number(v, c.*field); };
}

std::function<bool(const std::string&, server_config&)>
seconds_into(std::chrono::seconds server_config::*field) {
    return [field](const std::string& v, server_config& c) {
        long long s = 0;
        if (!parse_number(v, s) || s <= 0)
            return false;
        c.*field = std::chrono::seconds{s};
        return true;
    };
}

// The table is built on first use and shared by usage_text and parse_args. Its order is the order
// in which the variables are applied and the help is printed.
const std::vector<option>& options() {
    static const std::vector<option> list = {
        {"--listen", "RIZAZO_LISTEN",
         "HOST:PORT to listen on (port 0 picks a free port; default 127.0.0.1:8080)", parse_listen},
        {"--data", "RIZAZO_DATA_DIR",
         "folder for the SQLite database, hosted files and the server key (default ./rizazo-data)",
         [](const std::string& v, server_config& c) {
             // An empty folder name is refused. The stored value is overwritten only if parsing
             // continues; a refusal ends parse_args anyway.
             c.data_dir = v;
             return !v.empty();
         }},
        {"--database", "RIZAZO_DATABASE_URL", "postgresql://... to use PostgreSQL instead of SQLite",
         [](const std::string& v, server_config& c) {
             // Stored as given; no form is checked here.
             c.database_url = v;
             return true;
         }},
        {"--database-schema", "RIZAZO_DATABASE_SCHEMA",
         "PostgreSQL schema to create and use (default: public)",
         [](const std::string& v, server_config& c) {
             c.database_schema = v;
             return true;
         }},
        {"--key-file", "RIZAZO_KEY_FILE",
         "32-byte key that encrypts cloud tokens at rest (created when missing; default DATA/server.key); "
         "servers that share a database must use the same key",
         [](const std::string& v, server_config& c) {
             c.key_file = v;
             return !v.empty();
         }},
        {"--files-dir", "RIZAZO_FILES_DIR",
         "folder of hosted files; servers that share a database must share it too, on one machine or "
         "a shared mount (default DATA/files)",
         [](const std::string& v, server_config& c) {
             c.files_dir = v;
             return !v.empty();
         }},
        {"--io-threads", "RIZAZO_IO_THREADS", "threads serving sockets (default 2)",
         number_into(&server_config::io_threads)},
        {"--worker-threads", "RIZAZO_WORKER_THREADS",
         "threads for database work and password hashing (default 4)",
         number_into(&server_config::worker_threads)},
        {"--db-connections", "RIZAZO_DB_CONNECTIONS", "database connections in the pool (default 4)",
         number_into(&server_config::db_connections)},
        {"--access-ttl", "RIZAZO_ACCESS_TTL", "access token lifetime in seconds (default 900)",
         seconds_into(&server_config::access_token_ttl)},
        {"--refresh-ttl", "RIZAZO_REFRESH_TTL", "refresh token lifetime in seconds (default 2592000)",
         seconds_into(&server_config::refresh_token_ttl)},
        {"--refresh-grace", "RIZAZO_REFRESH_GRACE",
         "seconds in which a repeated refresh gets the same new tokens instead of ending the sign-in "
         "(default 30; 0 turns it off)",
         [](const std::string& v, server_config& c) {
             long long s = 0;
             // Zero is accepted here and, as the help says, turns the grace off.
             if (!parse_number(v, s) || s < 0)
                 return false;
             c.refresh_grace = std::chrono::seconds{s};
             return true;
         }},
        {"--pwhash-ops", "RIZAZO_PWHASH_OPS", "Argon2id passes (default: libsodium interactive)",
         number_into(&server_config::pwhash_ops)},
        {"--pwhash-mem-kib", "RIZAZO_PWHASH_MEM_KIB",
         "Argon2id memory in KiB (default: libsodium interactive)",
         number_into(&server_config::pwhash_mem_kib)},
        {"--login-max-failures", "RIZAZO_LOGIN_MAX_FAILURES",
         "failed logins per account from one client address within the window before 429 (default 5)",
         number_into(&server_config::login_max_failures)},
        {"--login-max-failures-account", "RIZAZO_LOGIN_MAX_FAILURES_ACCOUNT",
         "failed logins per account from any address before each further try waits 1, 2, 4... "
         "seconds, at most the window (default 20)",
         number_into(&server_config::login_max_failures_account)},
        {"--login-max-failures-address", "RIZAZO_LOGIN_MAX_FAILURES_ADDRESS",
         "failed logins per client address within the window before 429 (default 30)",
         number_into(&server_config::login_max_failures_address)},
        {"--refreshes-per-address", "RIZAZO_REFRESHES_PER_ADDRESS",
         "token refreshes one client address may make within the window (default 1000)",
         number_into(&server_config::refreshes_per_address)},
        {"--trusted-proxy", "RIZAZO_TRUSTED_PROXY",
         "CIDR... of proxies whose X-Forwarded-For names the client (comma-separated, or the flag "
         "repeated; default none: the peer's address counts)",
         [](const std::string& v, server_config& c) {
             std::string_view rest = v;
             while (!rest.empty()) {
                 auto sep = rest.find_first_of(", ");
                 auto item = rest.substr(0, sep);
                 rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
                 if (item.empty())
                     continue;
                 if (!valid_network(item))
                     return false;
                 // Each use appends, so the variable and repeated flags add up instead of
                 // replacing one another.
                 c.trusted_proxies.emplace_back(item);
             }
             // A value made only of separators, such as ", ", is refused unless an earlier use
             // already added a network.
             return !c.trusted_proxies.empty();
         }},
        {"--login-window", "RIZAZO_LOGIN_WINDOW", "rate-limit window in seconds (default 900)",
         seconds_into(&server_config::login_window)},
        {"--registrations-per-address", "RIZAZO_REGISTRATIONS_PER_ADDRESS",
         "accounts one client address may create within the window (default 20)",
         number_into(&server_config::registrations_per_address)},
        {"--quota-bytes", "RIZAZO_QUOTA_BYTES", "hosted storage per user in bytes (default 5 GiB)",
         number_into(&server_config::quota_bytes)},
        {"--max-tracks", "RIZAZO_MAX_TRACKS", "tracks one library may hold (default 250000)",
         number_into(&server_config::max_tracks)},
        {"--max-parallel-uploads", "RIZAZO_MAX_PARALLEL_UPLOADS",
         "uploads one user may have in progress at once (default 4)",
         number_into(&server_config::max_parallel_uploads)},
        {"--max-json-body", "RIZAZO_MAX_JSON_BODY", "largest JSON request body in bytes (default 16 MiB)",
         number_into(&server_config::max_json_body)},
        {"--max-upload-body", "RIZAZO_MAX_UPLOAD_BODY", "largest upload request in bytes (default 4 GiB)",
         number_into(&server_config::max_upload_body)},
        {"--max-connections", "RIZAZO_MAX_CONNECTIONS",
         "open connections in all; at the cap the one waiting longest for its header is closed "
         "(default 10000; keep it below the open-files limit)",
         number_into(&server_config::max_connections)},
        {"--max-connections-per-client", "RIZAZO_MAX_CONNECTIONS_PER_CLIENT",
         "open connections from one address, trusted proxies excepted (default 64)",
         number_into(&server_config::max_connections_per_client)},
        {"--read-timeout", "RIZAZO_READ_TIMEOUT", "seconds to wait for a request header (default 30)",
         seconds_into(&server_config::read_timeout)},
        {"--google-jwks", "RIZAZO_GOOGLE_JWKS",
         "JWKS file with Google's signing keys, instead of fetching them",
         [](const std::string& v, server_config& c) {
             c.google_jwks_file = v;
             return !v.empty();
         }},
        {"--google-jwks-url", "RIZAZO_GOOGLE_JWKS_URL",
         "https address of Google's signing keys, used without --google-jwks (default Google's published "
         "one)",
         [](const std::string& v, server_config& c) {
             c.google_jwks_url = v;
             return !v.empty();
         }},
        {"--google-jwks-refresh", "RIZAZO_GOOGLE_JWKS_REFRESH",
         "shortest time in seconds between two fetches of that address (default 60)",
         [](const std::string& v, server_config& c) {
             long long s = 0;
             // Zero is accepted, leaving no minimum time between two fetches.
             if (!parse_number(v, s) || s < 0)
                 return false;
             c.google_jwks_refresh = std::chrono::seconds{s};
             return true;
         }},
        {"--google-client-id", "RIZAZO_GOOGLE_CLIENT_ID",
         "expected audience of Google ID tokens (enables /auth/google)",
         [](const std::string& v, server_config& c) {
             // An empty id is accepted, which leaves Google sign-in off.
             c.google_client_id = v;
             return true;
         }},
        {"--google-client-secret", "RIZAZO_GOOGLE_CLIENT_SECRET",
         "secret of that Google web client; with a public address it enables the portal's \"Sign in with "
         "Google\" (prefer the variable or --google-client-secret-file: flags show in process lists)",
         [](const std::string& v, server_config& c) {
             c.google_client_secret = v;
             return !v.empty();
         },
         true},
        {"--google-client-secret-file", "RIZAZO_GOOGLE_CLIENT_SECRET_FILE",
         "file holding that secret (read at start)", read_secret_file},
        {"--public-url", "RIZAZO_PUBLIC_URL",
         "the server's address as browsers reach it (https://HOST[:PORT]); the portal's Google sign-in "
         "returns to PUBLIC_URL/portal/google/callback",
         [](const std::string& v, server_config& c) { return web_address(v, c.public_url); }},
        {"--google-redirect-uri", "RIZAZO_GOOGLE_REDIRECT_URI",
         "the portal's Google redirect address, when it is not PUBLIC_URL/portal/google/callback",
         [](const std::string& v, server_config& c) { return web_address(v, c.google_redirect_uri); }},
        {"--google-auth-url", "RIZAZO_GOOGLE_AUTH_URL",
         "Google's authorization endpoint (default https://accounts.google.com/o/oauth2/v2/auth)",
         [](const std::string& v, server_config& c) { return web_address(v, c.google_auth_url); }},
        {"--google-token-url", "RIZAZO_GOOGLE_TOKEN_URL",
         "Google's token endpoint (default https://oauth2.googleapis.com/token)",
         [](const std::string& v, server_config& c) { return web_address(v, c.google_token_url); }},
        {"--google-issuer", "RIZAZO_GOOGLE_ISSUER",
         "accepted ID token issuer (default: Google's two issuers)",
         [](const std::string& v, server_config& c) {
             // Replaces the issuer list with the single given issuer.
             c.google_issuers = {v};
             return !v.empty();
         }},
        {"--family-max-members", "RIZAZO_FAMILY_MAX_MEMBERS", "household members per account (default 5)",
         number_into(&server_config::family_max_members)},
        {"--smtp-url", "RIZAZO_SMTP_URL",
         "mail relay for address proofs: smtp://HOST:PORT (STARTTLS required) or smtps://HOST:PORT "
         "(default none: mail is written to the mail folder and shown on the log)",
         [](const std::string& v, server_config& c) {
             c.smtp_url = v;
             // Only the two schemes are accepted; the rest of the address is not checked here.
             return v.starts_with("smtp://") || v.starts_with("smtps://");
         }},
        {"--smtp-from", "RIZAZO_SMTP_FROM", "sender of the server's mail (default no-reply@localhost)",
         [](const std::string& v, server_config& c) {
             c.smtp_from = v;
             // CR and LF are refused because this value ends up in a mail header line, where a
             // line break could add headers. An '@' must also be present.
             return !v.empty() && v.find_first_of("\r\n") == std::string::npos &&
                    v.find('@') != std::string::npos;
         }},
        {"--smtp-credentials-file", "RIZAZO_SMTP_CREDENTIALS_FILE",
         "file with the relay's user name on its first line and password on its second (read at start)",
         [](const std::string& v, server_config& c) {
             // Both the user and the password come from the file, so they never appear in the
             // process list.
             return read_mail_credentials(v, c.smtp_user, c.smtp_password);
         }},
        {"--smtp-ca-file", "RIZAZO_SMTP_CA_FILE",
         "PEM certificates to trust for the relay instead of the system's",
         [](const std::string& v, server_config& c) {
             c.smtp_ca_file = v;
             return !v.empty();
         }},
        {"--mail-dir", "RIZAZO_MAIL_DIR", "folder for mail when no relay is set (default DATA/mail)",
         [](const std::string& v, server_config& c) {
             c.mail_dir = v;
             return !v.empty();
         }},
        {"--proof-mails-per-address", "RIZAZO_PROOF_MAILS_PER_ADDRESS",
         "confirmation mails one client address may ask for within the window (default 20)",
         number_into(&server_config::proof_mails_per_address)},
        {"--google-signins-per-address", "RIZAZO_GOOGLE_SIGNINS_PER_ADDRESS",
         "Google sign-ins one client address may make within the window (default 200)",
         number_into(&server_config::google_signins_per_address)},
        {"--max-buffered-bodies", "RIZAZO_MAX_BUFFERED_BODIES",
         "bytes of request bodies held in memory at once over all connections; past it 503 (default "
         "256 MiB)",
         number_into(&server_config::max_buffered_bodies)},
        {"--tls-cert", "RIZAZO_TLS_CERT", "PEM certificate chain: serve HTTPS instead of plain HTTP",
         [](const std::string& v, server_config& c) {
             c.tls_certificate = v;
             return !v.empty();
         }},
        {"--tls-key", "RIZAZO_TLS_KEY", "PEM private key of the certificate (default: the certificate file)",
         [](const std::string& v, server_config& c) {
             c.tls_private_key = v;
             return !v.empty();
         }},
    };
    return list;
}

} // namespace

// The help text is generated from the same table, so every option is listed together with its
// variable.
std::string usage_text() {
    std::ostringstream out;
    out << "Usage: rizazo-server [options]\n\n"
           "The account server of Rizazo Dedod Oruzor. Every option can also be given as the\n"
           "environment variable in brackets; a flag wins over the variable.\n\n";
    for (const auto& o : options())
        out << "  " << o.flag << " VALUE  [" << o.env << "]\n      " << o.help << "\n";
    out << "  --help\n      this text\n";
    return out.str();
}

parsed_args parse_args(int argc, char** argv) {
    parsed_args result;
    for (const auto& o : options()) {
        // An empty variable counts as not set. A refused value names only the variable and never
        // its value, because some variables hold secrets.
        if (const char* v = std::getenv(o.env); v != nullptr && *v != '\0') {
            if (!o.apply(v, result.config)) {
                result.error = std::string("invalid value of ") + o.env;
                return result;
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // --help only marks the result and parsing goes on, so an error later on the line is still
        // reported.
        if (arg == "--help" || arg == "-h") {
            result.show_help = true;
            continue;
        }
        std::string value;
        bool has_value = false;
        // Both "--flag=value" and "--flag value" are accepted. Only the first '=' splits, so the
        // value may itself contain '='.
        if (auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const option* found = nullptr;
        // A linear search is enough for this table. Only exact flag names match; there are no
        // abbreviations.
        for (const auto& o : options())
            if (arg == o.flag)
                found = &o;
        if (found == nullptr) {
            result.error = "unknown option " + arg;
            return result;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                result.error = "missing value for " + arg;
                return result;
            }
            // The next argument is taken as the value even when it starts with "--".
            value = argv[++i];
        }
        if (!found->apply(value, result.config)) {
            // For options marked secret, the message names only the flag.
            result.error = "invalid value for " + arg + (found->secret ? std::string() : ": " + value);
            return result;
        }
    }
    // Combinations are checked only after every option has been applied. Each failing check
    // overwrites result.error, so when several fail, the last message stays.
    auto& c = result.config;
    // Zero threads or connections would leave requests or database work with nothing to run them.
    if (c.io_threads < 1 || c.worker_threads < 1 || c.db_connections < 1)
        result.error = "thread and connection counts must be at least 1";
    if (c.tls_private_key && !c.tls_certificate)
        result.error = "--tls-key needs --tls-cert";
    if (!c.google_client_secret.empty() && c.google_client_id.empty())
        result.error = "--google-client-secret needs --google-client-id";
    // The portal's Google sign-in needs an address for Google to send the browser back to.
    if (!c.google_client_secret.empty() && portal_google_redirect_uri(c).empty())
        result.error = "--google-client-secret needs --public-url or --google-redirect-uri";
    return result;
}

std::string portal_google_redirect_uri(const server_config& c) {
    if (!c.google_redirect_uri.empty())
        return c.google_redirect_uri;
    return c.public_url.empty() ? std::string() : c.public_url + "/portal/google/callback";
}

// The portal's Google sign-in needs all three: a client id, its secret and a redirect address.
bool portal_google_enabled(const server_config& c) {
    return !c.google_client_id.empty() && !c.google_client_secret.empty() &&
           !portal_google_redirect_uri(c).empty();
}

} // namespace rizazo
