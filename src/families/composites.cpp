// Composite motion operations: short fixed series of single-command exports. Each series stops
// at the first step that fails (&& below) and then returns 0, leaving the steps already sent in
// effect in the drive; a null pointer leaves its step out without a transaction. The library
// lock is taken per step, never across a series.
#include "QuorvLib.h"
#include "families/motion_mechanisms.h"

using namespace quorv::exports;

namespace {

// One optional step of a composite operation: a null pointer skips it without a transaction
// (counts as success); otherwise the export step runs with the pointed-to value.
template <class T, class Step>
int Optional(int port, int node, const T* value, Step step) {
    // The pointer is read only when the step is reached, and the step's own result is passed on
    // unchanged, so a 0 from it ends the caller's chain.
    return value == nullptr ? 1 : step(port, node, *value);
}

// The same for an indexed step (homing slot 1, 2 or 3).
template <class T, class Step>
int OptionalIndexed(int port, int node, int index, const T* value, Step step) {
    // The index goes between node and value, as the homing writers take it: index 2 with velocity2
    // becomes WriteHomingVelocity(port, node, 2, *velocity2).
    return value == nullptr ? 1 : step(port, node, index, *value);
}

// Homing velocities 1..3, then accelerations 1..3, then decelerations 1..3.
int SetHomingProfile(int port, int node, const double* velocity1, const double* velocity2,
                     const double* velocity3, const double* acceleration1,
                     const double* acceleration2, const double* acceleration3,
                     const double* deceleration1, const double* deceleration2,
                     const double* deceleration3) {
    // && runs its operands left to right, so their order here is the order on the line, up to nine
    // exchanges. If acceleration 2 fails, the three velocities and acceleration 1 are already sent
    // and the other four steps are not. With all nine pointers null the result is 1 and nothing is
    // sent.
    return OptionalIndexed(port, node, 1, velocity1, WriteHomingVelocity) &&
           OptionalIndexed(port, node, 2, velocity2, WriteHomingVelocity) &&
           OptionalIndexed(port, node, 3, velocity3, WriteHomingVelocity) &&
           OptionalIndexed(port, node, 1, acceleration1, WriteHomingAcceleration) &&
           OptionalIndexed(port, node, 2, acceleration2, WriteHomingAcceleration) &&
           OptionalIndexed(port, node, 3, acceleration3, WriteHomingAcceleration) &&
           OptionalIndexed(port, node, 1, deceleration1, WriteHomingDeceleration) &&
           OptionalIndexed(port, node, 2, deceleration2, WriteHomingDeceleration) &&
           OptionalIndexed(port, node, 3, deceleration3, WriteHomingDeceleration);
}

// One further output pair of SetDriveOutput: skipped when either pointer is null.
int SetOptionalOutput(int port, int node, const unsigned char* output, const char* condition) {
    // Half a pair counts as no pair: an output number whose condition is null sends nothing and
    // still returns 1, so the caller gets no sign that it was dropped.
    if (output == nullptr || condition == nullptr) return 1;
    return WriteSetOutput(port, node, *output, *condition, 0);
}

}  // namespace

// Profile setters ------------------------------------------------------------------------------

extern "C" QUORV_API int QUORV_CALL SetP2PProfile(int port, int node, double* velocity,
                                                  double* acceleration, double* deceleration) {
    return quorv::Guard([&] {
        // Three null pointers give 1 with nothing sent. The moves below rely on that: a caller who
        // passes no profile still gets the motion command sent.
        return Optional(port, node, velocity, WriteVelocity) &&
               Optional(port, node, acceleration, WriteAccelerationRate) &&
               Optional(port, node, deceleration, WriteDecelerationRate);
    });
}

// The arguments come as speed, acceleration, deceleration; the commands go JA, JL, JS.
extern "C" QUORV_API int QUORV_CALL SetJogProfile(int port, int node, double* speed,
                                                  double* acceleration, double* deceleration) {
    return quorv::Guard([&] {
        // The speed is the first argument but the last command, so a failed acceleration or
        // deceleration leaves the speed unsent.
        return Optional(port, node, acceleration, WriteJogAcceleration) &&
               Optional(port, node, deceleration, WriteJogDeceleration) &&
               Optional(port, node, speed, WriteJogSpeed);
    });
}

