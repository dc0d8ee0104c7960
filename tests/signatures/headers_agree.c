/* The reference header (declarations expanded from the table) and the installed header
 * (declarations written out) in one translation unit: a function declared with other types in
 * one of them is a conflicting declaration, and the compile fails. */
#include "QuorvLib.h" /* the reference header (-iquote) */
#undef QUORVLIB_H
#include <QuorvLib.h> /* the written-out header (-I) */

int main(void) { return 0; }
