// what the suites run on every QEMU model of a board share: the name a
// case has for the board on a model
#pragma once
#include <string>

// the board's own name on its own model, "raspi3b_on_raspi3ap" on another
inline std::string board_on_model_name(const std::string &board, const std::string &model)
{
	return model == board ? board : board + "_on_" + model;
}
