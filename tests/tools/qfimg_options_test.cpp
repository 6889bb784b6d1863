// SPDX-License-Identifier: MIT
// The options qfimg has, as --help-all lists them, are the options that the
// man page describes and that bash completion offers: none missing, none
// that qfimg does not have; every paragraph of the man page's OPTIONS is an
// option.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tool_support.h"

namespace {

using Names = std::set<std::string>;

// Every "-x" and "--name" in `text` that stands at the start of a word.
Names optionsIn(const std::string& text, const std::regex& pattern) {
    Names names;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

Names helpOptions() {
    const tooltest::RunResult help = tooltest::qfimg({"--help-all"});
    EXPECT_EQ(help.exitCode, 0);
    // Option columns: "  -o,--output-dir DIR   Text": the first column of a line.
    Names names;
    const std::regex column(R"((?:^|\n) +(-[^ \n]+))");
    for (const std::string& cell : optionsIn(help.out, column)) {
        for (std::size_t start = 0, comma; start < cell.size(); start = comma + 1) {
            comma = cell.find(',', start);
            if (comma == std::string::npos) comma = cell.size();
            names.insert(cell.substr(start, comma - start));
        }
    }
    EXPECT_GE(names.size(), 20u) << help.out;
    return names;
}

TEST(Options, TheManPageDescribesEveryOptionAndNoOther) {
    if (!tooltest::exists(QF_QFIMG_MAN)) GTEST_SKIP() << "no man page at " << QF_QFIMG_MAN;
    const tooltest::Bytes page = tooltest::readFile(QF_QFIMG_MAN);
    std::string roff(page.begin(), page.end());
    const std::size_t from = roff.find(".SH OPTIONS"), to = roff.find(".SH ", from + 1);
    ASSERT_NE(from, std::string::npos) << "no OPTIONS section";
    roff = roff.substr(from, to - from);
    // Each option is a tagged paragraph: .TP, then \fB\-x\fR, \fB\-\-name\fR ...
    Names described;
    const std::regex tag(R"(\.TP\n([^\n]*))");
    for (const std::string& line : optionsIn(roff, tag)) {
        std::string plain = std::regex_replace(line, std::regex(R"(\\f[BIRP]|\\)"), "");
        // A paragraph tagged with anything else is help text that the page
        // took for an option.
        EXPECT_EQ(plain.rfind('-', 0), 0u) << "not an option: " << plain;
        for (const std::string& name : optionsIn(plain, std::regex(R"((?:^|[ ,])(--?[a-z0-9][a-z0-9-]*))")))
            described.insert(name);
    }
    EXPECT_EQ(described, helpOptions());
}

TEST(Options, BashCompletionOffersEveryOptionAndNoOther) {
    const tooltest::Bytes script = tooltest::readFile(QF_QFIMG_COMPLETION);
    const std::string text(script.begin(), script.end());
    // The words of every compgen -W list that offers options.
    Names offered;
    const std::regex words(R"(compgen -W '([^']*)')");
    for (std::sregex_iterator it(text.begin(), text.end(), words), end; it != end; ++it)
        for (const std::string& name : optionsIn((*it)[1], std::regex(R"((?:^|\s)(--?[a-z0-9][a-z0-9-]*))")))
            offered.insert(name);
    EXPECT_EQ(offered, helpOptions());
}

}  // namespace
