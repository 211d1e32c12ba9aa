// check: a report on the rule sources of the current directory, for their
// author. Nothing is written.
//
// It tells, on standard output, in the form compilers use:
//   - a "rules.yaml" that is missing or not well-formed YAML (an error; the
//     readers do not run then);
//   - every warning that mkbin tells;
//   - every false-positive sample (check_right, check_wrong) that fails the
//     verification mkbin runs after the build, all of them rather than the
//     first (errors);
//   - a build that a reader or the verification stops: the numbered message
//     goes to standard error as in mkbin, and check counts it as an error;
// then the summary line "check: W warning(s), E error(s)".
// Returns 0 when nothing was found, 1 otherwise.
#pragma once

int check_sources();
