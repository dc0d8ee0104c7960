/*
 * Simulates one motor drive that turns a command text and a point in time into a reply text.
 * Execute first closes a motion whose time is up, then tries the text as a query, then as a
 * command with its own handler, and at last as a plain parameter write. Motion is not stepped:
 * start, target, duration and start time are recorded, and position, speed and status are worked
 * out from them for the time passed in. Parameters live as text in one store, which motion
 * commands read when they start and whose entries take precedence over many computed readings.
 */
#include "drive.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "tables.h"

namespace quorv::sim::detail {
namespace {

constexpr double kHomingSeconds = 0.2;  // shortest homing run, simulated seconds

// The electrical and thermal model: a holding current while the motor is enabled and the
// running current while it moves, a 48 V bus that sags with the current and ripples, and a
// temperature that rises towards ambient plus kRisePerAmpSquared for each A² of the current,
// with a thermal time constant of kThermalSeconds.
constexpr double kHoldingAmps = 0.5;
constexpr double kRunningAmps = 1.8;
constexpr double kBusVolts = 48.0;
constexpr double kSagVoltsPerAmp = 0.6;
constexpr double kAmbientCelsius = 25.0;
constexpr double kRisePerAmpSquared = 8.0;
constexpr double kThermalSeconds = 30.0;
constexpr double kTwoPi = 6.283185307179586;

std::string Hex(std::int64_t value, int digits) {
    // Shifting a 64-bit value by 64 is undefined, so 16 digits or more take the full mask. With 4
    // digits the mask is FFFF, which turns -1 into "FFFF" instead of sixteen digits.
    const std::uint64_t mask = digits >= 16 ? ~0ull : (1ull << (4 * digits)) - 1;
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits,
                  static_cast<unsigned long long>(static_cast<std::uint64_t>(value) & mask));
    return text;
}

std::string Binary(std::uint32_t mask) {
    std::string text;
    for (int bit = 31; bit >= 0; --bit) {
        // The low eight bits are written in any case, higher ones only from the highest set bit
        // down: 5 gives "00000101" and 0x100 gives "100000000".
        if (bit < 8 || (mask >> bit) != 0) text += ((mask >> bit) & 1u) ? '1' : '0';
    }
    return text;
}

template <typename T>
std::optional<T> Parse(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The number must fill the whole text, so "12x", an empty text and a value too large for T all
    // give nullopt. from_chars takes no leading plus sign or blank either.
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// The index of an indexed mnemonic: one character, or "-" and one character.
std::string_view IndexOf(std::string_view param) {
    // Whatever follows the index is the value: "125" splits into index "1" and value "25", "-15"
    // into "-1" and "5".
    return param.substr(0, param.size() > 1 && param[0] == '-' ? 2 : 1);
}

// The text a parameter reads as while nothing is stored for it.
std::string DefaultValue(std::string_view mn) {
    if (Tables::Get().realValued.count(mn) != 0) return "0.000";
    if (mn == "CE") return "0000";
    if (mn == "OP") return "00";
    // The baud rate codes run from 1 to 5 (WritePowerupBaudRate takes no other): a fresh drive
    // holds code 1 both as its power-up rate and as its current one.
    if (mn == "PB" || mn == "BR") return "1";
    return "0";
}

Reply Keyed(std::string_view key, std::string_view value) {
    return Reply{std::string(key) + "=" + std::string(value)};
}

const Reply kAccepted{"%"};
const Reply kOutOfRange{"?5"};
const Reply kCannotProcess{"?7"};

// A constant table built before main; a program that cannot allocate it cannot start at all.
// NOLINTNEXTLINE(cert-err58-cpp)
const ModelProfile kModels[] = {
    {"stepper", 'S', "2.10S",
     {"KP", "KI", "KD", "KE", "KF", "KK", "KV", "KC", "KJ", "VI", "VP", "PF"},
     {{"HA", {1, 3}}, {"HL", {1, 3}}, {"HV", {1, 3}}}},
    {"servo", 'Z', "3.02Z",
     {"MR", "CF", "CG", "RO", "LA", "LS", "SF", "TV", "VR"},
     {{"AD", {1, 2}}, {"AV", {1, 2}}, {"JC", {1, 3}}, {"MO", {1, 3}}, {"FA", {1, 2}}, {"FI", {1, 4}},
      {"HA", {1, 3}}, {"HL", {1, 3}}, {"HV", {1, 3}}}},
};

}  // namespace

// The pointer leads into the constant table, so a drive can keep it without owning it. Null is a
// valid result and stands for the universal model.
const ModelProfile* FindModel(std::string_view name) {
    if (name == "universal") return nullptr;
    for (const ModelProfile& m : kModels) {
        if (m.name == name) return &m;
    }
    throw std::invalid_argument("no model '" + std::string(name) + "' (universal, stepper, servo)");
}

std::vector<std::string> ModelNames() {
    std::vector<std::string> names{"universal"};
    for (const ModelProfile& m : kModels) names.emplace_back(m.name);
    return names;
}

void Drive::SetModel(const ModelProfile* profile) {
    profile_ = profile;
    model = profile != nullptr ? profile->number : 'M';
    revision = profile != nullptr ? profile->revision : "1.07M";
}

void Drive::PowerCycle() {
    // A new drive built from the same options drops everything not copied below: motion, position,
    // registers, outputs, alarm, the hang flag and the temperature history.
    Drive fresh(options_);
    fresh.SetModel(profile_);
    // Both fields are public and may differ from the profile, so they are copied after SetModel
    // has set them.
    fresh.model = model;
    fresh.revision = revision;
    fresh.inputs = inputs;  // the wiring stays as it is
    fresh.saved_ = saved_;
    // Writes made since the last save are lost here. Without any save, saved_ is empty and the
    // parameters read as their defaults again.
    fresh.store_ = saved_;
    *this = std::move(fresh);
}

bool Drive::Indexed(std::string_view mn) const {
    // The universal model goes by the shared tables, a named model by its own index ranges alone.
    if (profile_ == nullptr) return Tables::Get().indexed.count(mn) != 0;
    return profile_->indexes.count(mn) != 0;
}

bool Drive::Has(std::string_view command) const {
    if (profile_ == nullptr) return true;
    const std::string_view mn = command.substr(0, 2);
    const std::string_view param = command.substr(mn.size());
    if (profile_->lacks.count(mn) != 0) return false;
    const auto indexes = profile_->indexes.find(mn);
    if (indexes == profile_->indexes.end()) return true;
    if (param.empty()) return false;  // a channel-only parameter has no plain form
    // Only the index part is parsed, because a value may follow it. On the stepper "HV2" passes,
    // while "HV4" is outside 1 to 3 and "HVA" has no numeric index.
    const auto index = Parse<int>(IndexOf(param));
    return index && *index >= indexes->second.first && *index <= indexes->second.last;
}

// A real-valued parameter reads back in the drive's own format, three decimals ("VE12.5" is
// answered "VE=12.500"), with a point whatever the locale. A text that is no number is kept as
// it stands.
std::string DriveReal(std::string_view mn, std::string_view text) {
    if (Tables::Get().realValued.count(mn) == 0) return std::string(text);
    const auto value = Parse<double>(text);
    // from_chars also reads "inf" and "nan", which have no three-decimal form and stay as text.
    if (!value || !std::isfinite(*value)) return std::string(text);
    char out[64];
    const auto result = std::to_chars(out, out + sizeof out, *value, std::chars_format::fixed, 3);
    // Fixed notation of a very large number, such as 1e100, does not fit the buffer; the text is
    // then kept as written.
    if (result.ec != std::errc{}) return std::string(text);
    return std::string(out, result.ptr);
}

const std::map<std::string, Drive::Handler, std::less<>>& Drive::Handlers() {
    // Built once, on the first call. A mnemonic without an entry here ends in Write, so a new
    // command with an effect of its own needs an entry.
    static const std::map<std::string, Handler, std::less<>> handlers = [] {
        std::map<std::string, Handler, std::less<>> h;
        h["IF"] = &Drive::ImmediateFormat;
        for (const char* mn : {"ME", "MD"}) h[mn] = &Drive::Enable;
        for (const char* mn : {"AR", "AX"}) h[mn] = &Drive::ResetAlarm;
        for (const char* mn : {"ST", "SK", "SM", "SJ"}) h[mn] = &Drive::Stop;
        for (const char* mn : {"FL", "FP", "FS", "FM", "FY", "FC", "FD", "FO"})
            h[mn] = &Drive::Feed;
        for (const char* mn : {"SH", "EH", "HS", "FH"}) h[mn] = &Drive::Home;
        h["CJ"] = &Drive::Jog;
        for (const char* mn : {"QE", "QX", "QK"}) h[mn] = &Drive::Program;
        for (const char* mn : {"SP", "EP"}) h[mn] = &Drive::SetCounter;
        for (const char* mn : {"IH", "IL"}) h[mn] = &Drive::OutputBit;
        h["IO"] = &Drive::OutputWord;
        h["SA"] = &Drive::Save;
        for (const char* mn : {"RL", "RX"}) h[mn] = &Drive::RegisterLoad;
        for (const char* mn : {"RI", "RD"}) h[mn] = &Drive::RegisterStep;
        for (const char* mn : {"R+", "R-", "R*", "R/", "R&", "R|"}) h[mn] = &Drive::RegisterMath;
        return h;
    }();
    return handlers;
}

Reply Drive::Execute(std::string_view command, Clock::time_point now) {
    // Must come first: handlers may use position_ and motion_ directly, and these are brought up
    // to date only when the motion is settled.
    Settle(now);
    if (!Has(command)) return kCannotProcess;
    const std::string_view mn = command.substr(0, 2);
    const std::string_view param = command.substr(mn.size());
    if (auto reply = Query(command, now)) {
        // "AD3" may also be the plain write of 3: the drive keeps both readings.
        const Tables& t = Tables::Get();
        // Limited to the universal model and a single digit. The reply is that of the indexed
        // query, and the digit is also stored under the plain mnemonic.
        if (profile_ == nullptr && Indexed(mn) && t.realValued.count(mn) == 0 && param.size() == 1 &&
            param[0] >= '0' && param[0] <= '9') {
            Store(mn, param);
        }
        return *reply;
    }
    const auto handler = Handlers().find(mn);
    if (handler != Handlers().end()) return (this->*handler->second)(mn, param, now);
    return Write(mn, param, now);
}

// The order of the tests matters: special replies come before the general indexed and bare forms,
// which would otherwise answer with a stored text or a default. Nullopt sends the text on to the
// handlers.
std::optional<Reply> Drive::Query(std::string_view command, Clock::time_point now) const {
    const Tables& t = Tables::Get();
    const std::string_view mn = command.substr(0, 2);
    const std::string_view param = command.substr(mn.size());
    const bool bare = param.empty();

    if (mn == "MN" && bare) return Reply{std::string(1, static_cast<char>(model)) + "\r", true};
    if (mn == "MV" && bare) return Reply{StoredOr("MV", revision)};
    if (mn == "IF" && bare) return Keyed(mn, StoredOr(mn, hexImmediate_ ? "H" : "D"));
    if (mn == "SC" && bare) return Keyed(mn, StoredOr(mn, Hex(StatusCode(now), 4)));
    // Any parameter counts as a query here, so Execute never passes an AL text to a handler or to
    // Write.
    if (mn == "AL") return Keyed(mn, StoredOr(command, bare ? Hex(alarm, 4) : "0000"));
    if (mn == "IS" && (bare || param == "X")) {
        // The parameter is empty or one letter long, so its size picks the word: 0 the plain one,
        // 1 the expansion one.
        return Keyed(mn, StoredOr(command, Binary(inputs[param.size()])));
    }
    if (mn == "IO" && (bare || param == "Y")) {
        return Keyed(mn, StoredOr(command, Binary(outputs[param.size()])));
    }
    // Letters are added in a fixed order: an enabled drive without alarm reads "RP" at rest, "RJM"
    // while jogging and "RHM" while homing.
    if (mn == "RS" && bare) {
        const std::uint32_t sc = StatusCode(now);
        std::string letters;
        if (enabled && alarm == 0) letters += 'R';
        if (alarm != 0) letters += 'A';
        if (!enabled) letters += 'D';
        if (sc & 0x0400) letters += 'H';
        if (sc & 0x0020) letters += 'J';
        letters += (sc & 0x0010) ? 'M' : 'P';
        return Keyed(mn, StoredOr(mn, letters));
    }
    if (t.immediate.count(mn) != 0) return Keyed(mn, Immediate(mn, param, now));
    // One character reads the register; anything longer is a load and goes on to RegisterLoad. A
    // register never written reads 0 and gets no entry.
    if ((mn == "RL" || mn == "RX") && param.size() == 1) {
        const auto reg = registers_.find(param[0]);
        return Keyed(command, std::to_string(reg == registers_.end() ? 0 : reg->second));
    }
    // True when the parameter is an index and nothing else. With a value behind the index the text
    // is a write.
    if (Indexed(mn) && !bare && IndexOf(param).size() == param.size()) {
        return Keyed(command, StoredOr(command, DefaultValue(mn)));
    }
    if (bare && t.actions.count(mn) == 0) return Keyed(mn, StoredOr(mn, DefaultValue(mn)));
    return std::nullopt;
}

// Once the entry is gone, reads fall back to the computed value or the default.
void Drive::Erase(std::string_view key) {
    const auto it = store_.find(key);
    if (it != store_.end()) store_.erase(it);
}

// The pointer is good only until the entry is erased or the store replaced, as PowerCycle does.
const std::string* Drive::Stored(std::string_view key) const {
    const auto it = store_.find(key);
    return it == store_.end() ? nullptr : &it->second;
}

std::string Drive::StoredOr(std::string_view key, std::string_view fallback) const {
    const std::string* value = Stored(key);
    return value != nullptr ? *value : std::string(fallback);
}

std::string Drive::Immediate(std::string_view mn, std::string_view param,
                             Clock::time_point now) const {
    // A text stored for the exact form wins, then one stored for the bare mnemonic, and only then
    // is a value computed.
    if (const std::string* value = Stored(std::string(mn) + std::string(param))) return *value;
    if (const std::string* value = Stored(mn)) return *value;
    std::int64_t value = 0;
    if (mn == "IP") {
        value = Position(now);
    } else if (mn == "IE") {
        value = Position(now) + encoderOffset_;
    } else if (mn == "ID") {
        // During a motion this is the distance covered so far. A finished motion that is not yet
        // settled gives its full distance, since Position stops at the target.
        value = motion_ == Motion::None ? lastDistance_
                                        : Position(now) - static_cast<std::int64_t>(from_);
    } else if (mn == "IV" && Moving(now)) {
        const double steps =
            motion_ == Motion::Jog ? jogSpeed_ : (to_ < from_ ? -Speed() : Speed());
        // Steps per second become revolutions per minute: a VE of 2 gives 120, whatever the steps
        // per revolution.
        value = std::llround(steps / options_.stepsPerRev * 60.0);
    } else if ((mn == "IQ" || mn == "IC") && param.empty()) {
        // Readings go out as scaled integers, here hundredths of an ampere: 1.8 A reads 180.
        // Voltage and temperature below use tenths, so 27.0 degrees reads 270.
        value = std::llround(Current(now, mn == "IQ") * 100.0);
    } else if (mn == "IU" && param.empty()) {
        value = std::llround(Voltage(now) * 10.0);
    } else if (mn == "IT" && param.empty()) {
        value = std::llround(Temperature(now) * 10.0);
    }
    const bool counter = Tables::Get().counters.count(mn) != 0;
    if (hexImmediate_) return Hex(value, counter ? 8 : 4);
    // Counters are cut to 32 bits and other readings to 16 bits, signed: 40000 in a 16-bit reading
    // comes out as -25536.
    return std::to_string(counter ? static_cast<std::int32_t>(value)
                                  : static_cast<std::int16_t>(value));
}

// timeScale turns real seconds into simulated ones; at 10, one real second counts as ten.
double Drive::Seconds(Clock::time_point now) const {
    return std::chrono::duration<double>(now - made_).count() * options_.timeScale;
}

double Drive::Current(Clock::time_point now, bool ripple) const {
    if (!enabled) return 0.0;
    const double amps = Moving(now) ? kRunningAmps : kHoldingAmps;
    // The measured current ripples a few percent around the commanded one.
    return ripple ? amps * (1.0 + 0.03 * std::sin(kTwoPi * 2.7 * Seconds(now))) : amps;
}

double Drive::Voltage(Clock::time_point now) const {
    // At 1.8 A the bus sags by 1.08 V to 46.92 V, before the ripple of up to 0.15 V.
    return kBusVolts - kSagVoltsPerAmp * Current(now, true) + 0.15 * std::sin(kTwoPi * Seconds(now) / 1.3);
}

double Drive::Temperature(Clock::time_point now) const {
    const double at = Seconds(now);
    // The current without ripple keeps the target steady: 27 degrees at 0.5 A, 50.92 degrees at
    // 1.8 A.
    const double amps = Current(now, false);
    const double target = kAmbientCelsius + kRisePerAmpSquared * amps * amps;
    if (heatedTo_ < 0) {
        // Made a moment ago, warm from its holding current.
        temperature_ = kAmbientCelsius + kRisePerAmpSquared * kHoldingAmps * kHoldingAmps;
        heatedTo_ = 0;
    }
    if (at > heatedTo_) {
        // Closes about 63 percent of the gap to the target in 30 simulated seconds. The present
        // current is applied to the whole time since the last read, so a run that began and ended
        // between two reads leaves no trace.
        temperature_ += (target - temperature_) * (1.0 - std::exp(-(at - heatedTo_) / kThermalSeconds));
    }
    // An earlier time than the last read leaves the temperature as it is and must not turn this
    // clock back, or the same span would heat twice.
    heatedTo_ = std::max(heatedTo_, at);
    return temperature_;
}

// Exactly one of 0x0010 (moving) and 0x0008 (at rest) is set. An enabled drive at rest gives
// 0x0009, a homing one 0x0411.
std::uint32_t Drive::StatusCode(Clock::time_point now) const {
    std::uint32_t code = 0;
    if (enabled) code |= 0x0001;
    if (alarm != 0) code |= 0x0004 | 0x0200;
    if (Moving(now)) {
        code |= 0x0010;
        if (motion_ == Motion::Jog) code |= 0x0020;
        if (motion_ == Motion::Home) code |= 0x0400;
    } else {
        code |= 0x0008;
    }
    if (programRunning_) code |= 0x4000;
    return code;
}

double Drive::Elapsed(Clock::time_point now) const {
    return std::chrono::duration<double>(now - motionStart_).count() * options_.timeScale;
}

double Drive::Speed() const {
    const double velocity = Parse<double>(StoredOr("VE", "0")).value_or(0.0);
    // A missing, unreadable, zero or negative VE counts as one revolution per second, so
    // StartMotion does not divide by a zero velocity.
    return (velocity > 0 ? velocity : 1.0) * options_.stepsPerRev;
}

bool Drive::Moving(Clock::time_point now) const {
    // A jog has no end time. A move or homing run stops counting as motion when its time is up,
    // even before Settle has run.
    return motion_ == Motion::Jog || (motion_ != Motion::None && Elapsed(now) < seconds_);
}

std::int64_t Drive::Position(Clock::time_point now) const {
    switch (motion_) {
        case Motion::None: return position_;
        case Motion::Jog: return std::llround(from_ + jogSpeed_ * Elapsed(now));
        case Motion::Move:
        case Motion::Home: break;
    }
    // Linear travel without ramps: halfway through a move from 0 to 20000 the position is 10000.
    // The cap holds it at the target afterwards, and a zero duration means already there.
    const double share = seconds_ > 0 ? std::min(1.0, Elapsed(now) / seconds_) : 1.0;
    return std::llround(from_ + (to_ - from_) * share);
}

void Drive::SetPosition(std::int64_t position, Clock::time_point now) {
    Halt(now);
    // Uses the old position_, so it must precede the assignment below: setting 1000 to 0 raises
    // the offset by 1000 and the sum stays the same.
    encoderOffset_ += position_ - position;  // the encoder count stays where it is
    position_ = position;
}

std::optional<Clock::time_point> Drive::MotionEnd() const {
    if (motion_ != Motion::Move && motion_ != Motion::Home) return std::nullopt;
    // Dividing by timeScale undoes the scaling in Elapsed and gives real time.
    return motionStart_ + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds_ / options_.timeScale));
}

