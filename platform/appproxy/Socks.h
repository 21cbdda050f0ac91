#pragma once

// SOCKS5 wire details shared by the flow front and the flows (RFC 1928).

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/appproxy/NetworkExtension.h"

namespace appproxy::socks {

// The reply code for a flow closed with `error` before it opened.
std::uint8_t replyCode(std::error_code error);
// A reply with the bound address `bound` (any when absent).
std::vector<std::uint8_t> reply(std::uint8_t code, const std::optional<asio::ip::udp::endpoint>& bound = {});
// ATYP, address and port of `endpoint` as SOCKS writes them.
std::vector<std::uint8_t> encodeAddress(const FlowEndpoint& endpoint);
// The header of a UDP datagram relayed to or from `peer`: RSV, FRAG 0 (not fragmented) and its
// address; the payload follows it.
std::vector<std::uint8_t> datagramHeader(const FlowEndpoint& peer);
// Reads ATYP, address and port at `offset`, advancing it; nothing when the bytes are malformed.
std::optional<FlowEndpoint> decodeAddress(const std::uint8_t* data, std::size_t size, std::size_t& offset);

} // namespace appproxy::socks
