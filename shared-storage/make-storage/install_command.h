// install and status: putting the compiled files of the current directory
// into an install root, and telling what a worker would attach from one.
//
// install copies every compiled file (installed_set.h) to a temporary name
// in its final folder, writes it out (fsync), checks the copy with the
// reader of its kind, and only when every copy passed renames them into
// place in the set's order, then syncs the folders. A worker that attaches
// at any moment therefore maps a whole file, never one being written, and
// sees a consistent set. Files are left mode 0644, owned by whoever runs the
// tool; the root and its folders must be trusted (owned by root or by this
// user, writable by neither group nor others) or nothing is installed.
#pragma once

// argv[1] is the command; options follow ("--root DIR").
// install: 0 installed; 2 bad command line; 255 failed (numbered message),
// with the installation as it was.
int install_command(int argc, char** argv);
// status: 0 a worker would attach rules that pass the reader's checks;
// 1 it would attach none, or an installed file fails its checks; 2 bad
// command line.
int status_command(int argc, char** argv);