void Drive::Settle(Clock::time_point now) {
    if ((motion_ == Motion::Move || motion_ == Motion::Home) && Elapsed(now) >= seconds_) {
        position_ = std::llround(to_);
        lastDistance_ = std::llround(to_ - from_);
        // Only a completed homing run zeroes the encoder offset; one cut short by Halt keeps it.
        if (motion_ == Motion::Home) encoderOffset_ = 0;
        motion_ = Motion::None;
    }
}

void Drive::Halt(Clock::time_point now) {
    // A motion whose time has already passed is completed here, not treated as interrupted, so a
    // finished homing run still resets the encoder.
    Settle(now);
    if (motion_ == Motion::None) return;
    // Taken while motion_ is still set, because Position returns the old position_ once it is
    // None.
    position_ = Position(now);
    lastDistance_ = position_ - static_cast<std::int64_t>(from_);
    motion_ = Motion::None;
}

Reply Drive::StartMotion(Motion kind, double target, Clock::time_point now) {
    if (!enabled) return kCannotProcess;
    Halt(now);
    // Valid only after Halt, which has written the present position into position_.
    from_ = static_cast<double>(position_);
    to_ = target;
    // The duration is fixed here, so a later write of VE does not change a move under way. 20000
    // steps at 10000 steps per revolution and a VE of 2 take one simulated second.
    seconds_ = std::abs(to_ - from_) / Speed();
    if (kind == Motion::Home) seconds_ = std::max(seconds_, kHomingSeconds);
    motion_ = kind;
    motionStart_ = now;
    Settle(now);  // a move of no distance is over at once
    return kAccepted;
}

