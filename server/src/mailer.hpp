#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace rizazo {

struct mail_message {
    std::string to; // a checked address (valid_email): no line breaks, no brackets
    std::string subject;
    std::string text; // plain text; lines end in \n
};

// Where the server's mail goes: an SMTP relay, or (for development, when no relay is
// set) a folder, with the message also shown on the log.
struct mail_settings {
    std::string smtp_url; // smtp://HOST:PORT (STARTTLS required) or smtps://HOST:PORT
    std::string from = "Rizazo Dedod Oruzor <no-reply@localhost>";
    std::string user; // empty: no authentication
    std::string password;
    std::optional<std::filesystem::path> ca_file; // trust this CA instead of the system's
    std::filesystem::path folder;                 // used when smtp_url is empty
};

// Sends on its own thread: a slow or absent relay never holds up a request. A message
// that cannot be delivered after a few tries is logged and dropped; the user can ask
// for it again.
class mailer {
public:
    virtual ~mailer() = default;
    virtual void send(mail_message message) = 0;
};

std::unique_ptr<mailer> make_mailer(const mail_settings& settings);

// The message as it goes on the wire (CRLF line ends, headers first).
std::string format_mail(const mail_message& m, const std::string& from,
                        std::chrono::system_clock::time_point at);

// Reads "user" and "password" from a credentials file of two lines; false when the file
// is unreadable or either line is missing.
bool read_mail_credentials(const std::filesystem::path& file, std::string& user, std::string& password);

} // namespace rizazo