// Moves and feeds ------------------------------------------------------------------------------

extern "C" QUORV_API int QUORV_CALL RelMove(int port, int node, int distance, double* velocity,
                                            double* acceleration, double* deceleration) {
    // SetP2PProfile enters Guard again inside this one, so Guard has to stand being nested.
    return quorv::Guard([&] {
        // The motion command comes last, so a profile step that fails means no move is sent.
        // WriteFeedtoLength takes a pointer; the address of the by-value parameter is never null,
        // so the distance always goes with the command.
        return SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               WriteFeedtoLength(port, node, &distance);
    });
}

// Differs from RelMove only in the last step, which sends FP with the position where RelMove sends
// FL with the distance.
extern "C" QUORV_API int QUORV_CALL AbsMove(int port, int node, int position, double* velocity,
                                            double* acceleration, double* deceleration) {
    return quorv::Guard([&] {
        return SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               WriteFeedtoPosition(port, node, &position);
    });
}

// Profile first, then the distance.
extern "C" QUORV_API int QUORV_CALL FeedtoSensor(int port, int node, int* distance,
                                                 unsigned char input, char condition,
                                                 double* velocity, double* acceleration,
                                                 double* deceleration) {
    return quorv::Guard([&] {
        // A null distance skips only its own step; the sensor feed is still sent. A distance that
        // fails ends the series after the profile has gone out, with no feed sent.
        return SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               Optional(port, node, distance, WriteDistanceOrPosition) &&
               WriteFeedtoSensor(port, node, input, condition, 0);
    });
}

// Distances first, then the profile.
extern "C" QUORV_API int QUORV_CALL P2PMoveWithVelocityChange(
    int port, int node, int* distance, int* changeDistance, unsigned char* input, char* condition,
    double* velocity, double* velocityChange, double* acceleration, double* deceleration) {
    return quorv::Guard([&] {
        // Up to seven exchanges: two distances, three profile values, the velocity change and the
        // move. The velocity change follows the profile, so it is not sent when a profile value
        // fails. Unlike the other moves, input and condition go on as pointers without a null
        // check here; they are not optional steps, and the last command is tried whatever they
        // hold.
        return Optional(port, node, distance, WriteDistanceOrPosition) &&
               Optional(port, node, changeDistance, WriteChangeDistance) &&
               SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               Optional(port, node, velocityChange, WriteVelocityChange) &&
               WriteFeedtoLengthwithSpeedChange(port, node, input, condition, 0);
    });
}

// Distances first, then the profile.
extern "C" QUORV_API int QUORV_CALL P2PMoveAndSetOutput(int port, int node, int* distance,
                                                        int* changeDistance, unsigned char output,
                                                        char condition, double* velocity,
                                                        double* acceleration,
                                                        double* deceleration) {
    return quorv::Guard([&] {
        // Up to six exchanges. Because the distances go first, a failing profile value leaves both
        // distances already changed in the drive, though no move was sent. The output and its
        // condition come by value, so the last step has both.
        return Optional(port, node, distance, WriteDistanceOrPosition) &&
               Optional(port, node, changeDistance, WriteChangeDistance) &&
               SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               WriteFeedtoLengthandSetOutput(port, node, output, condition, 0);
    });
}

// The last step formats both sensors into one argument text: input 1 with 'H' and input 2 with 'L'
// give 1H2L, so the order of the four arguments matters.
extern "C" QUORV_API int QUORV_CALL FeedtoDoubleSensor(int port, int node, unsigned char input1,
                                                       char condition1, unsigned char input2,
                                                       char condition2, double* velocity,
                                                       double* acceleration, double* deceleration) {
    return quorv::Guard([&] {
        return SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               WriteFeedtoDoubleSensor(port, node, input1, condition1, input2, condition2);
    });
}