Reply Drive::Write(std::string_view mn, std::string_view param, Clock::time_point) {
    if (param.empty()) return kAccepted;  // an action without effect on the model
    if (Indexed(mn)) {
        const std::string_view index = IndexOf(param);
        // For the parameter "125", the value "25" is stored under index 1; the universal model
        // goes on to store "125" under the plain mnemonic as well.
        Store(std::string(mn) + std::string(index), DriveReal(mn, param.substr(index.size())));
        // A model that has only the channels keeps no plain value beside them.
        if (profile_ != nullptr) return kAccepted;
    }
    Store(mn, DriveReal(mn, param));
    return kAccepted;
}

Reply Drive::Save(std::string_view, std::string_view param, Clock::time_point) {
    if (!param.empty()) return kOutOfRange;
    SaveParameters();
    return kAccepted;
}

Reply Drive::ImmediateFormat(std::string_view, std::string_view param, Clock::time_point) {
    if (param != "H" && param != "D") return kOutOfRange;
    hexImmediate_ = param == "H";
    return kAccepted;
}

Reply Drive::Enable(std::string_view mn, std::string_view, Clock::time_point now) {
    // The motion ends where it is at this moment; disabling the drive does not let it run on to
    // its target.
    if (mn == "MD") Halt(now);
    enabled = mn == "ME";
    return kAccepted;
}

