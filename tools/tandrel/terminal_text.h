// Text from a lock file is untrusted: anyone who can write the shared folder writes it. Before it
// reaches a terminal, every control character is shown as an escape instead of being obeyed.
#ifndef TANDREL_TOOLS_TANDREL_TERMINAL_TEXT_H
#define TANDREL_TOOLS_TANDREL_TERMINAL_TEXT_H

#include <string>

namespace tandrel::cli {

// "\x1b[2J" becomes the eight characters \x1b[2J; a backslash becomes two.
std::string printable(const std::string& text);

// A path, the same way, but on Windows, where a backslash separates folders and can be no part of
// a name, with each backslash as it was typed: "C:\\data\\proj.dat" shows as C:\data\proj.dat.
std::string printable_path(const std::string& path);

} // namespace tandrel::cli

#endif
