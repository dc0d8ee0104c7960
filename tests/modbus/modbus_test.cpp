// quorvctl modbus as a PLC meets it: the tool as a process on a simulated line of 8 drives (the
// simulator served by this test, so that it can look at what reached the drives), reached by
// three Modbus clients that share no code with it: libmodbus (linked here), Debian's mbpoll
// and python3-pymodbus (run as processes).
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "quorv/sim.h"
#include "sim_frames.h"

namespace {

using namespace quorv::testing;
using namespace std::chrono_literals;
using quorv::sim::Simulator;

struct Row {
    std::string kind;
    int address = 0;
    int count = 0;
    std::string name, mnemonic, type;
    double scale = 1;
    std::string line;  // as printed
};

std::vector<Row> ParseMap(const std::string& csv) {
    std::vector<Row> rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> f;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) f.push_back(cell);
        if (f.size() == 6) f.push_back("");
        if (f.size() != 7) throw std::runtime_error("bad row: " + line);
        rows.push_back(Row{f[0], std::stoi(f[1]), std::stoi(f[2]), f[3], f[4], f[5], std::stod(f[6]), line});
    }
    return rows;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of registers as the map's type says (high word first).
double Decode(const Row& row, const std::uint16_t* words) {
    if (row.type == "u16") return words[0] * row.scale;
    if (row.type == "i16") return static_cast<std::int16_t>(words[0]) * row.scale;
    const std::uint32_t pattern = (static_cast<std::uint32_t>(words[0]) << 16) | words[1];
    if (row.type == "f32") {
        float f;
        std::memcpy(&f, &pattern, sizeof f);
        return f;
    }
    return static_cast<std::int32_t>(pattern) * row.scale;
}

class Client {
public:
    Client(int port, int unit) : ctx_(modbus_new_tcp("127.0.0.1", port)) {
        modbus_set_slave(ctx_, unit);
        modbus_set_response_timeout(ctx_, 5, 0);
        if (modbus_connect(ctx_) != 0) throw std::runtime_error("modbus_connect");
    }
    ~Client() {
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    modbus_t* operator*() const { return ctx_; }
    void Unit(int unit) { modbus_set_slave(ctx_, unit); }

    // The exception code of a raw request's answer (0: answered without one).
    int Raw(int unit, std::vector<std::uint8_t> pdu) {
        pdu.insert(pdu.begin(), static_cast<std::uint8_t>(unit));
        if (modbus_send_raw_request(ctx_, pdu.data(), static_cast<int>(pdu.size())) < 0) return -1;
        std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(ctx_, answer);
        if (n < 0) return errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 20 ? errno - MODBUS_ENOBASE : -1;
        return (answer[7] & 0x80) != 0 ? answer[8] : 0;
    }

private:
    modbus_t* ctx_;
};

int ExceptionOf(int result) {
    if (result >= 0) return 0;
    return errno > MODBUS_ENOBASE && errno < MODBUS_ENOBASE + 20 ? errno - MODBUS_ENOBASE : -1;
}

class ModbusTest : public ::testing::Test {
protected:
    explicit ModbusTest(bool wire = false) : sim_(Options(wire)), wire_(wire) {
        // Each node its own values, so that a unit served from another node's poll shows.
        for (int node = 1; node <= 8; ++node) {
            sim_.SetValue(node, "VE", std::to_string(node) + ".250");
            sim_.SetValue(node, "DI", std::to_string(-1000 * node));
            sim_.SetValue(node, "AD", std::to_string(10 + node));
        }
        // Texts that each read decodes in its own way: a parameter read in base 0 (hexadecimal
        // and octal), a flag read as 1 only for 1, a counter's 32-bit pattern, a signed 16-bit
        // reading, a real with more digits than a write gives.
        sim_.SetValue(8, "DL", "0x1B");
        sim_.SetValue(8, "DP", "017");
        sim_.SetValue(8, "RO", "2");
        sim_.SetValue(8, "IP", "FFFFFC18");
        sim_.SetValue(8, "IV0", "FFC4");
        sim_.SetValue(8, "AC", "12.3456");
    }
    ~ModbusTest() override { Stop(); }

    static quorv::sim::Options Options(bool wire) {
        quorv::sim::Options options;
        options.drives = 8;
        options.wire = wire;
        return options;
    }

