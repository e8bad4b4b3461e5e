// dm-regwrite: writes one device key into the registry stand-in; see Usage() for the command.
#include <iostream>
#include <string>
#include <vector>

#include "RegWriteCommand.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    regwrite::Request request;
    std::string error;
    if (!regwrite::ParseArgs(args, request, error)) {
        std::cerr << "dm-regwrite: " << error << "\nTry 'dm-regwrite --help' for the usage.\n";
        return regwrite::kExitUsage;
    }
    if (request.help) {
        std::cout << regwrite::Usage();
        return regwrite::kExitOk;
    }
    return regwrite::Run(request, std::cout, std::cerr);
}
