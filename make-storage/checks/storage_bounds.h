// The bounds pass of the restore verification: before any check follows an
// address stored in the restored storage, this pass walks everything those
// checks will follow and proves that each address lies inside the area with
// room for what is read there, and that every chain ends. The walk is the
// library's validator (area_bounds.h), the same one the runtime's attach
// runs; this unit only turns its verdict into the tool's message.
//
// A rules file's checksum and a dump's checksum catch damage, but a dump
// written before dumps carried one, or a forged file, reaches the checks
// unproved; the verification is the one command that must survive the
// damage it exists to find.
#pragma once

struct global_data;
struct rule;

// storage: the area under test; root: its pointer 0, already checked to hold
// a whole root record. Returns when every followed address is sound; ends the
// process with "[0230] ..." naming the first damaged object otherwise.
void check_storage_bounds(const void* storage, const global_data* root);

// The same proof for a listing: every rule of the chain with all the fields
// it prints (texts, expressions, function map, danger set, exceptions), and
// a script list's map with the base names its values address. Ends the process with
// "[0230] ..." on the first damaged object.
void check_rule_list_bounds(const void* storage, const rule* head);
void check_script_list_bounds(const void* storage, const void* list);
