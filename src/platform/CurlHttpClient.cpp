#include "platform/CurlHttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quiltara {
namespace {

// libcurl's process-wide set-up, done once before the first handle.
void InitialiseCurlOnce() {
    static const bool initialised = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)initialised;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

HeaderList MakeHeaderList(const std::vector<std::string>& lines) {
    HeaderList list;
    for (const std::string& line : lines) {
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        list.release();
        list.reset(grown);
    }
    return list;
}

// Redirects followed for one request; the answer after the last is final.
constexpr int kMostRedirects = 10;

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The lower-case scheme and host of a URL; empty when it cannot be read.
std::pair<std::string, std::string> SchemeAndHost(const std::string& url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return {};
    }
    std::pair<std::string, std::string> parts;
    for (const auto& [part, text] :
         {std::pair{CURLUPART_SCHEME, &parts.first}, std::pair{CURLUPART_HOST, &parts.second}}) {
        char* raw = nullptr;
        if (curl_url_get(parsed.get(), part, &raw, 0) != CURLUE_OK) {
            return {};
        }
        const std::unique_ptr<char, CurlFree> owned(raw);
        for (const char* c = raw; *c != '\0'; ++c) {
            *text += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
    }
    return parts;
}

// Whether the caller's header lines may go with a request for to, made on
// the way to from: on the same host only, and never from https to plain http.
bool SameHost(const std::string& from, const std::string& to) {
    const auto [fromScheme, fromHost] = SchemeAndHost(from);
    const auto [toScheme, toHost] = SchemeAndHost(to);
    return !fromHost.empty() && fromHost == toHost &&
           !(fromScheme == "https" && toScheme == "http");
}

bool IsRedirectStatus(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a complete answer sends the client: an http or https URL of a
// redirect status; nothing for any other answer, which is final.
std::optional<std::string> RedirectTarget(CURL* curl) {
    const char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (!IsRedirectStatus(curl) || location == nullptr) {
        return std::nullopt;
    }
    const std::string target = location;
    const std::string scheme = SchemeAndHost(target).first;
    if (scheme != "http" && scheme != "https") {
        return std::nullopt;
    }
    return target;
}

// What one transfer's callbacks share. A callback must never let an
// exception unwind through libcurl, so a sink's exception is kept here and
// thrown again once curl_easy_perform has returned.
struct Transfer {
    CURL* curl = nullptr;
    HttpBodySink* sink = nullptr;
    bool mayFollow = false; // a redirect is followed: its body is not the answer's
    bool location = false;  // the answer under way named a Location
    std::optional<bool> redirected;
    unsigned long long bodyBytes = 0;
    std::exception_ptr sinkError;
    bool withdrawn = false;
};

// libcurl calls this often during a transfer, and about once a second while
// nothing arrives: a stop ends even a stalled transfer within a second.
int OnProgress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(userData);
    if (transfer->sink->StopRequested()) {
        transfer->withdrawn = true;
        return 1; // CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

// Notes whether the answer under way (the last status line seen) has a
// Location: libcurl tells its redirect URL only once the transfer is done.
size_t ReceiveHeader(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const std::string_view line(data, size * count);
    const auto startsWith = [&line](std::string_view prefix) {
        return line.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    };
    if (startsWith("http/")) {
        transfer->location = false;
    } else if (startsWith("location:")) {
        transfer->location = true;
    }
    return size * count;
}

size_t ReceiveBody(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    const size_t total = size * count;
    if (!transfer->redirected) {
        // The head is complete once the body begins. A redirect's body is
        // dropped whether or not its Location can be followed: it is no tile.
        transfer->redirected =
            transfer->mayFollow && transfer->location && IsRedirectStatus(transfer->curl);
    }
    if (*transfer->redirected) {
        return total;
    }
    try {
        size_t done = 0;
        while (done < total) {
            const size_t block = std::min(total - done, HttpClient::kMaxBlockSize);
            transfer->sink->WriteBlock(
                std::span<const std::byte>(reinterpret_cast<const std::byte*>(data + done), block));
            done += block;
            transfer->bodyBytes += block;
        }
    } catch (...) {
        transfer->sinkError = std::current_exception();
        return 0; // makes libcurl end the transfer with CURLE_WRITE_ERROR
    }
    return total;
}

// A host that a connect-to entry ("HOST:PORT:TARGET:PORT") sends elsewhere:
// the entry says where its requests go, so no proxy stands in between.
bool IsRoutedHost(const std::string& host, const std::vector<std::string>& connectTo) {
    return std::any_of(connectTo.begin(), connectTo.end(), [&host](const std::string& entry) {
        return SchemeAndHost("http://" + entry.substr(0, entry.find(':'))).second == host;
    });
}

// The proxy's address as it may be shown, in place of the address itself in
// a text of libcurl's (which quotes an address it cannot read).
std::string Masked(std::string text, const ProxyRoute& proxy) {
    const std::string masked = MaskedProxy(proxy.url);
    if (masked == proxy.url) {
        return text;
    }
    for (auto at = text.find(proxy.url); at != std::string::npos;
         at = text.find(proxy.url, at + masked.size())) {
        text.replace(at, proxy.url.size(), masked);
    }
    return text;
}

void ApplyProxy(CURL* curl, const ProxyChoice& choice) {
    switch (choice.kind) {
        case ProxyChoice::Kind::Environment:
            break; // libcurl reads the environment's variables itself
        case ProxyChoice::Kind::Direct:
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            break;
        case ProxyChoice::Kind::Given:
            // no_proxy still applies: libcurl reads it whenever CURLOPT_NOPROXY is unset.
            curl_easy_setopt(curl, CURLOPT_PROXY, choice.url.c_str());
            break;
    }
    // Whatever way of signing in the proxy asks for, not only Basic.
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
}

// Throws HttpProxyError when the request failed at its proxy; a failure of
// the server behind it is left to the caller.
void CheckProxyAnswer(CURL* curl, CURLcode code, const std::string& url, const ProxyRoute& proxy,
                      const std::string& curlText) {
    long tunnel = 0;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connected = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
    std::string what;
    if (tunnel == 407 || status == 407) {
        what = MaskedProxy(proxy.url) != proxy.url
                   ? "did not accept the user name and password in its address (407 Proxy "
                     "Authentication Required)"
                   : "asks for a user name and password (407 Proxy Authentication Required); "
                     "give them in its address, as http://USER:PASSWORD@HOST:PORT";
    } else if (tunnel >= 300) {
        what = "refused to connect to " + SchemeAndHost(url).second + " (answer " +
               std::to_string(tunnel) + ")";
    } else if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT ||
               code == CURLE_UNSUPPORTED_PROTOCOL ||
               (code == CURLE_OPERATION_TIMEDOUT && connected == 0 && status == 0)) {
        what = "cannot be reached: " + curlText;
    } else if (code == CURLE_PROXY) {
        what = "refused the connection: " + curlText;
    } else {
        return;
    }
    throw HttpProxyError(
        url, Masked("the proxy '" + proxy.url + "' (" + proxy.origin + ") " + what, proxy));
}

bool ResponseBegan(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status != 0;
}

} // namespace

// Owns the one easy handle of a client.
class CurlHttpClient::Easy {
public:
    Easy() : handle_(curl_easy_init()) {
        if (handle_ == nullptr) {
            throw std::runtime_error("curl_easy_init failed");
        }
    }
    ~Easy() { curl_easy_cleanup(handle_); }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    CURL* Get() const { return handle_; }

private:
    CURL* handle_;
};

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Timeouts{}) {}

