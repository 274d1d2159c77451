// The bench's own command-line options, answered before Qt starts so that
// they need no display. Every other argument is Qt's (-platform, -style, ...).
#pragma once

#include <optional>

// For --help or --version: prints the answer on standard output and gives the
// exit status. Otherwise nothing, and the bench starts.
std::optional<int> answerOwnOptions(int argc, char **argv);
