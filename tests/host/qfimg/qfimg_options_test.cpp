// SPDX-License-Identifier: MIT
// The options qfimg has, as --help-all lists them, are the options that the
// man page describes and that bash completion offers: none missing, none
// that qfimg does not have; every paragraph of the man page's OPTIONS is an
// option.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "shell_case.h"

namespace {

using Names = std::set<std::string>;

bool isOption(const std::string& w) {
    const std::size_t dashes = w.rfind("--", 0) == 0 ? 2 : w.rfind('-', 0) == 0 ? 1 : 0;
    if (dashes == 0 || w.size() == dashes) return false;
    for (std::size_t i = dashes; i < w.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(w[i]);
        if (!(std::islower(c) || std::isdigit(c) || (c == '-' && i > dashes))) return false;
    }
    return true;
}

// The option-shaped words of `text`, words ending at blanks and commas.
Names optionWords(std::string text) {
    for (char& c : text)
        if (c == ',') c = ' ';
    Names names;
    std::istringstream words(text);
    for (std::string w; words >> w;)
        if (isOption(w)) names.insert(w);
    return names;
}

// The first column of every option line of --help-all, up to the two
// spaces before its text: "  -o, --output-dir DIR    Text".
Names helpOptions() {
    const tooltest::RunResult help = tooltest::qfimg({"--help-all"});
    EXPECT_EQ(help.exitCode, 0);
    Names names;
    for (const std::string& line : tooltest::linesOf(help.out)) {
        const std::size_t start = line.find_first_not_of(' ');
        if (start == 0 || start == std::string::npos || line[start] != '-') continue;
        names.merge(optionWords(line.substr(start, line.find("  ", start) - start)));
    }
    EXPECT_GE(names.size(), 20u) << help.out;
    return names;
}

std::string withoutFontEscapes(std::string roff) {
    for (const char* escape : {"\\fB", "\\fI", "\\fR", "\\fP", "\\"})
        for (std::size_t at; (at = roff.find(escape)) != std::string::npos;)
            roff.erase(at, std::char_traits<char>::length(escape));
    return roff;
}

TEST(Options, TheManPageDescribesEveryOptionAndNoOther) {
    if (!tooltest::exists(QF_QFIMG_MAN)) GTEST_SKIP() << "no man page at " << QF_QFIMG_MAN;
    const tooltest::Bytes page = tooltest::readFile(QF_QFIMG_MAN);
    const std::string roff(page.begin(), page.end());
    const std::size_t from = roff.find(".SH OPTIONS"), to = roff.find(".SH ", from + 1);
    ASSERT_NE(from, std::string::npos) << "no OPTIONS section";
    // Each option is a tagged paragraph: .TP, then \fB\-x\fR, \fB\-\-name\fR ...
    Names described;
    const std::vector<std::string> lines = tooltest::linesOf(roff.substr(from, to - from));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP") continue;
        const std::string tag = withoutFontEscapes(lines[i + 1]);
        // A paragraph tagged with anything else is help text that the page
        // took for an option.
        EXPECT_EQ(tag.rfind('-', 0), 0u) << "not an option: " << tag;
        described.merge(optionWords(tag));
    }
    EXPECT_EQ(described, helpOptions());
}

TEST(Options, BashCompletionOffersEveryOptionAndNoOther) {
    const tooltest::Bytes script = tooltest::readFile(QF_QFIMG_COMPLETION);
    const std::string text(script.begin(), script.end());
    // The words of every compgen -W list that offers options.
    Names offered;
    const std::string list = "compgen -W '";
    for (std::size_t at = 0; (at = text.find(list, at)) != std::string::npos;) {
        at += list.size();
        offered.merge(optionWords(text.substr(at, text.find('\'', at) - at)));
    }
    EXPECT_EQ(offered, helpOptions());
}

}  // namespace
