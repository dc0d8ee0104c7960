// modbus: the line's drives as a Modbus TCP server, for a PLC, until Ctrl-C.
#if QUORVCTL_WITH_MODBUS && !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if QUORVCTL_WITH_MODBUS
#include <boost/asio/ip/address.hpp>
#endif

#include "commands.h"
#include "operations.h"

#if QUORVCTL_WITH_MODBUS
#include "modbus/gateway.h"
#include "modbus/register_map.h"
#include "modbus/tcp_server.h"
#include "web/access.h"
#include "web/serving.h"
#endif

namespace quorvctl {

#if QUORVCTL_WITH_MODBUS
namespace {

std::vector<std::string> ParseAllowList(const std::string& text) {
    std::vector<std::string> addresses;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        boost::system::error_code ec;
        boost::asio::ip::make_address(item, ec);
        if (ec || item.find('%') != std::string::npos) {  // a numeric address, without a scope
            throw UsageError("--allow: '" + item + "' is no numeric address (as 127.0.0.1 or ::1)", "modbus");
        }
        addresses.push_back(item);
        at = comma + 1;
    }
    return addresses;
}

// A connection costs a descriptor: the soft limit is raised to the hard one for the bound.
// Windows has no such limit on its sockets.
void RaiseDescriptorLimit() {
#if !defined(_WIN32)
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

int Serve(Context& ctx, const modbus::RegisterMap& map, const web::ListenAddress& address,
          const NodeSelection& served, modbus::GatewayOptions options, modbus::Limits limits,
          const std::vector<std::string>& allowed) {
    // A port that another program holds is refused before the line is opened.
    if (const auto problem = web::ListenProblem(address, "modbus")) throw std::runtime_error(*problem);
    // --sim, --device: a line of its own for the length of the serving.
    std::optional<Session> own;
    Session& line = ctx.session != nullptr ? *ctx.session : own.emplace(ctx.invocation.connection);
    options.nodes = SelectedNodes(served, line);  // all: the nodes that answer now
    RaiseDescriptorLimit();

    // What ends the serving (web/serving.h: the signals on POSIX, the console's events on
    // Windows) is caught from here on, and held until every node served has been stopped: the
    // watch outlives the gateway.
    web::EndingWatch watch;
    {
        // The server is made first and ends last: the gateway, which ends before it (and stops
        // every node served), may still post answers to it. The server's thread has ended by
        // then.
        modbus::Gateway* target = nullptr;
        modbus::TcpServer server(address.host, address.port, limits, allowed,
                                 [&target](std::uint8_t unit, std::span<const std::uint8_t> pdu, modbus::TcpServer::Reply reply) {
                                     target->Handle(unit, pdu, std::move(reply));
                                 });
        modbus::Gateway gateway(line.Port(), map, options);
        target = &gateway;
        gateway.Start();
        const std::string where = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                                  ":" + std::to_string(server.Port());
        std::printf("listening on %s\n", where.c_str());
        std::string units;
        for (const int node : options.nodes) {
            if (!units.empty()) units += ',';
            units += std::to_string(node);
        }
        std::printf("serving units %s of %s, polled every %d ms, writes %s; Ctrl-C ends\n", units.c_str(),
                    line.Where().c_str(), static_cast<int>(options.pollInterval.count()),
                    options.allowWrites ? "on" : "off (STOP only)");
        std::fflush(stdout);
        // A Stop before the server runs is kept by it: Run then returns at once.
        std::thread serving([&server] { server.Run(); });
        watch.Wait();
        server.Stop();
        serving.join();
    }
    return watch.Status();  // SIGTERM ends as asked: 0; the others 128 + the signal
}

}  // namespace

static Action PrepareModbus(const Invocation& inv) {
    const std::string* reals = inv.Option("reals");
    if (reals != nullptr && *reals != "scaled" && *reals != "float") {
        throw UsageError("--reals takes scaled or float, not '" + *reals + "'", "modbus");
    }
    const modbus::RealForm form = reals != nullptr && *reals == "float" ? modbus::RealForm::Float : modbus::RealForm::Scaled;
    if (inv.Has("print-map")) {
        return [form](Context&) {
            const modbus::RegisterMap map(form);
            std::fputs(map.Csv().c_str(), stdout);
            FlushOutput();
            return kExitOk;
        };
    }
    if (!inv.Has("listen")) throw UsageError("modbus needs --listen ADDR:PORT (or --print-map)", "modbus");
    web::ListenAddress address;
    try {
        address = web::ParseListenAddress(*inv.Option("listen"), inv.Has("allow-remote"));
    } catch (const UsageError& e) {
        throw UsageError(e.what(), "modbus");
    }
    NodeSelection served;  // none given: --node's first
    if (const std::string* nodes = inv.Option("nodes")) served = ParseNodeList(*nodes, "--nodes", "modbus");
    modbus::GatewayOptions options;
    if (const std::string* interval = inv.Option("poll")) {
        options.pollInterval = std::chrono::milliseconds(ParseInteger(*interval, 10, 60000, "--poll", "modbus"));
    }
    options.allowWrites = inv.Has("allow-writes");
    options.trace = inv.connection.trace;
    modbus::Limits limits;
    if (const std::string* count = inv.Option("max-connections")) {
        limits.connections = static_cast<std::size_t>(ParseInteger(*count, 1, 4096, "--max-connections", "modbus"));
    }
    std::vector<std::string> allowed;
    if (const std::string* list = inv.Option("allow")) allowed = ParseAllowList(*list);
    return [form, address, served, options, limits, allowed](Context& ctx) {
        const modbus::RegisterMap map(form);
        return Serve(ctx, map, address, served, options, limits, allowed);
    };
}

#else

static Action PrepareModbus(const Invocation& inv) {
    throw UsageError("this quorvctl was built without the Modbus server (Boost, libboost-dev, was not found)",
                     inv.command);
}

#endif

constexpr std::array kModbusOptions{
    OptionSpec{"listen", ArgumentKind::Required, "ADDR:PORT", "address to serve (a loopback address unless --allow-remote; port 0: a free one)"},
    OptionSpec{"allow-remote", ArgumentKind::None, "", "allow an address other than loopback (Modbus has no authentication)"},
    OptionSpec{"allow-writes", ArgumentKind::None, "", "serve the writes: parameters, enable, disable, alarm reset, FL (STOP always)"},
    OptionSpec{"allow", ArgumentKind::Required, "ADDR,...", "serve only these client addresses"},
    OptionSpec{"nodes", ArgumentKind::Required, "LIST", "the nodes served, as 1,2,5-8 or all (those that answer at the start; default: --node)"},
    OptionSpec{"poll", ArgumentKind::Required, "MS", "a poll cycle of every node every MS (default 100)"},
    OptionSpec{"reals", ArgumentKind::Required, "FORM", "real parameters as scaled (thousandths, default) or float (IEEE)"},
    OptionSpec{"max-connections", ArgumentKind::Required, "N", "connections held at most (default 1000)"},
    OptionSpec{"print-map", ArgumentKind::None, "", "print the register map as CSV and end"},
};

const CommandSpec kModbusCommand{
    "modbus",
    "modbus --listen ADDR:PORT [--allow-writes] [--allow-remote] [--allow ADDR,...] [--nodes LIST]\n"
    "         [--poll MS] [--reals FORM] [--max-connections N] | modbus --print-map [--reals FORM]",
    "serve the drives to a PLC over Modbus TCP",
    "Serves the drives of the line as a Modbus TCP server: the unit id is the node number (0 and\n"
    "255: the unaddressed drive), the register map is made from the library's tables (status\n"
    "and alarm bits as discrete inputs, codes and readings as input registers, parameters as\n"
    "holding registers, STOP, enable, disable, alarm reset and FL as coils; --print-map prints\n"
    "it).\n"
    "Values are polled in the background every --poll MS and served from the last poll; input\n"
    "register 3 is the poll's age in milliseconds. Writes are refused (exception 01) unless\n"
    "--allow-writes; STOP (coil 0) is always served and goes ahead of every poll. Modbus has no\n"
    "authentication: the server listens on loopback unless --allow-remote, and --allow limits\n"
    "the clients. Every exit (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, an error; on Windows Ctrl-C,\n"
    "Ctrl-Break, closing the console, a logoff or a shutdown) stops every node served\n"
    "(WriteStop) first. Ctrl-C ends with status 130, SIGTERM 0, SIGHUP 129, SIGQUIT 131; on\n"
    "Windows every console event 130.\n"
    "\n"
    "  quorvctl --device /dev/ttyUSB0 modbus --listen 127.0.0.1:5020 --nodes 1-8\n",
    kModbusOptions, 0, 0, Needs::Nothing, &PrepareModbus};

}  // namespace quorvctl
