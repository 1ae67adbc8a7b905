#include "relay_app.hpp"

#include <malloc.h>

#include <csignal>

int main(int argc, char** argv)
{
    // A client that goes away mid-reply must not end the relay.
    std::signal(SIGPIPE, SIG_IGN);
    // Request bodies and pages of a few MiB come and go all the time: keep them on the heap for reuse
    // instead of mapping and faulting in fresh pages for every request.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    tavro::relay::StdConsole console;
    std::vector<std::string> args(argv, argv + argc);
    return tavro::relay::runRelay(args, {tavro::relay::processEnvironment(), &console});
}
