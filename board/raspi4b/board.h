// the Raspberry Pi 4 (BCM2711): a Pi board whose pins hold their pulls in
// two bits each
#pragma once
#include "platform/bcm283x/pi_board.h"

static const bcm_pull_control BOARD_PULL_CONTROL = BCM_PULL_PUP_PDN;
