#pragma once
// Runs another program to its end on the calling thread.

#include <string>
#include <vector>

#include "host/base/result.hpp"
#include "host/updater/secret_text.hpp"

namespace veloran {

// Runs `argv` (the program looked up on PATH) with `input` on its standard
// input (/dev/null when there is none) and its output discarded. Answers
// its exit status (-1 when a signal ended it); a program that cannot be
// started fails with the system's message.
Result<int> run_program(const std::vector<std::string>& argv, const SecretText* input = nullptr);

// Runs `argv` and keeps what it writes to standard output, for a password
// prompt. False, and `output` empty, when the program could not be started
// or did not exit with status 0.
bool read_program_output(const std::vector<std::string>& argv, SecretText& output);

}  // namespace veloran