CurlHttpClient::CurlHttpClient(const Timeouts& timeouts) : timeouts_(timeouts) {
    InitialiseCurlOnce();
    easy_ = std::make_unique<Easy>();
}

CurlHttpClient::~CurlHttpClient() = default;

HttpResult CurlHttpClient::Get(const std::string& url, const std::vector<std::string>& headerLines,
                               HttpBodySink& sink) {
    // Redirects are followed here rather than by libcurl, which would send
    // the header lines (a source's key among them) to whatever host the
    // server names.
    static const std::vector<std::string> kNoLines;
    std::string next = url;
    for (int hop = 0;; ++hop) {
        const bool ownHost = SameHost(url, next);
        std::optional<std::string> target;
        HttpResult result =
            Perform(next, ownHost ? headerLines : kNoLines, sink, hop < kMostRedirects, target);
        if (!target) {
            return result;
        }
        next = *target;
    }
}

HttpResult CurlHttpClient::Perform(const std::string& url,
                                   const std::vector<std::string>& headerLines, HttpBodySink& sink,
                                   bool mayFollow, std::optional<std::string>& redirect) {
    CURL* curl = easy_->Get();
    // Options of an earlier request are dropped; the connection cache stays.
    curl_easy_reset(curl);
    const HeaderList headers = MakeHeaderList(headerLines);
    const HeaderList connectTo = MakeHeaderList(connectTo_);
    static const ProxyChoice kDirect = ProxyChoice::None();
    const auto [scheme, host] = SchemeAndHost(url);
    Transfer transfer;
    transfer.curl = curl;
    transfer.sink = &sink;
    transfer.mayFollow = mayFollow;
    char errorText[CURL_ERROR_SIZE] = "";

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl decides which proxy carries the request; ProxyFor makes the
    // same choice, so that a failure can name the proxy.
    const ProxyChoice& choice = IsRoutedHost(host, connectTo_) ? kDirect : proxy_;
    const std::optional<ProxyRoute> proxy = ProxyFor(scheme, host, choice);
    ApplyProxy(curl, choice);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxBlockSize));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeouts_.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeouts_.lowSpeedSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, timeouts_.lowSpeedBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeouts_.totalSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ReceiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReceiveHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    if (connectTo) {
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo.get());
    }

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.sinkError) {
        std::rethrow_exception(transfer.sinkError);
    }
    if (transfer.withdrawn) {
        throw RequestWithdrawn(url);
    }
    HttpResult result;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.bodyBytes = transfer.bodyBytes;
    result.complete = code == CURLE_OK;
    // libcurl reads both forms of Retry-After (seconds, or a date it turns
    // into seconds from now); 0 means none, or none worth waiting for.
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0) {
        result.retryAfter = std::chrono::seconds(retryAfter);
    }
    const std::string reason = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    if (proxy) {
        CheckProxyAnswer(curl, code, url, *proxy, reason);
    }
    // A body that ends early is an answer like any other: what came is
    // kept, and the caller judges it. Everything else means there was no
    // usable answer, or the server stopped sending.
    const bool endedEarly =
        (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR) && ResponseBegan(curl);
    if (code != CURLE_OK && !endedEarly) {
        throw HttpConnectionError(url, proxy ? Masked(reason, *proxy) : reason);
    }
    if (mayFollow) {
        redirect = RedirectTarget(curl);
    }
    return result;
}

} // namespace quiltara