Reply Drive::ResetAlarm(std::string_view, std::string_view, Clock::time_point) {
    alarm = 0;
    return kAccepted;
}

Reply Drive::Stop(std::string_view mn, std::string_view, Clock::time_point now) {
    // SJ ends a jog and leaves a move or homing run alone; the other stop commands end any motion,
    // at once and without a ramp.
    if (mn != "SJ" || motion_ == Motion::Jog) Halt(now);
    if (mn == "SK") programRunning_ = false;
    return kAccepted;
}

Reply Drive::Feed(std::string_view mn, std::string_view param, Clock::time_point now) {
    // Only FL and FP can carry their own distance. The other feeds ignore their parameter and take
    // DI.
    const bool own = (mn == "FL" || mn == "FP") && !param.empty();
    const auto amount = Parse<std::int64_t>(own ? param : StoredOr("DI", "0"));
    if (!amount) return kOutOfRange;
    // FP counts from zero, the others from the present position: at 1000, "FL500" goes to 1500 and
    // "FP500" to 500.
    const double base = mn == "FP" ? 0.0 : static_cast<double>(Position(now));
    return StartMotion(Motion::Move, base + static_cast<double>(*amount), now);
}

Reply Drive::Home(std::string_view, std::string_view, Clock::time_point now) {
    return StartMotion(Motion::Home, 0.0, now);
}

