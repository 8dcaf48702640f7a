// Entry point of the zsc tool.
#include "tools/zsc/cli.h"

#include <csignal>
#include <exception>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
// x265 3.5 leaves allocations of its own behind on every encoder it opens
// and closes (its zone parameters with their copied strings, its filter row
// buffers): about a kilobyte to tens of kilobytes each, none of them ours.
// A sanitizer build of zsc reports leaks of its own and of this library, not
// those, and says nothing of what it passed over. The runtime looks the hooks
// up by name, hence default visibility.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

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
