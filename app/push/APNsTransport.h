#pragma once

#include <string>

#include "app/push/APNs.h"

// Sends a push request over HTTP/2 (libcurl with nghttp2) and answers the service's status and
// body. TLS is verified against the system's certificate authorities, and the request goes to the
// host its URL names, in every release build.
namespace APNsTransport {

// The most of an answer's body that is read: the service's error answers are a small JSON object,
// and nothing it sends back is worth more.
inline constexpr std::size_t maximumResponseBody = 64 * 1024;

struct Response {
    int status = 0;
    std::string body;
};

// Thrown when no HTTP answer arrives (no connection, TLS failure, time-out); its text is the
// transfer library's description.
struct NetworkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends `request` exactly (the answer's body is read up to maximumResponseBody bytes, then the
// transfer ends): its method, its headers and no others of the library's own (no accept,
// content type or expect lines), its body byte for byte. Blocks; run it in background work.
Response send(const APNs::Request& request);

#ifndef NDEBUG
// Test builds only: connects to `address` ("127.0.0.1:port") instead of the push service's host
// (the URL, SNI and :authority stay the service's) and trusts the CA in `caFile` instead of the
// system's. Empty strings restore the real route.
void setTestPeer(const std::string& address, const std::string& caFile);
#endif

} // namespace APNsTransport
