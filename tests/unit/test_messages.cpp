// The tool's message catalogue (make-storage/messages.h): every numbered
// message is defined there and only there, each entry's name carries the
// number its text starts with, a text is defined once, and a number names
// one message (the few numbers whose message is told in several variants
// are listed below; any other number with a second text is a number reused
// by mistake).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

const std::string TOOL_DIR = std::string(FIXTURES_DIR) + "/../../make-storage";

// Numbers whose message has variants: the same failure, told with what was
// found.
const std::set<std::string> NUMBERS_WITH_VARIANTS = {"0240", "0241", "0244", "0255", "0271", "0273", "0277"};

struct entry {
    std::string name;
    std::string text;  // as written between the quotes
};

std::vector<entry> catalogue() {
    const std::string header = tavo_test::read_file(TOOL_DIR + "/messages.h");
    std::vector<entry> out;
    const std::regex define(R"(#define (MSG_\w+)\s*(?:\\\n\s*)?"((?:[^"\\]|\\.)*)\")");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), define); it != std::sregex_iterator(); ++it)
        out.push_back({(*it)[1], (*it)[2]});
    return out;
}

// The string literals of a C++ source, with the line each starts on; comments
// and character literals are skipped.
std::vector<std::pair<int, std::string>> literals(const std::string& src) {
    std::vector<std::pair<int, std::string>> out;
    int line = 1;
    for (std::size_t i = 0; i < src.size();) {
        if (src.compare(i, 2, "//") == 0) {
            i = src.find('\n', i);
            if (i == std::string::npos) break;
        } else if (src.compare(i, 2, "/*") == 0) {
            const std::size_t end = src.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? src.size() : end + 2;
            for (; i < stop; ++i) line += src[i] == '\n';
        } else if (src[i] == '"' || src[i] == '\'') {
            const char quote = src[i];
            std::size_t j = i + 1;
            while (j < src.size() && src[j] != quote) j += src[j] == '\\' ? 2 : 1;
            if (quote == '"') out.push_back({line, src.substr(i + 1, j - i - 1)});
            i = j + 1;
        } else {
            line += src[i] == '\n';
            ++i;
        }
    }
    return out;
}

std::vector<std::string> tool_sources() {
    std::vector<std::string> out;
    for (const auto& f : std::filesystem::recursive_directory_iterator(TOOL_DIR)) {
        const std::string ext = f.path().extension();
        if (f.is_regular_file() && (ext == ".cpp" || ext == ".h") && f.path().filename() != "messages.h")
            out.push_back(f.path());
    }
    return out;
}

TEST(MessageCatalogue, EachEntryIsNamedAfterItsNumberAndDefinedOnce) {
    const std::vector<entry> entries = catalogue();
    ASSERT_GT(entries.size(), 100u) << "the catalogue was not read";
    const std::regex numbered(R"(^\[(\d{4})\] )");
    std::map<std::string, std::string> name_of_text;
    std::map<std::string, std::set<std::string>> texts_of_number;
    std::set<std::string> names;
    for (const entry& e : entries) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(e.text, m, numbered)) << e.name << ": no number in \"" << e.text << '"';
        const std::string number = m[1];
        EXPECT_TRUE(e.name.size() > 5 && e.name.compare(e.name.size() - 5, 5, "_" + number) == 0)
            << e.name << " holds [" << number << "]";
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " defined twice";
        const auto [at, fresh] = name_of_text.emplace(e.text, e.name);
        EXPECT_TRUE(fresh) << e.name << " and " << at->second << " are the same text";
        texts_of_number[number].insert(e.text);
    }
    for (const auto& [number, texts] : texts_of_number) {
        if (texts.size() > 1) {
            EXPECT_TRUE(NUMBERS_WITH_VARIANTS.count(number)) << "[" << number << "] names " << texts.size()
                                                             << " messages: a new message takes a new number";
        }
    }
}

TEST(MessageCatalogue, NoNumberedTextOutsideIt) {
    const std::regex numbered(R"(^\[\d{4}\])");
    std::string everything;
    for (const std::string& path : tool_sources()) {
        const std::string src = tavo_test::read_file(path);
        everything += src;
        for (const auto& [line, text] : literals(src))
            EXPECT_FALSE(std::regex_search(text, numbered))
                << path << ":" << line << ": \"" << text << "\" belongs in messages.h";
    }
    // And every entry is still used somewhere.
    const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (const entry& e : catalogue()) {
        bool used = false;
        for (std::size_t at = everything.find(e.name); !used && at != std::string::npos;
             at = everything.find(e.name, at + 1)) {
            const std::size_t end = at + e.name.size();
            used = (at == 0 || !word_char(everything[at - 1])) && (end == everything.size() || !word_char(everything[end]));
        }
        EXPECT_TRUE(used) << e.name << " is used nowhere";
    }
}

}  // namespace
