#include "event_triage.h"

#include <pcre.h>

#include <algorithm>
#include <cstring>
#include <memory>

// The upload folders and odd scripts of the default rules, as rules.yaml
// writes them (a test holds the two to each other).
const char* const TRIAGE_UPLOAD_FOLDERS =
        "/(?:w(?:p-content/uploads?|ww(?:root)?/upload|eb(?:root)?/upload)|s(?:ites/[^/]+/files(?!/php/)|torage/app/public|"
        "rv(?:/www)?/[^/]+/upload|tatic/upload)|p(?:ub/media|ublic(?:_html)?/upload)|uploads|var/www/[^/]+/upload|"
        "h(?:tml|tdocs|ttpdocs)/upload|d(?:ocroot|ata)/upload|im(?:ages|g)/upload|media/upload|files/upload|assets/upload|"
        "\\.\\./upload)/";
const char* const TRIAGE_ODD_SCRIPTS =
        "^(?:/(?:tmp|var/tmp|dev/shm)/[^/]+$|.*?/(?:php[A-Za-z0-9]{6}$|\\.[^/]+$|[^/]*\\.(?i:jpe?g|png|gif|bmp|ico|"
        "webp|svg|tiff?|txt|log|pdf|zip|rar|gz|tgz|tar|7z|docx?|xlsx?|pptx?|mp[34]|avi|mov|wav|css|js|json|xml|csv|"
        "html?)$|(?i:c99|c100|r57|wso\\d*|b374k|alfa\\w*|indoxploit|priv8|filesman|xleet|marijuana|0byte|leafmailer|"
        "wpbot)\\.php$))";

namespace {

// One expression, compiled once for the process.
class expr {
public:
    explicit expr(const char* pattern, int options = 0) {
        const char* error = nullptr;
        int offset = 0;
        re_ = pcre_compile(pattern, options, &error, &offset, nullptr);
    }
    expr(const expr&) = delete;
    expr& operator=(const expr&) = delete;
    ~expr() { pcre_free(re_); }

