// Motion command builders and the program, register, queue, I/O and wait commands: one export
// per row of quorv/commands.def, and the few commands of their own shape.
#include "QuorvLib.h"
#include "engine/readers.h"
#include "families/motion_mechanisms.h"

using namespace quorv::exports;

// The row fixes mn and letter, the caller gives the rest. Note the order: letter goes to
// Conditioned ahead of number, although the exported signature has no letter at all.
#define QUORV_CONDITIONED(name, mn, letter)                                                       \
    QUORV_EXPORT(name, (int port, int node, unsigned char number, char condition, int expansion), \
                 Conditioned(port, node, mn, letter, number, condition, expansion))
// Nothing is dereferenced here: both pointers go on as they came, so what a null one means is
// settled in ConditionedPointers.
#define QUORV_CONDITIONED_PTR(name, mn, letter)                                               \
    QUORV_EXPORT(name,                                                                        \
                 (int port, int node, unsigned char* number, char* condition, int expansion), \
                 ConditionedPointers(port, node, mn, letter, number, condition, expansion))
// As QUORV_CONDITIONED but without a condition or a letter, so callers pass one argument fewer.
#define QUORV_OUTPUT(name, mn)                                                    \
    QUORV_EXPORT(name, (int port, int node, unsigned char number, int expansion), \
                 OutputCommand(port, node, mn, number, expansion))
// %c puts the register in as the character itself. The format must match the parameter type:
// changing one without the other breaks the formatting.
#define QUORV_REG1(name, mn) \
    QUORV_EXPORT(name, (int port, int node, char reg), WriteText(port, node, mn, "%c", reg))
// The two characters stand side by side with no separator, in argument order: 'A' and '3' format
// as A3, and swapped arguments as 3A.
#define QUORV_REG2(name, mn)                                          \
    QUORV_EXPORT(name, (int port, int node, char first, char second), \
                 WriteText(port, node, mn, "%c%c", first, second))
// The unsigned char is promoted to int, so %d prints 0 to 255 without sign or padding: 'A' with 5
// formats as A5, with 200 as A200.
#define QUORV_REG_NUMBER(name, mn)                                           \
    QUORV_EXPORT(name, (int port, int node, char reg, unsigned char number), \
                 WriteText(port, node, mn, "%c%d", reg, number))
// The same signature and format as QUORV_REG1; only the parameter's name differs, so a change to
// one does not reach the rows of the other.
#define QUORV_CHAR(name, mn)                                 \
    QUORV_EXPORT(name, (int port, int node, char character), \
                 WriteText(port, node, mn, "%c", character))
// Prints the value as decimal digits, not as a character: 65 formats as 65, where QUORV_CHAR would
// give A for the same byte.
#define QUORV_NUMBER(name, mn)                                     \
    QUORV_EXPORT(name, (int port, int node, unsigned char number), \
                 WriteText(port, node, mn, "%d", number))
#include "quorv/commands.def"

// Motion command builders of their own shape.
QUORV_EXPORT(WriteFeedtoLength, (int port, int node, int* distance),
             OptionalNumberCommand(port, node, "FL", distance))
QUORV_EXPORT(WriteFeedtoPosition, (int port, int node, int* position),
             OptionalNumberCommand(port, node, "FP", position))
QUORV_EXPORT(WriteFeedtoDoubleSensor,
             (int port, int node, unsigned char input1, char condition1, unsigned char input2,
              char condition2),
             WriteText(port, node, "FD", "%d%c%d%c", input1, condition1, input2, condition2))
QUORV_EXPORT(WriteFindHome, (int port, int node, int value),
             WriteText(port, node, "FH", "%d", value))
QUORV_EXPORT(WriteHardStopHoming, (int port, int node, int selector),
             WriteText(port, node, "HS", "%d", selector != 0 ? 1 : 0))

// Data registers: "RL" or "RX" by the selector, register character, 32-bit value.
QUORV_EXPORT(WriteRegisterLoad, (int port, int node, char reg, int value, int selector),
             WriteText(port, node, RegisterLoadMnemonic(selector), "%c%d", reg, value))
QUORV_EXPORT(ReadRegisterLoad, (int port, int node, char reg, int* value, int selector),
             ReadRegisterLoadValue(port, node, reg, value, selector))
QUORV_EXPORT(WriteTestRegister, (int port, int node, char reg, int value),
             WriteText(port, node, "TR", "%c%d", reg, value))

// Input and output status: the expanded query keeps the plain reply key; base 2.
QUORV_EXPORT(ReadOutputStatus, (int port, int node, unsigned char* value, int expansion),
             ::quorv::QueryByteValue(port, node, expansion != 0 ? "IOY" : "IO", "IO=", value, 2))
QUORV_EXPORT(ReadInputStatus, (int port, int node, int* value, int expansion),
             ::quorv::QueryIntValue(port, node, expansion != 0 ? "ISX" : "IS", "IS=", value, 2))

// Wait time with two decimals.
QUORV_EXPORT(WriteWaitTime, (int port, int node, double seconds),
             RealArgumentFits("WT", seconds, 2) && WriteText(port, node, "WT", "%.2f", seconds))
