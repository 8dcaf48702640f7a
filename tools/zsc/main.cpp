// Entry point of the zsc tool.
#include "tools/zsc/cli.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        return zsc::RunCli(argc, argv, std::cout, std::cerr);
    } catch (const std::bad_alloc&) {
        std::cerr << "zsc: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "zsc: " << e.what() << "\n";
    }
    return 1;
}
