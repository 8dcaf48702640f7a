// Entry point of the zsc tool.
#include "tools/zsc/cli.h"

#include <csignal>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    // Past a file size limit a write then fails with EFBIG, which is reported
    // and cleaned up like any other write failure, instead of killing the
    // process with its temporary files on the disk.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return zsc::RunCli(argc, argv, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "zsc: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "zsc: " << e.what() << "\n";
    }
    return 1;
}
