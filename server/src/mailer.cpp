/*
 * Sends mail either by writing .eml files into a folder or through an SMTP relay with libcurl.
 * make_mailer picks one by whether smtp_url is empty. Both format each message with format_mail,
 * which adds the headers and turns line ends into CRLF. The SMTP mailer passes messages from send
 * to one background thread through a bounded queue guarded by mutex_ and wake_, and the thread
 * delivers them one by one with up to three attempts each. Its destructor lets the thread finish
 * the queued messages, cutting retry waits short, before joining it.
 */
#include "mailer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "crypto.hpp"

namespace rizazo {
namespace {

// Takes the text after the last @, up to a following >, so "Name <x@host>" gives "host". Without
// an @ it falls back to localhost. The result is the Message-ID domain.
std::string domain_of(const std::string& from) {
    auto at = from.rfind('@');
    if (at == std::string::npos)
        return "localhost";
    auto end = from.find('>', at);
    return from.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// The bare address of "Name <address>" or of a plain address.
std::string address_of(const std::string& from) {
    auto open = from.find('<');
    auto close = from.rfind('>');
    // Only a < before a later > counts as a bracket pair; otherwise the whole text is taken as the
    // address.
    if (open != std::string::npos && close != std::string::npos && close > open)
        return from.substr(open + 1, close - open - 1);
    return from;
}

// Writes the message into the folder through a temporary file, so that a reader never
// sees half of one.
class folder_mailer final : public mailer {
public:
    explicit folder_mailer(std::filesystem::path folder, std::string from)
        : folder_(std::move(folder)), from_(std::move(from)) {
        std::filesystem::create_directories(folder_);
    }
    void send(mail_message m) override {
        // Epoch seconds come first, so names sort by time while the digit count stays the same.
        // The random id keeps two messages from the same second apart.
        const std::string name = std::to_string(std::time(nullptr)) + "-" + crypto::random_id();
        // The temporary name starts with a dot and ends in .tmp, so a reader looking for .eml
        // files skips it until the rename.
        const auto tmp = folder_ / ("." + name + ".tmp");
        {
            std::ofstream out(tmp, std::ios::binary);
            out << format_mail(m, from_, std::chrono::system_clock::now());
            // Checked before the stream closes. A failed write throws before the rename, so no
            // .eml name appears.
            if (!out)
                throw std::runtime_error("cannot write mail to " + tmp.string());
        }
        std::filesystem::rename(tmp, folder_ / (name + ".eml"));
        // No relay is configured: whoever runs the server reads the message here.
        std::cerr << "mail to " << m.to << " (" << m.subject << ") written to " << (folder_ / (name + ".eml"))
                  << "\n"
                  << m.text << std::flush;
    }

private:
    std::filesystem::path folder_;
    std::string from_;
};

struct upload_state {
    // Points at the formatted text owned by attempt_once, which outlives the transfer. offset is
    // how far libcurl has read.
    const std::string* data;
    std::size_t offset = 0;
};

std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<upload_state*>(user);
    // Copies at most one buffer's worth of the remaining bytes. Returning 0 once offset reaches
    // the end tells libcurl the upload is complete.
    std::size_t n = std::min(size * count, s->data->size() - s->offset);
    std::memcpy(buffer, s->data->data() + s->offset, n);
    s->offset += n;
    return n;
}

class smtp_mailer final : public mailer {
public:
    explicit smtp_mailer(mail_settings s) : settings_(std::move(s)) {
        // Called before the worker thread exists, since curl_global_init must not run alongside
        // other libcurl calls.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // thread_ is the last member, so settings_, the lock, the condition and the queue are
        // built before run starts.
        thread_ = std::thread([this] { run(); });
    }
    ~smtp_mailer() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // join waits for run to work through the remaining queue. A message already being
        // delivered finishes its current attempt first.
        thread_.join();
    }
    void send(mail_message m) override {
        std::lock_guard lock(mutex_);
        // A relay that is down must not make the queue grow without end.
        if (queue_.size() >= max_queued) {
            std::cerr << "mail to " << m.to << " dropped: " << max_queued << " messages wait already"
                      << std::endl;
            return;
        }
        queue_.push_back(std::move(m));
        wake_.notify_all();
    }

private:
    static constexpr std::size_t max_queued = 1000;

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Wakes on a new message or on stopping. Queued messages are still sent after
            // stopping_ is set, and run returns only once the queue is empty.
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, nothing left
            mail_message m = std::move(queue_.front());
            queue_.pop_front();
            // Unlocked during delivery, so send can keep queueing while a relay is slow.
            lock.unlock();
            deliver(m);
            lock.lock();
        }
    }

    void deliver(const mail_message& m) {
        std::string why;
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                std::unique_lock lock(mutex_);
                // Waits 4 s before the second attempt and 8 s before the third (2 << attempt). If
                // stopping_ is set it gives up at once, logging the last failure.
                if (wake_.wait_for(lock, std::chrono::seconds(2 << attempt), [this] { return stopping_; }))
                    break;
            }
            why = attempt_once(m);
            if (why.empty())
                return;
        }
        std::cerr << "mail to " << m.to << " could not be sent: " << why << std::endl;
    }

    // Empty on success, else why not.
    std::string attempt_once(const mail_message& m) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr)
            return "no curl handle";
        // Formatted afresh on each attempt, so every try carries a new Date and Message-ID.
        const std::string text = format_mail(m, settings_.from, std::chrono::system_clock::now());
        upload_state state{&text};
        curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m.to + ">").c_str());
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, settings_.smtp_url.c_str());
        // Limits the transfer to SMTP schemes, whatever smtp_url names.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // The relay sees the credentials and the message: never in the clear. smtp://
        // must upgrade with STARTTLS, or the delivery fails.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (settings_.ca_file)
            curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file->c_str());
        if (!settings_.user.empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.password.c_str());
        }
        // The envelope sender is the bare address from the From setting, in angle brackets.
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + address_of(settings_.from) + ">").c_str());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_message);
        curl_easy_setopt(curl, CURLOPT_READDATA, &state);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        // Keeps libcurl from using signals for its timeouts, since it runs on a worker thread.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        CURLcode rc = curl_easy_perform(curl);
        curl_slist_free_all(rcpt);
        curl_easy_cleanup(curl);
        if (rc == CURLE_OK)
            return {};
        // Prefers libcurl's detailed text from the error buffer, falling back to the generic text
        // for the code.
        return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
    }

    mail_settings settings_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<mail_message> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

