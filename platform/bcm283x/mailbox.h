// the VideoCore's mailbox: messages from the ARM to the Pi's firmware
#pragma once
#include <stdint.h>

enum : uint32_t {
	MAILBOX_PROPERTY = 8,   // the channel of tagged property messages
	MAILBOX_REQUEST = 0,
	MAILBOX_SUCCESS = 0x80000000,
	MAILBOX_TAG_DONE = 0x80000000,   // in a tag's code word, over the value's length
};

extern "C" {
// sends the 16-byte aligned message to the channel and waits for the
// firmware's answer in place; false when it did not answer with success
bool mailbox_call(uint32_t channel, volatile uint32_t *message);
}
