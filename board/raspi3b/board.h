// the Raspberry Pi 3 (BCM2837): a Pi board whose pins' pulls go off by
// clocking a setting into them
#pragma once
#include "platform/bcm283x/pi_board.h"

static const bcm_pull_control BOARD_PULL_CONTROL = BCM_PULL_CLOCKED;
