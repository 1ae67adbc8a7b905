#include "relay_app.hpp"

#include <csignal>

int main(int argc, char** argv)
{
    // A client that goes away mid-reply must not end the relay.
    std::signal(SIGPIPE, SIG_IGN);
    tavro::relay::StdConsole console;
    std::vector<std::string> args(argv, argv + argc);
    return tavro::relay::runRelay(args, {tavro::relay::processEnvironment(), &console});
}
