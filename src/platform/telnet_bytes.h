// Telnet's command bytes and the option numbers the door knows (RFC 854 and
// the option RFCs named in telnet.h). Both links are telnet: the game's,
// which the telnet engine speaks, and the caller's, whose commands the key
// decoder swallows and where the output never sends a 255 as data.
#pragma once

#include <cstdint>

// Command bytes.
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWont = 252;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kGa = 249;
constexpr uint8_t kAyt = 246;
constexpr uint8_t kSe = 240;
constexpr uint8_t kEor = 239;

// Options.
constexpr uint8_t kOptionEcho = 1;
constexpr uint8_t kOptionSga = 3;
constexpr uint8_t kOptionTtype = 24;
constexpr uint8_t kOptionEor = 25;
constexpr uint8_t kOptionNaws = 31;
constexpr uint8_t kOptionMsdp = 69;
constexpr uint8_t kOptionMccp2 = 86;
constexpr uint8_t kOptionGmcp = 201;