    bool search(const std::string& text) const {
        int ovector[30];
        return re_ != nullptr && pcre_exec(re_, nullptr, text.data(), static_cast<int>(text.size()), 0, 0, ovector,
                                           30) >= 0;
    }

private:
    pcre* re_ = nullptr;
};

const expr& upload_folder() {
    static const expr e(TRIAGE_UPLOAD_FOLDERS);
    return e;
}
const expr& odd_script() {
    static const expr e(TRIAGE_ODD_SCRIPTS);
    return e;
}

// Marks of an attack in an argument, whatever the rule.
struct argument_mark {
    const char* pattern;
    const char* reason;
};
const argument_mark argument_marks[] = {
        {"\\$_(?:GET|POST|REQUEST|COOKIE|FILES|SERVER)\\b", "an argument reads request variables"},
        {"(?<![\\w$>:\\\\])(?i:eval|assert|system|exec|shell_exec|passthru|popen|proc_open|pcntl_exec|"
         "create_function|base64_decode|gzinflate|gzuncompress|str_rot13|hex2bin)\\s*\\(",
         "an argument calls a function that runs or decodes code"},
        {"^(?i:php|data|expect|zip|glob|phar|compress\\.zlib|compress\\.bzip2|https?|ftps?|ssh2(?:\\.\\w+)?)://|^data:",
         "an argument is a stream or a URL"},
        {"\\.(?i:phtml|pht|phar|phps|php[3-8]|shtml|cgi|pl|py|sh)$", "an argument names a file that runs as code but is not .php"},
        {"\\.(?i:php)\\.[^/]*$|\\.(?i:jpe?g|png|gif|bmp|ico|webp|svg|txt|log|pdf|zip)\\.(?i:php)$",
         "an argument names a file with a double extension"},
        {"(?:^|/)\\.[^/.][^/]*\\.(?i:php\\d?|phtml|inc)$", "an argument names a hidden PHP file"},
        {"(?:^|/)(?i:c99|c100|r57|wso\\d*|b374k|alfa\\w*|indoxploit|priv8|filesman|xleet|marijuana|0byte|leafmailer|"
         "wpbot|shell|cmd|backdoor)\\.php$",
         "an argument names a web shell"},
        {"^/(?:tmp|var/tmp|dev/shm)/[^/]+$|/php[A-Za-z0-9]{6}$", "an argument is a file directly in a temporary folder"},
        {"(?:^|/)\\.\\.(?:/|$)", "an argument climbs out of its folder (..)"},
        {"(?:^|/)(?:\\.htaccess|\\.user\\.ini|php\\.ini)$", "an argument is a server or PHP configuration file"},
        {"(?im)^\\s*(?:AddType|AddHandler|SetHandler|ForceType|php_(?:admin_)?(?:value|flag)|auto_(?:prepend|append)_file)\\b",
         "an argument holds server or PHP configuration"},
        {"/wp-content/uploads/(?:\\d{4}/\\d{2}/|[^/]*$)", "an argument is in WordPress's media folders, which hold no code"},
};

const std::vector<std::unique_ptr<expr>>& compiled_marks() {
    static const std::vector<std::unique_ptr<expr>> marks = [] {
        std::vector<std::unique_ptr<expr>> v;
        for (const argument_mark& m : argument_marks) v.push_back(std::make_unique<expr>(m.pattern));
        return v;
    }();
    return marks;
}

// Whether PHP text holds code: an open tag followed by anything but
// whitespace, comments and a closing tag (and nothing but text after it).
// An unended block comment hides the rest and counts as code.
bool holds_php_code(const std::string& text) {
    std::size_t open = text.find("<?");
    if (open == std::string::npos) return false;
    std::size_t p = open + 2;
    if (text.compare(p, 3, "php") == 0) p += 3;
    else if (text.compare(p, 1, "=") == 0) return true;
    while (p < text.size()) {
        const char c = text[p];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++p;
        } else if ((c == '#' && text.compare(p, 2, "#[") != 0) || text.compare(p, 2, "//") == 0) {
            // A line comment ends at the line's end or at a closing tag;
            // "#[" opens an attribute, which is code.
            const std::size_t eol = text.find('\n', p);
            const std::size_t close = text.find("?>", p);
            if (close != std::string::npos && (eol == std::string::npos || close < eol)) {
                p = close;
                continue;
            }
            if (eol == std::string::npos) return false;
            p = eol + 1;
        } else if (text.compare(p, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", p + 2);
            if (end == std::string::npos) return true;
            p = end + 2;
        } else if (text.compare(p, 2, "?>") == 0) {
            return holds_php_code(text.substr(p + 2));
        } else {
            return true;
        }
    }
    return false;
}

// A command line that chains, substitutes, pipes or reaches the network.
const expr& shell_command() {
    static const expr e(
            "(?:[|;`]|\\$\\(|&&|/dev/(?:tcp|udp)/|\\b(?:wget|curl|nc|ncat|netcat|socat|bash|sh|python\\d*|perl|php)\\s)");
    return e;
}

bool ends_with(const std::string& s, const char* end) {
    const std::size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

bool php_name(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return ends_with(lower, ".php") || ends_with(lower, ".inc");
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool is_one_of(const std::string& s, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (s == n) return true;
    return false;
}

// The default rules (ids 20000-29999) whose hit can be an application's own
// file operation in a place the rules watch: an include from an upload
// folder, a PHP file written, opened or moved into one. Every other default
// rule fires on what an attack does or where a shell runs from.
bool place_rule(uint32_t id) { return id == 23005 || id == 24001 || id == 24002 || id == 24003; }

bool default_rule(uint32_t id) { return id >= 20000 && id <= 29999; }

}  // namespace

triage_result triage_event(const detection_event& e) {
    if (e.kind == "log" || e.rule_id == 0) return {triage_verdict::no_detection, ""};
    if (e.script.empty()) return {triage_verdict::attack, "no script ran the call (code given on the command line)"};
    if (upload_folder().search(e.script))
        return {triage_verdict::attack, "the script lies in an upload folder, where no application keeps code"};
    if (odd_script().search(e.script))
        return {triage_verdict::attack, "the script lies or is named where no application keeps code"};
    if (default_rule(e.rule_id) && !place_rule(e.rule_id))
        return {triage_verdict::attack, "the rule fires on what attacks do, not on where an application works"};
    if (e.kind == "internal") return {triage_verdict::attack, "an rce pattern matched an argument"};
    if (e.arguments_cut) return {triage_verdict::attack, "its arguments are cut: the event does not show all of the call"};

    const auto& marks = compiled_marks();
    const bool command = is_one_of(e.function, {"system", "exec", "shell_exec", "passthru", "popen", "proc_open",
                                                 "pcntl_exec", "backticks"});
    for (const std::string& a : e.arguments) {
        if (holds_php_code(a)) return {triage_verdict::attack, "an argument holds PHP code"};
        if (command && shell_command().search(a)) return {triage_verdict::attack, "an argument holds a shell command"};
        for (std::size_t i = 0; i < marks.size(); ++i)
            if (marks[i]->search(a)) return {triage_verdict::attack, argument_marks[i].reason};
    }
    const std::string first = e.arguments.empty() ? std::string() : e.arguments[0];
    const std::string second = e.arguments.size() < 2 ? std::string() : e.arguments[1];
    // fopen shows no content: in an upload folder only the folder's guard,
    // an index.php, is an application's.
    if (e.function == "fopen" && php_name(first) && upload_folder().search(first) && !ends_with(first, "/index.php"))
        return {triage_verdict::attack, "a PHP file opened for writing in an upload folder, its content unseen"};
    // A PHP file moved into place is a cache's atomic write when it comes
    // from the same folder tree; from elsewhere it is brought in.
    if (is_one_of(e.function, {"copy", "rename", "link", "symlink", "move_uploaded_file"}) && php_name(second) &&
        (e.function == "move_uploaded_file" || folder_of(first).empty() ||
         folder_of(second).compare(0, folder_of(first).size(), folder_of(first)) != 0))
        return {triage_verdict::attack, "a PHP file brought in from another folder"};
    return {triage_verdict::silence, ""};
}