Reply Drive::Jog(std::string_view, std::string_view, Clock::time_point now) {
    if (!enabled) return kCannotProcess;
    // StartMotion is not used because a jog has neither target nor duration. Any earlier motion
    // still has to end first, so that position_ is current below.
    Halt(now);
    const double speed = Parse<double>(StoredOr("JS", "0")).value_or(0.0);
    // DI gives only the direction here; its size does not matter.
    const bool reverse = Parse<std::int64_t>(StoredOr("DI", "0")).value_or(0) < 0;
    jogSpeed_ = (speed > 0 ? speed : 1.0) * options_.stepsPerRev * (reverse ? -1.0 : 1.0);
    from_ = static_cast<double>(position_);
    motion_ = Motion::Jog;
    motionStart_ = now;
    return kAccepted;
}

Reply Drive::Program(std::string_view mn, std::string_view, Clock::time_point) {
    // Just a flag that shows as 0x4000 in the status code; no program steps are carried out.
    programRunning_ = mn != "QK";
    return kAccepted;
}

Reply Drive::SetCounter(std::string_view mn, std::string_view param, Clock::time_point now) {
    const auto value = Parse<std::int64_t>(param);
    if (!value) return kOutOfRange;
    if (mn == "SP") {
        SetPosition(*value, now);
    } else {
        // The encoder count is position plus offset, so at position 1000 "EP0" makes the offset
        // -1000. Unlike SP, this does not stop a motion.
        encoderOffset_ = *value - Position(now);
    }
    Store(mn, param);
    return kAccepted;
}

