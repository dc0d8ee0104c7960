/* A header against the tables it comes from: each result constant has its row's code, each
 * record has the size of the table's record and every field of the row at the same offset with
 * the same type, each callback type takes the row's parameters. A difference fails the compile.
 * Compiled once with the reference header (which expands the tables) and once with the installed
 * header (which the signature generator writes out); the tables come from -iquote or beside
 * the reference header. */
#include <stddef.h>

#include <QuorvLib.h>

#define QUORV_RESULT(code, name, constant, cls, message) \
    _Static_assert(QUORV_RESULT_##constant == (code), "QUORV_RESULT_" #constant " is not " #code);
#include "quorv/results.def"

/* The table's own records and callback types, under other names. */
#define QUORV_RECORD(name, doc, fields) struct Table##name { fields };
#define QUORV_FIELD(type, name, doc) type name;
#define QUORV_FIELD_ARRAY(type, name, length, doc) type name[length];
#define QUORV_CALLBACK_TYPE(ret, name, doc, params) typedef ret(QUORV_CALL* Table##name) params;
#define QUORV_ARG(type, name) type name
#define QUORV_VOID void
#include "quorv/records.def"

/* The header's against them: a pointer of the table's type to each field of the header's record
 * (an incompatible pointer is an error), and the same offsets and size. */
#define QUORV_RECORD(name, doc, fields)                                              \
    _Static_assert(sizeof(name) == sizeof(struct Table##name), #name " has another size"); \
    void Check##name(name* header);                                                  \
    void Check##name(name* header) {                                                 \
        typedef name Header;                                                         \
        typedef struct Table##name Table;                                            \
        fields                                                                       \
    }
#define QUORV_FIELD(type, name, doc)                                                 \
    {                                                                                \
        type* field = &header->name;                                                 \
        (void)field;                                                                 \
        _Static_assert(offsetof(Header, name) == offsetof(Table, name), #name " moved"); \
    }
#define QUORV_FIELD_ARRAY(type, name, length, doc)                                   \
    {                                                                                \
        type(*field)[length] = &header->name;                                        \
        (void)field;                                                                 \
        _Static_assert(offsetof(Header, name) == offsetof(Table, name), #name " moved"); \
    }
#define QUORV_CALLBACK_TYPE(ret, name, doc, params) \
    Table##name Check##name(name callback);         \
    Table##name Check##name(name callback) { return callback; }
#define QUORV_ARG(type, name) type name
#define QUORV_VOID void
#include "quorv/records.def"
