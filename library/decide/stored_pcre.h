// Running a compiled expression that lies in a rules storage.
//
// A stored expression is the compiled PCRE block and, when studying recorded
// something, a study block of which only the leading flags word is kept (the
// words after it are zero). The attach has already put the block in host
// byte order. Runs are anchored (the prechecks' searches are not), with a
// vector of 30 integers, and allocate nothing. They use PCRE's start
// optimisations only for the attached storage's expressions that the rule
// index found free of verbs and callouts (first_byte_index.h), and, for
// those it compiled to machine code, run that code first: its answer
// stands unless it could not finish (its stack too small for the text),
// when the interpreter runs.
#pragma once

#include "compiled_expr.h"
#include "expression_facts.h"

// pcre_exec's result for text[0 .. length) (above 0: a match; 0 or negative:
// none), or -1 when there is no compiled block or the length is negative. The
// study block is read only within its study_size bytes.
int tavo_stored_pcre_exec(const compiled_expr& expr, const char* text, int length);

// The same search unanchored (a match may start anywhere in the text) and
// without study data, as the prechecks run their expressions.
int tavo_stored_pcre_search(const compiled_expr& expr, const char* text, int length);

// The same search of an expression free of verbs and callouts, skipping the
// texts and start positions its search facts rule out; it finds what the
// search above finds.
int tavo_stored_pcre_search_with_facts(const compiled_expr& expr, const tavo::search_facts& facts, const char* text,
                                       int length);
