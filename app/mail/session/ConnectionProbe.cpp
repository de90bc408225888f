// The connectivity probe: can the page the settings name be fetched, or else the selected
// internet account's own server be reached, now? Nothing is contacted for a local account
// unless the settings name a page.

#include "MessageStoreSession.h"

#include "AccountsConfig.h"
#include "Settings.h"
#include "Worker.h"

#include <curl/curl.h>

#include <memory>

namespace ambrel {

namespace {

QString configured_probe_address()
{
    for (Settings* settings : { &Settings::user(), &Settings::defaults() }) {
        auto address = settings->read_string("Network", "ProbeAddress");
        if (address && !address->isEmpty())
            return *address;
    }
    return {};
}

// The account's incoming server as a URL whose connection alone answers the question.
QString server_address(store::AccountConfig const& account)
{
    if (account.server.isEmpty())
        return {};
    bool const implicit_tls = account.security.isEmpty() || account.security == "tls";
    QString scheme = account.type == "POP3" ? "pop3" : "imap";
    if (implicit_tls)
        scheme += "s";
    QString const port = account.port ? QString(":%1").arg(*account.port) : QString();
    return QString("%1://%2%3/").arg(scheme, account.server, port);
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Whether `address` answers; runs on the worker's thread and touches nothing of the session.
bool answers(QByteArray const& address)
{
    bool const page = address.startsWith("http");
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return false;
    // Ask the origin server itself, past any cache on the way.
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.constData());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https,imap,imaps,pop3,pop3s");
    // A mail server answers by accepting the connection (and its TLS handshake).
    if (!page)
        curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Ambrel");
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
    return curl_easy_perform(curl.get()) == CURLE_OK;
}

} // namespace

QString MessageStoreSession::probe_address() const
{
    QString const configured = configured_probe_address();
    if (!configured.isEmpty() || !is_internet_account())
        return configured;
    store::AccountConfig const* account = m_session ? m_session->account(m_account_settings.account_name) : nullptr;
    return account ? server_address(*account) : QString();
}

void MessageStoreSession::probe_connection(std::function<void(bool connected)> answer)
{
    QByteArray const address = probe_address().toUtf8();
    if (address.isEmpty()) {
        answer(false);
        return;
    }
    // Made here, on this thread, before any job may use curl.
    static bool const s_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!s_ready) {
        answer(false);
        return;
    }
    host().busy(true);
    auto finish = [this, answer = std::move(answer)](ProbeReply reply) {
        host().busy(false);
        answer(reply.connected);
    };
    if (!m_worker) {
        finish({ answers(address) });
        return;
    }
    m_worker->run<ProbeReply>([address] { return ProbeReply { answers(address) }; }, std::move(finish));
}

} // namespace ambrel
