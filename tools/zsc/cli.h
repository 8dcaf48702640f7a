// Command line of zsc: parses the arguments and runs one command.
#ifndef ZSC_CLI_H
#define ZSC_CLI_H

#include <ostream>

namespace zsc {

// Exit code: 0 on success, 1 when the command failed, 2 for a command line it cannot act on
// (unknown command or option, a missing or out-of-range value). Every message starts with "zsc: ".
int RunCli(int argc, char** argv, std::ostream& out, std::ostream& err);

} // namespace zsc

#endif // ZSC_CLI_H
