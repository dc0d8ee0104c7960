// web: the commissioning page, served to the user's own browser until Ctrl-C.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "commands.h"

#if QUORVCTL_WITH_WEB
#include "web/server.h"
#endif

namespace quorvctl {

#if QUORVCTL_WITH_WEB
namespace {

// SIGINT and SIGTERM end the serving through a pipe that the main thread waits on.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnWebSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

Action PrepareWeb(const Invocation& inv) {
    const std::string listen = inv.Option("listen") != nullptr ? *inv.Option("listen") : "127.0.0.1:8080";
    const web::ListenAddress address = web::ParseListenAddress(listen, inv.Has("allow-remote"));
    const bool trace = inv.connection.trace;
    return [address, trace](Context& ctx) {
        if (pipe2(gSignalPipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        struct sigaction action {};
        action.sa_handler = OnWebSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        struct sigaction previousInt {}, previousTerm {}, previousPipe {};
        sigaction(SIGINT, &action, &previousInt);
        sigaction(SIGTERM, &action, &previousTerm);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previousPipe);  // a closed browser tab is no reason to end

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
                OnWebSignal(0);  // ended by itself: wake the wait below
            });
            pollfd wait{gSignalPipe[0], POLLIN, 0};
            while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
            }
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
            }
        }
        sigaction(SIGINT, &previousInt, nullptr);
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGPIPE, &previousPipe, nullptr);
        close(gSignalPipe[0]);
        close(gSignalPipe[1]);
        return status;
    };
}

#else

Action PrepareWeb(const Invocation& inv) {
    throw UsageError("this quorvctl was built without the commissioning page (Boost, libboost-dev, was not found)",
                     inv.command);
}

#endif

}  // namespace quorvctl
