/*
 * Gathers the drive model's sets of mnemonics by including the library's tables with row macros
 * that turn their rows into set insertions. Mnemonics the model handles itself are then added by
 * hand; the sets drop duplicates, so overlap with the tables does no harm. The result is built on
 * the first call of Tables::Get and shared from then on.
 */
#include "tables.h"

namespace quorv::sim::detail {
namespace {

std::string Mnemonic(std::string_view text) {
    return std::string(text.substr(0, 2));
}

Tables Build() {
    Tables t;

// The KIND column is compared as text, so REAL need not be a defined name here.
#define QUORV_INDEXED(MN, READ, WRITE, INDEX, KIND, BASE) \
    t.indexed.insert(#MN);                                \
    if (std::string_view(#KIND) == "REAL") t.realValued.insert(#MN);
#define QUORV_OMNI(MN, READ, WRITE)
#define QUORV_OMNI_SHARED(MN, READ, WRITE, SHARED)
#include "quorv/indexed.def"

#define QUORV_REAL_PARAM(MN, READ, WRITE) t.realValued.insert(#MN);
#include "quorv/real_parameters.def"

#define QUORV_ACTION(EXPORT, TEXT) t.actions.insert(Mnemonic(TEXT));
#define QUORV_ACTION_EXEC(EXPORT, TEXT) t.actions.insert(Mnemonic(TEXT));
#define QUORV_ACTION_FLAG(EXPORT, ON, OFF) \
    t.actions.insert(Mnemonic(ON));        \
    t.actions.insert(Mnemonic(OFF));
#include "quorv/actions.def"

// Rows may differ in length: the variadic tail swallows the columns after the mnemonic, and the
// aliases below expand to this macro.
#define QUORV_ROW(EXPORT, MN, ...) t.actions.insert(Mnemonic(MN));
#define QUORV_CONDITIONED QUORV_ROW
#define QUORV_CONDITIONED_PTR QUORV_ROW
#define QUORV_OUTPUT QUORV_ROW
#define QUORV_REG1 QUORV_ROW
#define QUORV_REG2 QUORV_ROW
#define QUORV_REG_NUMBER QUORV_ROW
#define QUORV_CHAR QUORV_ROW
#define QUORV_NUMBER QUORV_ROW
#include "quorv/commands.def"
#undef QUORV_ROW

#define QUORV_SCALED(READ, CMD, KEY, SCALE) t.immediate.insert(Mnemonic(KEY));
#define QUORV_SCALED_CHANNEL(READ, MN, KEY, SCALE) t.immediate.insert(Mnemonic(KEY));
#define QUORV_COUNTER(READ, CMD, KEY)  \
    t.immediate.insert(Mnemonic(KEY)); \
    t.counters.insert(Mnemonic(KEY));
#include "quorv/immediate.def"

    // Readings and commands that the drive model itself produces or acts on.
    for (const char* mn : {"ID", "IE", "IP", "IX"}) {
        t.immediate.insert(mn);
        t.counters.insert(mn);
    }
    t.immediate.insert("IV");
    for (const char* mn :
         {"FL", "FP", "FS", "FM", "FY", "FC", "FD", "FO", "SH", "EH", "HS", "FH", "FE", "HW",
          "ST", "SK", "SM", "SJ", "CJ", "ME", "MD", "AR", "AX", "QE", "QX", "QK", "SA", "RE"}) {
        t.actions.insert(mn);
    }
    return t;
}

}  // namespace

const Tables& Tables::Get() {
    static const Tables tables = Build();
    return tables;
}

}  // namespace quorv::sim::detail
