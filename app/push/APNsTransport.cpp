#include "app/push/APNsTransport.h"

#include <mutex>

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace APNsTransport {

namespace {

#ifndef NDEBUG
std::mutex testPeerLock;
std::string testAddress;
std::string testCAFile;
#endif

// The body read so far; reading stops once it holds more than any error answer can be.
struct Collected {
    std::string* body;
    bool cut = false;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
    auto& collected = *static_cast<Collected*>(target);
    const std::size_t bytes = size * count;
    const std::size_t room = maximumResponseBody - collected.body->size();
    if (bytes > room) {
        collected.body->append(data, room);
        collected.cut = true;
        return 0; // ends the transfer; the status is already known
    }
    collected.body->append(data, bytes);
    return bytes;
}

// Transfers run on the background pool, whose threads live on (to the end of the process, often).
// OpenSSL keeps per-thread state (the error queue) until its thread ends; each transfer gives it
// back as it finishes, so no thread's end, however late or racing the exit, has it to free.
struct ThreadStateRelease {
    ~ThreadStateRelease() { OPENSSL_thread_stop(); }
};

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

#ifndef NDEBUG
void setTestPeer(const std::string& address, const std::string& caFile) {
    std::lock_guard lock(testPeerLock);
    testAddress = address;
    testCAFile = caFile;
}
#endif

Response send(const APNs::Request& request) {
    const ThreadStateRelease release;
    initialiseOnce();
    CURL* curl = curl_easy_init();
    if (!curl)
        throw NetworkError("The connection couldn’t be set up.");
    Response response;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // The library's own lines are removed: the service gets exactly the headers above.
    for (const char* removed : {"Accept:", "Content-Type:", "Expect:"})
        headers = curl_slist_append(headers, removed);
    curl_slist* connectTo = nullptr;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    Collected collected{&response.body};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
#ifndef NDEBUG
    std::string caFile;
    {
        std::lock_guard lock(testPeerLock);
        if (!testAddress.empty()) {
            // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" with an empty host and port: every
            // request of this transfer goes to the test peer.
            connectTo = curl_slist_append(connectTo, ("::" + testAddress).c_str());
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
        }
        caFile = testCAFile;
    }
    if (!caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
#endif

    CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_WRITE_ERROR && collected.cut)
        result = CURLE_OK;
    long status = 0;
    long version = 0;
    if (result == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(connectTo);
    if (result != CURLE_OK)
        throw NetworkError(errorText[0] ? errorText : curl_easy_strerror(result));
    if (version != CURL_HTTP_VERSION_2_0)
        throw NetworkError("The push service didn’t answer over HTTP/2.");
    response.status = static_cast<int>(status);
    return response;
}

} // namespace APNsTransport
