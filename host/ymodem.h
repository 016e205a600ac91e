// the sender's side of YMODEM (Chuck Forsberg's XMODEM/YMODEM protocol
// reference, 1988), as U-Boot's loady receives it: a block 0 with the
// file's name and size, 1 KiB blocks of data with a CRC-16 each, EOT, and
// an empty block 0 that ends the batch. the receiver asks with 'C' for
// CRC mode and answers each block with ACK, or NAK to have it sent again,
// or CAN to give up
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/serial.h"

enum : uint8_t {
	YMODEM_SOH = 0x01,   // a 128-byte block follows
	YMODEM_STX = 0x02,   // a 1024-byte block follows
	YMODEM_EOT = 0x04,
	YMODEM_ACK = 0x06,
	YMODEM_NAK = 0x15,
	YMODEM_CAN = 0x18,
	YMODEM_CRC = 'C',   // the receiver wants CRC-16 blocks
};

inline constexpr size_t YMODEM_BLOCK = 1024;

// CRC-16/XMODEM: polynomial 0x1021, from 0, no reflection
uint16_t ymodem_crc16(std::string_view data);

// block n of data (up to YMODEM_BLOCK bytes, the rest filled with SUB,
// 0x1a): STX, n, 255 - n, the bytes, the CRC high byte first
std::string ymodem_data_block(uint8_t n, std::string_view data);

// block 0: the file's name and its size in decimal, NUL after each, in a
// 128-byte block; an empty name ends the batch
std::string ymodem_header_block(const std::string &name, size_t size);

// the file sent as name to a receiver on the line that asks for it with
// 'C' (anything before that, such as a loader's text, passed over): each
// block sent again on NAK, up to a few times; the receiver silent for
// quiet_ms, or its CAN, ends it. progress hears the bytes sent so far.
// false with the reason
bool ymodem_send(serial_session &s, const std::string &name, std::string_view bytes, int quiet_ms,
		 const std::function<void(size_t sent)> &progress, std::string *why);
