// An answer of the account server: the first line is "status content-type", the rest is
// the body. It goes through the client's answer decoding (charset, JSON, error texts)
// and then through the rule of every operation that reads an answer. Only the client's
// two refusals may come out: ApiException and RecordFormatError.
#include "api/ApiClient.h"
#include "models/JsonFields.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace {

template <class F> void refusalsOnly(F f) {
    try {
        f();
    } catch (const ApiException&) {
    } catch (const RecordFormatError&) {
    }
}

template <class Record> void asRecord(const boost::json::value& value) {
    if (value.is_object()) {
        refusalsOnly([&] { (void)Record::fromJson(value.get_object()); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto eol = input.find('\n');
    if (eol == std::string_view::npos) {
        return 0;
    }
    const std::string_view head = input.substr(0, eol);
    ApiClient::Response response;
    const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), response.status);
    if (ec != std::errc() || response.status < 100 || response.status > 599) {
        return 0;
    }
    response.contentType = QByteArray(end, static_cast<qsizetype>(head.data() + head.size() - end)).trimmed();
    response.body = QByteArray(input.data() + eol + 1, static_cast<qsizetype>(size - eol - 1));

    refusalsOnly([&] { (void)ApiClient::_uploadAnswer(response); });
    refusalsOnly([&] { (void)ApiClient::_sessionAnswer(response); });
    boost::json::value value;
    try {
        value = ApiClient::_decodeAny(response);
    } catch (const ApiException&) {
        return 0;
    } catch (const RecordFormatError&) {
        return 0;
    }
    refusalsOnly([&] { (void)ApiClient::_tracksAnswer(value); });
    refusalsOnly([&] { (void)ApiClient::_removedAnswer(value); });
    refusalsOnly([&] { (void)ApiClient::_purgeAnswer(value); });
    refusalsOnly([&] { (void)ApiClient::_familyAnswer(value); });
    asRecord<LibraryDelta>(value);
    asRecord<StorageAccount>(value);
    asRecord<Playlist>(value);
    asRecord<PlanInfo>(value);
    asRecord<AuthSession>(value);
    return 0;
}
