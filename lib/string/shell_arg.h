#pragma once

#include <string>
#include <string_view>

// Quotes one value for a command line handed to the shell. A value made only
// of safe characters (letters, digits and "@%+=:,./-_") is returned unchanged,
// so plain paths keep their log texts; anything else is single-quoted, with
// each embedded single quote written as '\''. The empty value becomes ''.
std::string ShellArg(std::string_view s);
