// the serial session's reads that wait on a quiet line
#include <gtest/gtest.h>

#include <thread>

#include "line_pair.h"

// a quiet read's deadline moves with every byte: an answer that takes
// longer than it in all, but never pauses that long, comes whole
TEST(SerialQuietReads, AnswerLongerThanTheQuietTimeComesWhole)
{
	const int quiet_ms = 500;
	const std::string answer = std::string(60, 'x') + "vantrope> ";
	for (bool until : { false, true }) {
		SCOPED_TRACE(until ? "until the marker" : "exactly");
		line_pair p;
		std::thread writer([&] {
			for (char c : answer) {
				serial_send(p.far, std::string(1, c));
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
		});
		auto start = std::chrono::steady_clock::now();
		serial_read r = until ? serial_read_until_quiet(p.near, "vantrope> ", quiet_ms, 1000)
				      : serial_read_exact_quiet(p.near, answer.size(), quiet_ms);
		writer.join();
		EXPECT_TRUE(r.ok());
		EXPECT_EQ(r.bytes, answer);
		EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(quiet_ms))
			<< "the answer did not outlast the quiet time";
	}
}

TEST(SerialQuietReads, SilenceTooManyBytesAndAClosedLineEndTheRead)
{
	line_pair silent;
	serial_send(silent.far, "par");
	serial_read r = serial_read_exact_quiet(silent.near, 10, 100);
	EXPECT_EQ(r.status, SERIAL_TIMEOUT);
	EXPECT_EQ(r.bytes, "par");

	line_pair noisy;
	serial_send(noisy.far, std::string(100, '?'));
	r = serial_read_until_quiet(noisy.near, "vantrope> ", 10000, 50);
	EXPECT_EQ(r.status, SERIAL_TIMEOUT) << "more bytes than the answer holds";
	EXPECT_EQ(r.bytes.size(), 100u);

	line_pair closed;
	serial_send(closed.far, "bye");
	closed.far = serial_session();
	r = serial_read_until_quiet(closed.near, "vantrope> ", 10000, 50);
	EXPECT_EQ(r.status, SERIAL_CLOSED);
	EXPECT_EQ(r.bytes, "bye");
}