    std::vector<std::string> Line() const {
        return {QUORVCTL_PROGRAM, "--device", sim_.DevicePath(), "--timeout", wire_ ? "300" : "100"};
    }

    // Starts the server on a free port; its first line names it.
    void Start(std::vector<std::string> extra = {}, const std::string& nodes = "1-8") {
        std::vector<std::string> args = Line();
        for (const char* a : {"modbus", "--listen", "127.0.0.1:0", "--poll", "20", "--nodes"}) args.push_back(a);
        args.push_back(nodes);
        args.insert(args.end(), extra.begin(), extra.end());
        server_ = std::make_unique<Child>(args);
        const std::string first = server_->ReadLine(20s);
        ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
        port_ = std::stoi(first.substr(first.rfind(':') + 1));
    }
    ProcessResult Stop(int signal = SIGTERM) {
        ProcessResult r;
        if (server_) {
            server_->Signal(signal);
            r = server_->Wait(20s);
            server_.reset();
        }
        return r;
    }

    std::map<std::string, std::string> Get(int node, const std::vector<std::string>& names) {
        std::vector<std::string> args = Line();
        args.insert(args.end(), {"--node", std::to_string(node), "get"});
        args.insert(args.end(), names.begin(), names.end());
        const ProcessResult r = RunProcess(args, 60s);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        std::map<std::string, std::string> values;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }

    std::vector<Row> Map() {
        std::vector<std::string> args = {QUORVCTL_PROGRAM, "modbus", "--print-map"};
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(r.exitCode, 0) << Describe(r);
        return ParseMap(r.out);
    }

    // The frames since mark that are not reads of the poll: a write or a command.
    std::vector<std::string> Sent(std::size_t mark) {
        std::set<std::string> reads = {"AL1"};
        for (const Row& r : Map()) {
            if (r.kind == "input" || r.kind == "holding") reads.insert(r.mnemonic);
        }
        std::vector<std::string> sent;
        const auto frames = Frames(sim_);
        for (std::size_t i = mark; i < frames.size(); ++i) {
            if (!reads.contains(frames[i])) sent.push_back(frames[i]);
        }
        return sent;
    }

    ProcessResult Python(const std::string& script) {
        return RunProcess({"/usr/bin/python3", "-c", script, std::to_string(port_)}, 60s);
    }

