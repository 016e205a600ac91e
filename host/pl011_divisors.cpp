#include "host/pl011_divisors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/serial.h"
#include "uart/pl011_divisor.h"

bool pl011_divisors_for(uint32_t clock, uint32_t baud, pl011_divisors *d)
{
	if (baud == 0)
		return false;
	uint64_t sixty_fourths = pl011_sixty_fourths(clock, baud);
	if (!pl011_sixty_fourths_usable(sixty_fourths))
		return false;
	// rounding errs by half a 64th at most, of a divisor of 1 or more:
	// under 0.8%, inside the 1% a line allows, wherever the range holds
	if (d) {
		d->ibrd = (uint32_t)(sixty_fourths / 64);
		d->fbrd = (uint32_t)(sixty_fourths % 64);
		d->rate = 4.0 * clock / (double)sixty_fourths;
		d->error = d->rate / baud - 1;
	}
	return true;
}

std::string pl011_refusal(uint32_t clock, uint32_t baud)
{
	std::vector<int> near;
	for (int s : serial_bauds())
		if (pl011_divisors_for(clock, (uint32_t)s, nullptr))
			near.push_back(s);
	auto distance = [baud](int s) { return std::abs((int64_t)s - (int64_t)baud); };
	std::stable_sort(near.begin(), near.end(), [&](int a, int b) { return distance(a) < distance(b); });
	near.resize(std::min<size_t>(near.size(), 2));

	char divisor[32];
	snprintf(divisor, sizeof divisor, "%g", clock / (16.0 * baud));
	std::string why = "at " + std::to_string(clock) + " Hz the PL011 cannot make " + std::to_string(baud) +
			  " baud: its divisor would be " + divisor + ", outside 1 to 65535; ";
	if (near.empty())
		return why + "it makes no standard speed";
	why += "the nearest standard speeds it makes: ";
	for (size_t i = 0; i < near.size(); i++)
		why += (i ? ", " : "") + std::to_string(near[i]);
	return why;
}
