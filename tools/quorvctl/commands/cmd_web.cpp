// web: the commissioning page, served to the user's own browser until Ctrl-C.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "commands.h"

#if QUORVCTL_WITH_WEB
#include "web/server.h"
#include "web/serving.h"
#endif

namespace quorvctl {

#if QUORVCTL_WITH_WEB

static Action PrepareWeb(const Invocation& inv) {
    const std::string listen = inv.Option("listen") != nullptr ? *inv.Option("listen") : "127.0.0.1:8080";
    const web::ListenAddress address = web::ParseListenAddress(listen, inv.Has("allow-remote"));
    const bool trace = inv.connection.trace;
    return [address, trace](Context& ctx) {
        if (const auto problem = web::ListenProblem(address)) throw std::runtime_error(*problem);
        // What ends the serving (Ctrl-C and the others) is caught from here on; ending the
        // server stops what the page left moving (a jog, a move) before the tool exits.
        web::EndingWatch watch;

        int status = kExitOk;
        {
            web::Server server(ctx.Line(), address, web::NewToken(), trace);
            std::printf("%s\n", server.Url().c_str());
            std::printf("serving the drives on %s (node %d first); open the address above in a browser, "
                        "Ctrl-C ends\n",
                        ctx.Line().Where().c_str(), ctx.Line().Node());
            std::fflush(stdout);
            bool served = true;
            std::promise<void> ended;
            std::future<void> servingEnded = ended.get_future();
            std::thread serving([&] {
                served = server.Serve();
                ended.set_value();
                web::EndingWatch::Wake();  // ended by itself: wake the wait below
            });
            watch.Wait();
            // A stop that comes before the server has started listening is lost on it, so it
            // is repeated until the serving has ended (a Ctrl-C right after the first line).
            server.Stop();
            while (servingEnded.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
                server.Stop();
            }
            serving.join();
            if (!served) {
                std::fprintf(stderr, "quorvctl: web: serving failed\n");
                status = kExitFailure;
            } else {
                status = watch.Status();
            }
        }
        return status;
    };
}

#else

static Action PrepareWeb(const Invocation& inv) {
    throw UsageError("this quorvctl was built without the commissioning page (Boost, libboost-dev, was not found)",
                     inv.command);
}

#endif

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kWebOptions{
    OptionSpec{"listen", ArgumentKind::Required, "ADDR:PORT", "address to serve (default 127.0.0.1:8080; port 0: a free one)"},
    OptionSpec{"allow-remote", ArgumentKind::None, "", "allow an address other than loopback (the page moves motors)"},
};

const CommandSpec kWebCommand{
    "web", "web [--listen ADDR:PORT] [--allow-remote]", "the commissioning page in a browser",
    "Serves a page for the browser on this machine: the status and alarm bits, live readings and\n"
    "a plot of position and velocity, enable, alarm reset and STOP, moves and jogs, every\n"
    "parameter of the tables to read and write, and the traffic on the line. The first line\n"
    "printed is the page's address with this run's access token; requests without it, or from\n"
    "another web site, are refused. Serves 127.0.0.1 only unless --allow-remote is given.\n"
    "A port that another program listens on is refused. Ctrl-C ends (status 130), SIGTERM\n"
    "(status 0), SIGHUP (129) and SIGQUIT (131); each stops first the jogs still running and\n"
    "every node that the page started a move on (WriteStop).\n"
    "\n"
    "  quorvctl --sim web --listen 127.0.0.1:8080\n",
    kWebOptions, 0, 0, Needs::Drive, &PrepareWeb};

}  // namespace quorvctl