Reply Drive::OutputBit(std::string_view mn, std::string_view param, Clock::time_point) {
    const bool expansion = !param.empty() && param[0] == 'Y';
    const auto number = Parse<unsigned>(param.substr(expansion ? 1 : 0));
    // Outputs are numbered from 1, and the limit of 32 also keeps the shift below within the word:
    // "IHY3" sets 0x4 in the expansion word.
    if (!number || *number < 1 || *number > 32) return kOutOfRange;
    const std::uint32_t bit = 1u << (*number - 1);
    std::uint32_t& word = outputs[expansion ? 1 : 0];
    word = mn == "IH" ? (word | bit) : (word & ~bit);
    return kAccepted;
}

Reply Drive::OutputWord(std::string_view, std::string_view param, Clock::time_point) {
    const bool expansion = !param.empty() && param[0] == 'Y';
    // The value is written in decimal but read back as binary digits: after "IO5" the query shows
    // "00000101".
    const auto value = Parse<std::uint32_t>(param.substr(expansion ? 1 : 0));
    if (!value) return kOutOfRange;
    outputs[expansion ? 1 : 0] = *value;
    return kAccepted;
}

Reply Drive::RegisterLoad(std::string_view, std::string_view param, Clock::time_point) {
    // The first character names the register and the rest is its value: "RLA100" loads 100 into A.
    const auto value = param.size() > 1 ? Parse<std::int64_t>(param.substr(1)) : std::nullopt;
    if (!value) return kOutOfRange;
    registers_[param[0]] = *value;
    return kAccepted;
}

Reply Drive::RegisterStep(std::string_view mn, std::string_view param, Clock::time_point) {
    if (param.size() != 1) return kOutOfRange;
    // A register not used before starts at 0, so its first RI leaves 1.
    registers_[param[0]] += mn == "RI" ? 1 : -1;
    return kAccepted;
}

Reply Drive::RegisterMath(std::string_view mn, std::string_view param, Clock::time_point) {
    if (param.size() != 2) return kOutOfRange;
    std::int64_t& a = registers_[param[0]];
    // The second operand is a copy, so a register can be combined with itself. If this lookup adds
    // an entry, the reference above stays valid, as std::map does not move its elements.
    const std::int64_t b = registers_[param[1]];
    switch (mn[1]) {
        case '+': a += b; break;
        case '-': a -= b; break;
        case '*': a *= b; break;
        case '/':
            // Refused before the division, with the first register unchanged.
            if (b == 0) return kOutOfRange;
            a /= b;
            break;
        case '&': a &= b; break;
        // Handles '|': the handler table lets through just the six operators.
        default: a |= b; break;
    }
    return kAccepted;
}

}  // namespace quorv::sim::detail
