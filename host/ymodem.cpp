#include "host/ymodem.h"

#include <algorithm>

uint16_t ymodem_crc16(std::string_view data)
{
	uint16_t crc = 0;
	for (unsigned char c : data) {
		crc ^= (uint16_t)(c << 8);
		for (int bit = 0; bit < 8; bit++)
			crc = (uint16_t)(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
	}
	return crc;
}

static std::string block(uint8_t kind, uint8_t n, const std::string &payload)
{
	uint16_t crc = ymodem_crc16(payload);
	return std::string{ (char)kind, (char)n, (char)(255 - n) } + payload + (char)(crc >> 8) + (char)(crc & 0xff);
}

std::string ymodem_data_block(uint8_t n, std::string_view data)
{
	std::string payload(data.substr(0, YMODEM_BLOCK));
	payload.resize(YMODEM_BLOCK, '\x1a');
	return block(YMODEM_STX, n, payload);
}

std::string ymodem_header_block(const std::string &name, size_t size)
{
	std::string payload;
	if (!name.empty())
		payload = name + '\0' + std::to_string(size) + '\0';
	payload.resize(128, '\0');
	return block(YMODEM_SOH, 0, payload);
}

static const int TRIES = 10;

// the receiver's next byte, or -1 when the line stayed silent or closed
static int next_byte(serial_session &s, int quiet_ms)
{
	if (s.pending.empty()) {
		serial_read r = serial_read_some(s, quiet_ms);
		s.pending = r.bytes;
		if (s.pending.empty())
			return -1;
	}
	int c = (unsigned char)s.pending[0];
	s.pending.erase(0, 1);
	return c;
}

// the receiver's next byte among those that answer a sender, others
// (its text, line noise) passed over
static int next_answer(serial_session &s, int quiet_ms, std::initializer_list<int> answers)
{
	for (int c; (c = next_byte(s, quiet_ms)) >= 0;)
		for (int a : answers)
			if (c == a)
				return c;
	return -1;
}

// a block sent until the receiver ACKs it
static bool deliver(serial_session &s, const std::string &block, int quiet_ms, std::string *why)
{
	for (int attempt = 0; attempt < TRIES; attempt++) {
		if (!serial_send(s, block)) {
			*why = "the line closed";
			return false;
		}
		int c = next_answer(s, quiet_ms, { YMODEM_ACK, YMODEM_NAK, YMODEM_CAN });
		if (c == YMODEM_ACK)
			return true;
		if (c != YMODEM_NAK) {
			*why = c == YMODEM_CAN ? "the receiver cancelled" : "no answer to a block";
			return false;
		}
	}
	*why = "a block refused " + std::to_string(TRIES) + " times";
	return false;
}

static bool asked(serial_session &s, int quiet_ms, std::string *why)
{
	if (next_answer(s, quiet_ms, { YMODEM_CRC }) == YMODEM_CRC)
		return true;
	*why = "the receiver did not ask for the file";
	return false;
}

bool ymodem_send(serial_session &s, const std::string &name, std::string_view bytes, int quiet_ms,
		 const std::function<void(size_t sent)> &progress, std::string *why)
{
	if (!asked(s, quiet_ms, why) || !deliver(s, ymodem_header_block(name, bytes.size()), quiet_ms, why) ||
	    !asked(s, quiet_ms, why))
		return false;
	uint8_t n = 1;
	for (size_t done = 0; done < bytes.size(); done += YMODEM_BLOCK, n++) {
		if (!deliver(s, ymodem_data_block(n, bytes.substr(done, YMODEM_BLOCK)), quiet_ms, why))
			return false;
		progress(std::min(bytes.size(), done + YMODEM_BLOCK));
	}
	// EOT, which a receiver may NAK once to be sure of it
	const std::string eot(1, (char)YMODEM_EOT);
	int c = YMODEM_NAK;
	for (int attempt = 0; attempt < TRIES && c == YMODEM_NAK; attempt++) {
		if (!serial_send(s, eot)) {
			*why = "the line closed";
			return false;
		}
		c = next_answer(s, quiet_ms, { YMODEM_ACK, YMODEM_NAK, YMODEM_CAN });
	}
	if (c != YMODEM_ACK) {
		*why = "the end of the file was not taken";
		return false;
	}
	// the batch ends with an empty block 0
	return asked(s, quiet_ms, why) && deliver(s, ymodem_header_block("", 0), quiet_ms, why);
}
