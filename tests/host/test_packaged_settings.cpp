// The packaged tavo.ini lists every setting of the extension with its
// default value, commented out: an operator reads what there is to set
// there, and what holds without setting it.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string source(const std::string& relative) {
    std::ifstream in(std::string(FIXTURES_DIR) + "/../../" + relative);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PackagedSettings, TavoIniListsEverySettingWithItsDefault) {
    const std::string extension = source("host/php/tavo.c");
    const std::string ini = source("packaging/tavo.ini");
    ASSERT_FALSE(extension.empty());
    ASSERT_FALSE(ini.empty());
    static const std::regex entry(R"re(STD_PHP_INI_(?:ENTRY|BOOLEAN)\("(tavo\.[a-z_]+)", "([^"]*)")re");
    int settings = 0;
    for (std::sregex_iterator it(extension.begin(), extension.end(), entry), end; it != end; ++it) {
        const std::string name = (*it)[1], value = (*it)[2];
        SCOPED_TRACE(name);
        ++settings;
        // ";name = value" and the rest of the line a comment; the install
        // root's empty default is the library's root, written out.
        const std::regex line("(^|\n);" + std::regex_replace(name, std::regex(R"(\.)"), R"(\.)") +
                              " *= *([^ ;\n]*)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ini, m, line)) << "not listed in packaging/tavo.ini";
        EXPECT_EQ(m[2].str(), name == "tavo.install_root" ? "/usr/share/tavo-php-opts/" : value);
    }
    EXPECT_GE(settings, 10);
}

}  // namespace