    Simulator sim_;
    bool wire_;
    std::unique_ptr<Child> server_;
    int port_ = 0;
};

// Every register of the map read by libmodbus matches quorvctl get (and the simulated drive's
// status code) on nodes 1 and 8; pymodbus and mbpoll read the same values.
TEST_F(ModbusTest, EveryMappedRegisterMatchesGet) {
    const std::vector<Row> map = Map();
    std::vector<std::string> names;
    for (const Row& r : map) {
        if ((r.kind == "holding" || r.kind == "input") && !r.mnemonic.empty() && r.mnemonic != "SC" &&
            r.mnemonic != "AL" && r.mnemonic != "AL1") {
            names.push_back(r.mnemonic);
        }
    }
    std::map<int, std::map<std::string, std::string>> expected;
    for (const int node : {1, 8}) expected[node] = Get(node, names);
    sim_.SetAlarm(8, 0x0005);  // two alarm bits
    Start();

    for (const int node : {1, 8}) {
        Client client(port_, node);
        int checked = 0;
        for (const Row& r : map) {
            std::uint16_t words[2] = {0, 0};
            if (r.kind == "holding" || r.kind == "input") {
                const int got = r.kind == "holding" ? modbus_read_registers(*client, r.address, r.count, words)
                                                    : modbus_read_input_registers(*client, r.address, r.count, words);
                ASSERT_EQ(got, r.count) << r.line << ": " << modbus_strerror(errno);
                const double value = Decode(r, words);
                if (r.mnemonic == "SC" || r.mnemonic == "AL" || r.mnemonic == "AL1") {
                    if (r.mnemonic == "SC") { EXPECT_EQ(words[0], sim_.StatusCode(node) & 0xFFFF) << r.line; }
                    if (r.mnemonic == "AL") { EXPECT_EQ(words[0], node == 8 ? 0x0005 : 0) << r.line; }
                    continue;
                }
                if (r.mnemonic.empty()) continue;  // the poll's age and result
                const auto text = expected[node].find(r.mnemonic);
                ASSERT_NE(text, expected[node].end()) << r.line;
                const double want = std::stod(text->second);
                // A value is the drive's number times the scale: within half a step of it. The
                // live readings of current, temperature and voltage move a little between the
                // get and the poll: within 5 %.
                const bool live = r.mnemonic == "IQ" || r.mnemonic == "IC" || r.mnemonic == "IT" || r.mnemonic == "IU";
                EXPECT_NEAR(value, want, r.scale / 2 + 0.0005 + (live ? 0.05 * std::fabs(want) : 0.0))
                    << r.line << " node " << node;
                ++checked;
            }
        }
        EXPECT_GT(checked, 100);
        std::uint8_t bits[48];
        ASSERT_EQ(modbus_read_input_bits(*client, 0, 48, bits), 48);
        const std::uint32_t sc = sim_.StatusCode(node);
        for (int b = 0; b < 16; ++b) EXPECT_EQ(bits[b], (sc >> b) & 1) << "SC bit " << b;
        for (int b = 0; b < 16; ++b) EXPECT_EQ(bits[16 + b], node == 8 ? (0x0005 >> b) & 1 : 0) << "AL bit " << b;
    }

    // pymodbus: VE of node 8 (holding, scaled thousandths, high word first), DI of node 1.
    const Row* ve = nullptr;
    const Row* di = nullptr;
    for (const Row& r : map) {
        if (r.kind == "holding" && r.mnemonic == "VE") ve = &r;
        if (r.kind == "holding" && r.mnemonic == "DI") di = &r;
    }
    ASSERT_TRUE(ve && di);
    const ProcessResult py = Python(
        "import sys\n"
        "from pymodbus.client import ModbusTcpClient\n"
        "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1])); c.connect()\n"
        "def i32(r): v = (r.registers[0] << 16) | r.registers[1]; return v - (1 << 32) if v >= 1 << 31 else v\n"
        "print(i32(c.read_holding_registers(" + std::to_string(ve->address) + ", 2, slave=8)))\n"
        "print(i32(c.read_holding_registers(" + std::to_string(di->address) + ", 2, slave=1)))\n");
    ASSERT_EQ(py.exitCode, 0) << Describe(py);
    EXPECT_EQ(py.out, "8250\n-1000\n");

    // mbpoll: the same VE of node 8 as two 16-bit registers (0-based addresses with -0).
    const ProcessResult mb = RunProcess({"/usr/bin/mbpoll", "-m", "tcp", "-p", std::to_string(port_), "-a", "8", "-t", "4", "-0",
                                         "-r", std::to_string(ve->address), "-c", "2", "-1", "127.0.0.1"});
    ASSERT_EQ(mb.exitCode, 0) << Describe(mb);
    EXPECT_NE(mb.out.find("[" + std::to_string(ve->address) + "]: \t0"), std::string::npos) << mb.out;
    EXPECT_NE(mb.out.find("[" + std::to_string(ve->address + 1) + "]: \t8250"), std::string::npos) << mb.out;
}

// A holding-register write reaches the drive, by each client: libmodbus writes VE (two
// registers), pymodbus AD (one), mbpoll DI; quorvctl get reads them back once the server ends.
// Without --allow-writes every write is refused with 01 and nothing is sent.
TEST_F(ModbusTest, HoldingWritesChangeTheDrive) {
    std::map<std::string, Row> rows;
    for (const Row& r : Map()) {
        if (r.kind == "holding") rows[r.mnemonic] = r;
    }
    Start();
    {
        Client client(port_, 2);
        const std::size_t mark = Frames(sim_).size();
        const std::uint16_t words[2] = {0, 7250};
        EXPECT_EQ(ExceptionOf(modbus_write_registers(*client, rows["VE"].address, 2, words)), 1);
        EXPECT_EQ(ExceptionOf(modbus_write_bit(*client, 1, 1)), 1);  // enable: a write too
        EXPECT_EQ(Sent(mark), std::vector<std::string>{});
    }
    Stop();

    Start({"--allow-writes"});
    Client client(port_, 2);
    const std::uint16_t words[2] = {0, 7250};
    ASSERT_EQ(modbus_write_registers(*client, rows["VE"].address, 2, words), 2) << modbus_strerror(errno);
    std::uint16_t back[2];
    ASSERT_EQ(modbus_read_registers(*client, rows["VE"].address, 2, back), 2);
    EXPECT_EQ(back[1], 7250);
    const ProcessResult py = Python(
        "import sys\n"
        "from pymodbus.client import ModbusTcpClient\n"
        "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1])); c.connect()\n"
        "r = c.write_register(" + std::to_string(rows["AD"].address) + ", 42, slave=2)\n"
        "print('error' if r.isError() else 'ok')\n");
    EXPECT_EQ(py.out, "ok\n") << Describe(py);
    // DI = -5 as two registers: 0xFFFF 0xFFFB.
    const ProcessResult mb = RunProcess({"/usr/bin/mbpoll", "-m", "tcp", "-p", std::to_string(port_), "-a", "2", "-t", "4:hex",
                                         "-0", "-r", std::to_string(rows["DI"].address), "-1", "127.0.0.1", "0xFFFF",
                                         "0xFFFB"});
    EXPECT_EQ(mb.exitCode, 0) << Describe(mb);
    EXPECT_TRUE(Received(sim_, "VE7.250"));
    EXPECT_TRUE(Received(sim_, "AD42"));
    EXPECT_TRUE(Received(sim_, "DI-5"));
    Stop();
    const auto values = Get(2, {"VE", "AD", "DI"});
    EXPECT_EQ(values.at("VE"), "7.250");
    EXPECT_EQ(values.at("AD"), "42");
    EXPECT_EQ(values.at("DI"), "-5");
}

// On a line with the time of a real one (9600 baud: a poll transaction takes about 20 ms, far
// longer than a request takes to reach the server), one node served.
class ModbusOnAWireTest : public ModbusTest {
protected:
    ModbusOnAWireTest() : ModbusTest(true) {}
};

// The STOP coil stops a move within one transaction: between the request and the ST frame the
// drive receives at most the one poll transaction that was on the line. Ending the server (SIGTERM,
// SIGINT) stops a move that runs.
TEST_F(ModbusOnAWireTest, StopCoilStopsAMoveWithinOneTransaction) {
    std::map<std::string, Row> rows;
    for (const Row& r : Map()) rows[r.kind + ":" + r.mnemonic] = r;
    Start({"--allow-writes"}, "1");
    auto client = std::make_unique<Client>(port_, 1);
    const std::uint16_t distance[2] = {0x0010, 0x0000};  // 1048576 steps
    ASSERT_EQ(modbus_write_registers(**client, rows["holding:DI"].address, 2, distance), 2);
    ASSERT_EQ(modbus_write_bit(**client, rows["coil:FL"].address, 1), 1) << modbus_strerror(errno);
    ASSERT_TRUE(WaitUntilMoving(sim_));
    const std::size_t mark = Frames(sim_).size();
    ASSERT_EQ(modbus_write_bit(**client, rows["coil:ST"].address, 1), 1) << modbus_strerror(errno);
    EXPECT_FALSE(sim_.IsMoving(1));
    const auto frames = Frames(sim_);
    std::size_t at = mark;
    while (at < frames.size() && frames[at] != "ST") ++at;
    ASSERT_LT(at, frames.size()) << "no ST";
    EXPECT_LE(at - mark, 1u) << "frames before ST: " << at - mark;

    // Behind writes that wait on the line (six clients, each writing AD): STOP goes ahead of them
    // and drops those that have not run (answered 04). Before ST the drive receives at most
    // the poll transaction and the write that were on the line, and the one poll transaction
    // (of the sweep on the poll's thread) that was waiting for the line while the write ran:
    // the library gives the line to the threads in the order they came for it.
    ASSERT_EQ(modbus_write_bit(**client, rows["coil:FL"].address, 1), 1);
    ASSERT_TRUE(WaitUntilMoving(sim_));
    const std::size_t beforeWrites = Frames(sim_).size();
    std::vector<std::thread> writers;
    std::vector<int> answers(6, -2);
    for (int i = 0; i < 6; ++i) {
        writers.emplace_back([&, i] {
            Client writer(port_, 1);
            answers[i] = ExceptionOf(modbus_write_register(*writer, rows["holding:AD"].address, static_cast<std::uint16_t>(20 + i)));
        });
    }
    std::this_thread::sleep_for(10ms);  // the writes are queued: each takes a transaction of ~20 ms
    ASSERT_EQ(modbus_write_bit(**client, rows["coil:ST"].address, 1), 1) << modbus_strerror(errno);
    for (auto& w : writers) w.join();
    EXPECT_FALSE(sim_.IsMoving(1));
    const auto behind = Frames(sim_);
    at = beforeWrites;
    while (at < behind.size() && behind[at] != "ST") ++at;
    ASSERT_LT(at, behind.size()) << "no ST";
    EXPECT_LE(at - beforeWrites, 3u) << "frames before ST: " << at - beforeWrites;
    int dropped = 0;
    for (const int a : answers) {
        EXPECT_TRUE(a == 0 || a == 4) << a;
        dropped += a == 4;
    }
    EXPECT_GE(dropped, 1);

    for (const int signal : {SIGTERM, SIGINT}) {
        if (!client) {
            Start({"--allow-writes"}, "1");
            client = std::make_unique<Client>(port_, 1);
        }
        ASSERT_EQ(modbus_write_bit(**client, rows["coil:FL"].address, 1), 1);
        ASSERT_TRUE(WaitUntilMoving(sim_));
        const std::size_t before = Frames(sim_).size();
        client.reset();
        const ProcessResult ended = Stop(signal);
        EXPECT_EQ(ended.exitCode, signal == SIGTERM ? 0 : 130) << Describe(ended);
        EXPECT_FALSE(sim_.IsMoving(1)) << "signal " << signal;
        const auto sent = Sent(before);
        EXPECT_NE(std::find(sent.begin(), sent.end(), "ST"), sent.end()) << "signal " << signal;
    }
}

// A STOP that comes while a write is on the line goes out right after it, ahead of the poll's
// next transaction: the drive holds its answer to the write long enough for the poll to come
// for the line meanwhile.
TEST_F(ModbusOnAWireTest, StopDuringAWriteGoesAheadOfThePoll) {
    std::map<std::string, Row> rows;
    for (const Row& r : Map()) rows[r.kind + ":" + r.mnemonic] = r;
    Start({"--allow-writes"}, "1");
    sim_.AddFault("1/AD25$:delay=200#1");
    int written = -2;
    std::thread writer([&] {
        Client client(port_, 1);
        written = ExceptionOf(modbus_write_register(*client, rows["holding:AD"].address, 25));
    });
    for (int i = 0; i < 2000 && !Received(sim_, "AD25"); ++i) std::this_thread::sleep_for(1ms);
    Client client(port_, 1);
    ASSERT_EQ(modbus_write_bit(*client, rows["coil:ST"].address, 1), 1) << modbus_strerror(errno);
    writer.join();
    EXPECT_EQ(written, 0);
    const auto frames = Frames(sim_);
    const auto write = std::find(frames.begin(), frames.end(), "AD25");
    ASSERT_NE(write, frames.end()) << "no write";
    ASSERT_NE(write + 1, frames.end()) << "nothing after the write";
    EXPECT_EQ(write[1], "ST") << "after the write";
}

// Every refusal has its exception code and sends nothing to the drive.
TEST_F(ModbusTest, RefusalsHaveTheirExceptionCodeAndSendNothing) {
    std::map<std::string, Row> rows;
    for (const Row& r : Map()) rows[r.kind + ":" + r.mnemonic] = r;
    const int ad = rows["holding:AD"].address, af = rows["holding:AF"].address, cf = rows["holding:CF"].address;
    const int br = rows["input:BR"].address;
    Start({"--allow-writes"});
    Client client(port_, 1);
    auto word = [](int v) { return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; };
    auto pdu = [&](std::uint8_t function, int a, int b) {
        std::vector<std::uint8_t> p{function};
        for (auto x : word(a)) p.push_back(x);
        for (auto x : word(b)) p.push_back(x);
        return p;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        int code;
    };
    std::vector<std::uint8_t> twoWords = pdu(0x10, af + 1, 2);  // from the middle of AF
    twoWords.insert(twoWords.end(), {4, 0, 0, 0, 1});
    std::vector<std::uint8_t> threeWords = pdu(0x10, af, 3);    // AF and half of AG
    threeWords.insert(threeWords.end(), {6, 0, 0, 0, 1, 0, 0});
    std::vector<std::uint8_t> badCount = pdu(0x10, af, 2);
    badCount.insert(badCount.end(), {3, 0, 0, 0});  // the byte count says 3
    const Case cases[] = {
        {"read holding outside the map", pdu(0x03, 900, 1), 2},
        {"read holding across the end of the map", pdu(0x03, 995, 10), 2},
        {"read input in the gap after the codes", pdu(0x04, 5, 1), 2},
        {"read discrete past the bits", pdu(0x02, 40, 9), 2},
        {"read 126 registers", pdu(0x03, 0, 126), 3},
        {"read 0 registers", pdu(0x03, 0, 0), 3},
        {"write a byte parameter 256", pdu(0x06, ad, 256), 3},
        {"write half of a 32-bit value", pdu(0x06, af + 1, 5), 2},
        {"write from the middle of a value", twoWords, 2},
        {"write part of a second value", threeWords, 2},
        {"write with a wrong byte count", badCount, 3},
        {"write a coil 0x1234", pdu(0x05, 1, 0x1234), 3},
        {"write a coil outside the map", pdu(0x05, 100, 0xFF00), 2},
        {"write a holding register outside the map", pdu(0x06, 999, 1), 2},
        {"write a read-only parameter", pdu(0x06, br, 1), 2},
        {"read/write multiple registers", pdu(0x17, 0, 1), 1},
        {"read the device identification", {0x2B, 0x0E, 0x01, 0x00}, 1},
    };
    (void)cf;
    const std::size_t mark = Frames(sim_).size();
    for (const Case& c : cases) EXPECT_EQ(client.Raw(1, c.request), c.code) << c.what;
    EXPECT_EQ(client.Raw(9, pdu(0x03, ad, 1)), 0x0A) << "a unit that is not served";
    EXPECT_EQ(client.Raw(1, pdu(0x03, ad, 1)), 0) << "a good read still answered";
    EXPECT_EQ(Sent(mark), std::vector<std::string>{});

    // pymodbus and mbpoll see the same codes.
    const ProcessResult py = Python(
        "import sys\n"
        "from pymodbus.client import ModbusTcpClient\n"
        "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1])); c.connect()\n"
        "print(c.read_holding_registers(900, 1, slave=1).exception_code)\n"
        "print(c.write_register(" + std::to_string(ad) + ", 300, slave=1).exception_code)\n");
    EXPECT_EQ(py.out, "2\n3\n") << Describe(py);
    const ProcessResult mb = RunProcess({"/usr/bin/mbpoll", "-m", "tcp", "-p", std::to_string(port_), "-a", "1", "-t", "4", "-0",
                                         "-r", "900", "-1", "127.0.0.1"});
    EXPECT_NE((mb.out + mb.err).find("Illegal data address"), std::string::npos) << Describe(mb);
    EXPECT_EQ(Sent(mark), std::vector<std::string>{});
}

// A node that does not answer gives "gateway target failed to respond" (0B) to reads and
// writes, and the other nodes are served on; the library sets it aside (quarantine), so that
// it costs the line no time-out in every cycle, and takes it back once it answers; STOP is
// still sent to it.
TEST_F(ModbusTest, SilentNodeGivesGatewayTargetFailedToRespond) {
    std::map<std::string, Row> rows;
    for (const Row& r : Map()) rows[r.kind + ":" + r.mnemonic] = r;
    Start({"--allow-writes"});
    sim_.AddFault("3/SC:silent");
    // The poll meets the silence within a cycle or two.
    Client client(port_, 3);
    std::uint16_t words[2];
    int code = 0;
    for (int i = 0; i < 200 && code != 0x0B; ++i) {
        code = ExceptionOf(modbus_read_input_registers(*client, 0, 1, words));
        if (code != 0x0B) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(code, 0x0B);
    const std::size_t mark = Frames(sim_).size();
    EXPECT_EQ(ExceptionOf(modbus_write_register(*client, rows["holding:AD"].address, 1)), 0x0B);
    EXPECT_EQ(ExceptionOf(modbus_write_bit(*client, rows["coil:ME"].address, 1)), 0x0B);
    for (const std::string& f : Sent(mark)) EXPECT_NE(f.rfind("AD", 0), 0u) << f;
    client.Unit(4);
    EXPECT_EQ(modbus_read_input_registers(*client, 0, 1, words), 1) << "node 4 is served on";

    // The library sets the node aside: the poll's cycles (every 20 ms) send it only a probe a
    // second instead of a transaction that waits out its time-out each cycle.
    const char address = sim_.AddressOf(3);
    auto toNode3 = [&] {
        const auto frames = sim_.ReceivedFrames();
        return std::count_if(frames.begin(), frames.end(), [&](const std::string& f) { return !f.empty() && f[0] == address; });
    };
    std::this_thread::sleep_for(200ms);
    const auto before = toNode3();
    std::this_thread::sleep_for(1500ms);
    EXPECT_LE(toNode3() - before, 3) << "frames to the silent node in 1.5 s";

    client.Unit(3);
    EXPECT_EQ(ExceptionOf(modbus_write_bit(*client, rows["coil:ST"].address, 1)), 0x0B);
    // Sent beside any transaction, so awaited by nothing: the drive may take it a moment later.
    for (int i = 0; i < 50 && !Received(sim_, "ST"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(Received(sim_, "ST")) << "STOP is sent to a silent node all the same";

    // It answers again: the next probe lifts the quarantine and the unit is served.
    sim_.ClearFaults();
    code = -1;
    for (int i = 0; i < 200 && code != 0; ++i) {
        code = ExceptionOf(modbus_read_input_registers(*client, 0, 1, words));
        if (code != 0) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(code, 0) << "node 3 served again";

    // Ending the server stops a node set aside too.
    const std::string node5(1, sim_.AddressOf(5));
    auto framesTo5 = [&](const std::string& text) {
        const auto frames = sim_.ReceivedFrames();
        return std::count_if(frames.begin(), frames.end(), [&](const std::string& f) { return f.rfind(node5 + text, 0) == 0; });
    };
    sim_.ClearReceivedFrames();
    sim_.AddFault("5/SC:silent");
    // Set aside after its second time-out: the third SC is sent once the first probe is due.
    for (int i = 0; i < 200 && framesTo5("SC") < 2; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_GE(framesTo5("SC"), 2);
    std::this_thread::sleep_for(150ms);  // the second time-out ends
    Stop();
    for (int i = 0; i < 100 && framesTo5("ST") == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(framesTo5("ST"), 1) << "ST to node 5 when the server ended";
}

// Bounds: past the connection limit the connection idle longest makes room, so a client that
// comes to send STOP gets in; a client that trickles its request is closed at the request's
// deadline and holds up no one meanwhile.
TEST_F(ModbusTest, IdleAndTricklingClientsDoNotHoldUpStop) {
    Start({"--max-connections", "4"});
    std::vector<int> sockets;
    auto connectRaw = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        sockets.push_back(fd);
        return fd;
    };
    const int oldest = connectRaw();
    for (int i = 0; i < 2; ++i) connectRaw();  // idle
    std::this_thread::sleep_for(20ms);
    const int trickler = connectRaw();  // the bound is full
    const std::uint8_t partial[] = {0, 1, 0, 0, 0};  // five bytes of a header, then nothing
    ASSERT_EQ(write(trickler, partial, sizeof partial), 5);
    std::this_thread::sleep_for(50ms);
    char byte;
    {
        Client client(port_, 1);  // past the bound: the one idle longest goes
        ASSERT_EQ(modbus_write_bit(*client, 0, 1), 1) << modbus_strerror(errno);
        pollfd p{oldest, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 1000), 1);
        EXPECT_EQ(read(oldest, &byte, 1), 0) << "the oldest idle connection is closed";
    }
    EXPECT_TRUE(Received(sim_, "ST"));
    // The trickling client was not the one closed for room; it is closed at its request's
    // deadline (2 s of its first byte).
    pollfd p{trickler, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the trickling connection went for room";
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(read(trickler, &byte, 1), 0);
    for (const int fd : sockets) close(fd);
}

// Units 0 and 255 are node 0, the unaddressed drive (which no drive of a line of 8 answers:
// 0B); a unit that is not served is 0A. A client whose address is not on --allow is closed
// before its first request.
TEST_F(ModbusTest, UnitsAndTheAllowList) {
    Start({"--allow", "127.0.0.1,::1"}, "0,1");
    Client client(port_, 1);
    std::uint16_t word = 0;
    EXPECT_EQ(modbus_read_input_registers(*client, 0, 1, &word), 1) << modbus_strerror(errno);
    for (const int unit : {0, 255}) {
        EXPECT_EQ(client.Raw(unit, {0x04, 0, 0, 0, 1}), 0x0B) << "unit " << unit;
    }
    EXPECT_EQ(client.Raw(2, {0x04, 0, 0, 0, 1}), 0x0A);
    Stop();

    // all: the nodes that answer when the serving starts, the line's eight.
    Start({}, "all");
    Client every(port_, 8);
    EXPECT_EQ(modbus_read_input_registers(*every, 0, 1, &word), 1) << modbus_strerror(errno);
    EXPECT_EQ(every.Raw(9, {0x04, 0, 0, 0, 1}), 0x0A);
    Stop();

    Start({"--allow", "127.0.0.2"});
    Client refused(port_, 1);  // the connect itself is taken, then closed
    EXPECT_EQ(modbus_read_input_registers(*refused, 0, 1, &word), -1);
    EXPECT_EQ(ExceptionOf(-1), -1) << "closed, not answered: " << modbus_strerror(errno);
}

// What the command line refuses before the line is opened (status 2).
TEST(ModbusCommandLine, RefusedBeforeTheLineIsOpened) {
    const std::vector<std::vector<std::string>> cases = {
        {"modbus"},                                                  // no --listen
        {"modbus", "--listen", "192.0.2.1:5020"},                    // not loopback
        {"modbus", "--listen", "0.0.0.0:5020", "--allow-remote"},    // a wildcard
        {"modbus", "--listen", "127.0.0.1:5020", "--reals", "double"},
        {"modbus", "--listen", "127.0.0.1:5020", "--allow", "plc.example"},
        {"modbus", "--listen", "127.0.0.1:5020", "--nodes", "1-40"},
        {"modbus", "--listen", "127.0.0.1:5020", "--poll", "1"},
    };
    for (std::vector<std::string> args : cases) {
        std::string shown;
        for (const std::string& a : args) shown += a + " ";
        args.insert(args.begin(), {QUORVCTL_PROGRAM, "--device", "/nonexistent/tty"});
        const ProcessResult r = RunProcess(args);
        EXPECT_EQ(r.exitCode, 2) << shown << Describe(r);
        EXPECT_NE(r.err.find("modbus"), std::string::npos) << shown << r.err;
    }
}

// The map: the docs' table is the printed map, and no register of the committed map has moved
// (rows may only be added after the last of their block).
TEST(ModbusMap, DocsTableIsThePrintedMapAndNoRegisterMoved) {
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "modbus", "--print-map"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "kind,address,count,name,mnemonic,type,scale");
    EXPECT_EQ(ReadFile(QUORV_SOURCE_DIR "/docs/modbus-map.csv"), r.out)
        << "regenerate it: quorvctl modbus --print-map > docs/modbus-map.csv";

    const std::vector<Row> printed = ParseMap(r.out);
    const std::vector<Row> frozen = ParseMap(ReadFile(QUORV_SOURCE_DIR "/tests/modbus/register_map.csv"));
    ASSERT_FALSE(frozen.empty());
    std::set<std::string> printedLines, frozenLines;
    for (const Row& p : printed) printedLines.insert(p.line);
    std::map<std::string, int> lastOfBlock;  // kind and block (address / 1000) -> last address
    for (const Row& f : frozen) {
        frozenLines.insert(f.line);
        EXPECT_TRUE(printedLines.contains(f.line)) << "a register moved or changed: " << f.line;
        int& last = lastOfBlock[f.kind + std::to_string(f.address / 1000)];
        last = std::max(last, f.address + f.count - 1);
    }
    for (const Row& p : printed) {
        if (frozenLines.contains(p.line) || p.kind == "discrete") continue;  // a bit has its place
        const auto last = lastOfBlock.find(p.kind + std::to_string(p.address / 1000));
        if (last != lastOfBlock.end()) { EXPECT_GT(p.address, last->second) << "a new row among the old: " << p.line; }
    }

    // --reals float: the same addresses, the reals as IEEE floats.
    const ProcessResult f = RunProcess({QUORVCTL_PROGRAM, "modbus", "--print-map", "--reals", "float"});
    const std::vector<Row> floats = ParseMap(f.out);
    ASSERT_EQ(floats.size(), printed.size());
    for (std::size_t i = 0; i < printed.size(); ++i) {
        EXPECT_EQ(floats[i].address, printed[i].address);
        if (printed[i].kind == "holding" && printed[i].address >= 1000) { EXPECT_EQ(floats[i].type, "f32"); }
    }
}

}  // namespace
