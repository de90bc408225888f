// The connectivity probe: can a well-known page be fetched now?

#include "MessageStoreSession.h"

#include "Settings.h"

#include <curl/curl.h>

#include <memory>

namespace ambrel {

namespace {

// Answers quickly and is meant for exactly this question.
constexpr char DEFAULT_PROBE_ADDRESS[] = "https://www.google.com/generate_204";

QString probe_address()
{
    for (Settings* settings : { &Settings::user(), &Settings::defaults() }) {
        auto address = settings->read_string("Network", "ProbeAddress");
        if (address && !address->isEmpty())
            return *address;
    }
    return DEFAULT_PROBE_ADDRESS;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

// FIXME: the probe can wait 20 s on the user-interface thread; its answer should come back
// from the worker, as the sendmail and password commands do.
bool MessageStoreSession::probe_connection()
{
    host().busy(true);
    static bool const s_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    bool connected = false;
    std::unique_ptr<CURL, CurlDeleter> curl(s_ready ? curl_easy_init() : nullptr);
    if (curl) {
        QByteArray const address = probe_address().toUtf8();
        // Ask the origin server itself, past any cache on the way.
        std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
        curl_easy_setopt(curl.get(), CURLOPT_URL, address.constData());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Ambrel");
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
        connected = curl_easy_perform(curl.get()) == CURLE_OK;
    }
    host().busy(false);
    return connected;
}

} // namespace ambrel
