// One drive: parameter store, status, I/O and a motion model running on simulated time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorv/sim.h"

namespace quorv::sim::detail {

using Clock = std::chrono::steady_clock;

// The text a drive keeps for a write of the mnemonic mn: a real in three decimals.
std::string DriveReal(std::string_view mn, std::string_view text);

// A model of drive (see Models in sim.h): its identity and the parameters it has.
struct ModelProfile {
    struct Indexes {
        int first;
        int last;
    };
    std::string_view name;
    std::uint8_t number;
    std::string_view revision;
    std::set<std::string, std::less<>> lacks;  // mnemonics the model has not
    // The indexed mnemonics and the indexes the model has; an indexed mnemonic of the tables
    // that is missing here has only its plain form on this model.
    std::map<std::string, Indexes, std::less<>> indexes;
};

// The named models; null for "universal" (every parameter), throws std::invalid_argument for
// a name that is no model.
const ModelProfile* FindModel(std::string_view name);
std::vector<std::string> ModelNames();

struct Reply {
    std::string text;  // reply text, framed by the line
    bool raw = false;  // sent as it stands (the model number byte)
};

class Drive {
public:
    explicit Drive(const Options& options) : options_(options) {}

    // Acts on one command text and gives the reply text.
    Reply Execute(std::string_view command, Clock::time_point now);
    // The reply to a query form, without side effects; nullopt when the text is no query.
    std::optional<Reply> Query(std::string_view command, Clock::time_point now) const;

    void Store(std::string_view key, std::string_view value) { store_[std::string(key)] = value; }
    void Erase(std::string_view key);

    std::uint32_t StatusCode(Clock::time_point now) const;
    std::int64_t Position(Clock::time_point now) const;
    void SetPosition(std::int64_t position, Clock::time_point now);
    bool Moving(Clock::time_point now) const;
    // Real time at which the current move or homing run ends; nullopt at rest or jogging.
    std::optional<Clock::time_point> MotionEnd() const;

    // The model: identity and parameters (null profile: universal).
    void SetModel(const ModelProfile* profile);
    // "SA": the parameter store becomes the saved settings.
    void SaveParameters() { saved_ = store_; }
    // The drive starts again from its saved settings, as after its power was off.
    void PowerCycle();
    bool hung = false;  // stopped answering (fault hang) until a power cycle

    std::uint8_t model = 'M';
    std::string revision = "1.07M";
    std::array<std::uint32_t, 2> inputs{};   // plain, expansion
    std::array<std::uint32_t, 2> outputs{};  // plain, expansion
    std::uint32_t alarm = 0;
    bool enabled = true;

private:
    enum class Motion { None, Move, Home, Jog };
    using Handler = Reply (Drive::*)(std::string_view mn, std::string_view param,
                                     Clock::time_point now);
    static const std::map<std::string, Handler, std::less<>>& Handlers();

    // Whether the model has the parameter that the command text names (its index included).
    bool Has(std::string_view command) const;
    bool Indexed(std::string_view mn) const;  // the mnemonic takes an index on this model

    const std::string* Stored(std::string_view key) const;
    std::string StoredOr(std::string_view key, std::string_view fallback) const;
    std::string Immediate(std::string_view mn, std::string_view param, Clock::time_point now) const;
    // The electrical and thermal readings of the model, in amperes, volts and degrees Celsius.
    double Current(Clock::time_point now, bool ripple) const;
    double Voltage(Clock::time_point now) const;
    double Temperature(Clock::time_point now) const;
    double Seconds(Clock::time_point now) const;  // simulated seconds since the drive was made
    double Elapsed(Clock::time_point now) const;  // simulated seconds since the motion began
    double Speed() const;                         // steps per simulated second
    void Settle(Clock::time_point now);           // ends a motion whose time is up
    void Halt(Clock::time_point now);
    Reply StartMotion(Motion kind, double target, Clock::time_point now);

    Reply Write(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply ImmediateFormat(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply Enable(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply ResetAlarm(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply Stop(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply Feed(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply Home(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply Jog(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply Program(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply SetCounter(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply OutputBit(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply OutputWord(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply RegisterLoad(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply RegisterStep(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply RegisterMath(std::string_view mn, std::string_view param, Clock::time_point now);
    Reply Save(std::string_view mn, std::string_view param, Clock::time_point now);

    Options options_;
    const ModelProfile* profile_ = nullptr;
    std::map<std::string, std::string, std::less<>> store_;
    std::map<std::string, std::string, std::less<>> saved_;  // at the last SA
    std::map<char, std::int64_t> registers_;
    bool hexImmediate_ = options_.hexImmediate;
    bool programRunning_ = false;

    Motion motion_ = Motion::None;
    Clock::time_point motionStart_{};
    double from_ = 0;                 // steps at the start of the motion
    double to_ = 0;                   // target of a move or homing run
    double seconds_ = 0;              // simulated duration of a move or homing run
    double jogSpeed_ = 0;             // signed steps per simulated second
    std::int64_t position_ = 0;       // at rest
    std::int64_t encoderOffset_ = 0;  // encoder count minus position
    std::int64_t lastDistance_ = 0;   // steps of the last finished move
    Clock::time_point made_ = Clock::now();
    // The temperature follows the heat of the current with a thermal time constant; it is
    // brought up to date whenever it is read.
    mutable double temperature_ = 0;
    mutable double heatedTo_ = -1;  // simulated seconds of temperature_, -1 before the first read
};

}  // namespace quorv::sim::detail