std::string format_mail(const mail_message& m, const std::string& from,
                        std::chrono::system_clock::time_point at) {
    // The Date header is always in UTC with a +0000 offset, from gmtime_r.
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string out;
    out += "Date: " + std::string(date) + "\r\n";
    out += "From: " + from + "\r\n";
    out += "To: <" + m.to + ">\r\n";
    out += "Subject: " + m.subject + "\r\n";
    out += "Message-ID: <" + crypto::random_id() + "@" + domain_of(from) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    // Carriage returns are dropped and each LF becomes CRLF, so "a\r\nb" and "a\nb" both give
    // "a\r\nb".
    for (char c : m.text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    // Makes the body end in CRLF. An empty text adds nothing here, since the header block already
    // ends with one.
    if (!out.ends_with("\r\n"))
        out += "\r\n";
    return out;
}

bool read_mail_credentials(const std::filesystem::path& file, std::string& user, std::string& password) {
    std::ifstream in(file);
    if (!in)
        return false;
    auto line = [&](std::string& out) {
        if (!std::getline(in, out))
            return false;
        // Trims trailing CR and spaces, so a file saved with CRLF ends still works. A line left
        // empty counts as missing.
        while (!out.empty() && (out.back() == '\r' || out.back() == ' '))
            out.pop_back();
        return !out.empty();
    };
    // user is read first. If that fails, password is left untouched.
    return line(user) && line(password);
}

std::unique_ptr<mailer> make_mailer(const mail_settings& settings) {
    // An empty smtp_url selects the folder mailer, whose constructor creates the folder and throws
    // if it cannot.
    if (settings.smtp_url.empty())
        return std::make_unique<folder_mailer>(settings.folder, settings.from);
    return std::make_unique<smtp_mailer>(settings);
}

} // namespace rizazo