// Profile first, then the distance and the mask distance.
extern "C" QUORV_API int QUORV_CALL FeedtoSensorWithMaskDistance(
    int port, int node, int* distance, int* maskDistance, unsigned char input, char condition,
    double* velocity, double* acceleration, double* deceleration) {
    return quorv::Guard([&] {
        // The mask distance goes out through WriteChangeDistance, the same writer the two P2P
        // moves use for their change distance. The two therefore replace each other: a null mask
        // distance sends nothing, and a value from an earlier P2P move is not reset here.
        return SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               Optional(port, node, distance, WriteDistanceOrPosition) &&
               Optional(port, node, maskDistance, WriteChangeDistance) &&
               WriteFeedtoSensorwithMaskDistance(port, node, input, condition, 0);
    });
}

// Homing ---------------------------------------------------------------------------------------

extern "C" QUORV_API int QUORV_CALL SeekHome(int port, int node, unsigned char input,
                                             char condition, double* velocity, double* acceleration,
                                             double* deceleration) {
    return quorv::Guard([&] {
        // Uses the point-to-point profile, not the numbered homing velocities and rates of
        // ExtendedSeekHome, so values set through SetHomingProfile are not touched by this call.
        return SetP2PProfile(port, node, velocity, acceleration, deceleration) &&
               WriteSeekHome(port, node, input, condition, 0);
    });
}

extern "C" QUORV_API int QUORV_CALL ExtendedSeekHome(int port, int node, unsigned char input,
                                                     char condition, double* velocity1,
                                                     double* velocity2, double* velocity3,
                                                     double* acceleration1, double* acceleration2,
                                                     double* acceleration3, double* deceleration1,
                                                     double* deceleration2, double* deceleration3) {
    return quorv::Guard([&] {
        // The nine pointers go in three groups: velocities, accelerations, decelerations. They all
        // have the same type, so a swapped pair would compile without complaint and send a value
        // to the wrong slot.
        return SetHomingProfile(port, node, velocity1, velocity2, velocity3, acceleration1,
                                acceleration2, acceleration3, deceleration1, deceleration2,
                                deceleration3) &&
               WriteExtendedHoming(port, node, input, condition, 0);
    });
}

extern "C" QUORV_API int QUORV_CALL HardStopHoming(int port, int node, int selector,
                                                   double* velocity1, double* velocity2,
                                                   double* velocity3, double* acceleration1,
                                                   double* acceleration2, double* acceleration3,
                                                   double* deceleration1, double* deceleration2,
                                                   double* deceleration3) {
    return quorv::Guard([&] {
        // Writes the same three homing slots as ExtendedSeekHome, so values given to one call
        // replace those of the other. The selector is reduced to 0 or 1 in WriteHardStopHoming: 5
        // is sent as 1.
        return SetHomingProfile(port, node, velocity1, velocity2, velocity3, acceleration1,
                                acceleration2, acceleration3, deceleration1, deceleration2,
                                deceleration3) &&
               WriteHardStopHoming(port, node, selector);
    });
}

// Outputs and enable ---------------------------------------------------------------------------

extern "C" QUORV_API int QUORV_CALL SetDriveOutput(int port, int node, unsigned char output1,
                                                   char condition1, unsigned char* output2,
                                                   char* condition2, unsigned char* output3,
                                                   char* condition3, unsigned char* output4,
                                                   char* condition4, unsigned char* output5,
                                                   char* condition5, unsigned char* output6,
                                                   char* condition6) {
    return quorv::Guard([&] {
        // Output 1 is required and comes by value; pairs 2 to 6 are optional independently, so a
        // skipped pair 2 does not hold back pair 3. Each output is an exchange of its own, so they
        // do not switch together, and another thread's command can fall between two of them. If
        // pair 3 fails, outputs 1 and 2 stay as set and 4 to 6 are not sent.
        return WriteSetOutput(port, node, output1, condition1, 0) &&
               SetOptionalOutput(port, node, output2, condition2) &&
               SetOptionalOutput(port, node, output3, condition3) &&
               SetOptionalOutput(port, node, output4, condition4) &&
               SetOptionalOutput(port, node, output5, condition5) &&
               SetOptionalOutput(port, node, output6, condition6);
    });
}

// A single command rather than a series: ME and MD stand where QUORV_ACTION_FLAG passes its onText
// and offText.
QUORV_EXPORT(DriveEnable, (int port, int node, int enable),
             WriteChoice(port, node, enable, "ME", "MD"))
