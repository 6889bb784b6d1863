// SPDX-License-Identifier: MIT
// What a convert command line comes to, as a value, before anything is read
// or written: one file into one output or a batch into a folder, the format,
// and the usage errors on the way.
#include <gtest/gtest.h>

#include <filesystem>

#include "batch.h"
#include "command_line.h"
#include "convert_plan.h"
#include "tool_support.h"

namespace {

using qfimg::ConvertPlan;
using qfimg::OutputFormat;
using Kind = ConvertPlan::Kind;

// The kind, jobs, opt and batch fields stay at ConvertPlan's defaults. The test compares them as
// well, so resolveConvert must also leave them at their defaults for one file into one output.
ConvertPlan single(const std::string& in, const std::string& out, OutputFormat format) {
    ConvertPlan p;
    p.input = in;
    p.output = out;
    p.format = format;
    return p;
}

// The mirror of single(): here input and output keep their defaults, so a batch plan that also
// filled in either one would fail the comparison.
ConvertPlan batch(const std::vector<std::string>& inputs, const std::string& outDir, unsigned jobs,
                  OutputFormat format = OutputFormat::Png) {
    ConvertPlan p;
    p.kind = Kind::Batch;
    p.inputs = inputs;
    p.outDir = outDir;
    p.jobs = jobs;
    p.format = format;
    return p;
}

// Lets a table row set a field that single() and batch() have no parameter for. The plan comes in
// by value, so the change works on a copy and the result can stand inside the initializer.
template <typename Change>
ConvertPlan with(ConvertPlan p, Change change) {
    change(p);
    return p;
}

struct PlanCase {
    // Becomes the suffix of the test's name through the generator at the end of the table, so it
    // must be unique and made of letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;  // in a folder that holds the folder "folder"
    bool terminal;                  // standard output is a terminal
    ConvertPlan plan;               // when `error` is empty
    // The whole message is compared, not a part of it. Rows that set it pass {} as their plan,
    // which is then never looked at.
    const char* error = "";
};

class Plans : public ::testing::TestWithParam<PlanCase> {};

// Runs one row through both steps, parseCommandLine and then resolveConvert, and compares either
// the message or the plan field by field.
TEST_P(Plans, AreWhatTheCommandLineMeans) {
    const PlanCase& c = GetParam();
    tooltest::ScratchDir dir;
    std::filesystem::create_directory(dir.path("folder"));
    // The arguments are relative names, and whether "folder" exists decides between a batch and a
    // single output, so both steps run inside the scratch folder. The working directory belongs to
    // the whole process and has to be put back.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.dir());
    qfimg::CommandLine line;
    std::string error;
    ConvertPlan plan;
    const bool parsed = qfimg::parseCommandLine(c.args, line, error);
    // The && keeps resolveConvert away from a line that failed to parse, so error still holds the
    // parser's message when the assertion below prints it.
    const bool resolved = parsed && qfimg::resolveConvert(line, c.terminal, plan, error);
    // Restored before the first ASSERT, because a failing ASSERT returns at once and would leave
    // later tests in a folder that belongs to this one.
    std::filesystem::current_path(was);
    // Rows that expect an error must parse too: the usage errors in this table come from
    // resolveConvert, not from the parser.
    ASSERT_TRUE(parsed) << error;
    // Holds for rows without the word "convert" as well: {"a.img", "b.ppm"} has no command word
    // and still means convert.
    EXPECT_EQ(line.command, qfimg::Command::Convert);
    if (*c.error != '\0') {
        EXPECT_FALSE(resolved);
        EXPECT_EQ(error, c.error);
        return;
    }
    ASSERT_TRUE(resolved) << error;
    EXPECT_EQ(plan.kind, c.plan.kind);
    EXPECT_EQ(plan.input, c.plan.input);
    EXPECT_EQ(plan.output, c.plan.output);
    EXPECT_EQ(plan.inputs, c.plan.inputs);
    EXPECT_EQ(plan.outDir, c.plan.outDir);
    EXPECT_EQ(plan.filesFrom, c.plan.filesFrom);
    EXPECT_EQ(plan.format, c.plan.format);
    EXPECT_EQ(plan.jobs, c.plan.jobs);
    // Options are compared as one value, so a failure here does not say which option differs.
    EXPECT_TRUE(plan.opt == c.plan.opt);
}

constexpr const char* kTerminal =
    "standard output is a terminal; name the output file (qfimg convert IN OUT) or redirect it";

// The same arguments {"a.img"} appear with both values of terminal: into a pipe the output becomes
// "-" as PNG, on a terminal the result is kTerminal. The test creates nothing but "folder", so
// names such as a.img and list need not exist for a plan to be made. A -f option shows up twice in
// a plan, as the resolved format and as the text in opt.format, which is why those rows use
// with().
INSTANTIATE_TEST_SUITE_P(
    Cases, Plans,
    ::testing::Values(
        PlanCase{"in_out", {"a.img", "b.ppm"}, true, single("a.img", "b.ppm", OutputFormat::Ppm)},
        PlanCase{"extension_in_any_case",
                 {"convert", "a.img", "B.PAM"},
                 true,
                 single("a.img", "B.PAM", OutputFormat::Pam)},
        PlanCase{
            "format_over_the_extension",
            {"-f", "pbm", "a.img", "b.png"},
            false,
            with(single("a.img", "b.png", OutputFormat::Pbm), [](ConvertPlan& p) { p.opt.format = "pbm"; })},
        PlanCase{"in_alone_into_a_pipe", {"a.img"}, false, single("a.img", "-", OutputFormat::Png)},
        PlanCase{"in_alone_on_a_terminal", {"a.img"}, true, {}, kTerminal},
        PlanCase{"dash_on_a_terminal", {"a.img", "-"}, true, {}, kTerminal},
        PlanCase{"dash_into_a_pipe", {"-", "-"}, false, single("-", "-", OutputFormat::Png)},
        PlanCase{"no_clobber_after_the_files",
                 {"a.img", "b.png", "-n"},
                 true,
                 with(single("a.img", "b.png", OutputFormat::Png),
                      [](ConvertPlan& p) { p.opt.noClobber = true; })},
        PlanCase{"files_into_an_existing_folder",
                 {"a.img", "b.img", "folder"},
                 true,
                 batch({"a.img", "b.img"}, "folder", qfimg::coreCount())},
        PlanCase{"a_new_folder_ending_in_a_slash",
                 {"a.img", "new/"},
                 true,
                 batch({"a.img"}, "new/", qfimg::coreCount())},
        PlanCase{"output_dir_and_jobs_anywhere",
                 {"-j", "3", "a.img", "-o", "out", "-f", "ppm"},
                 true,
                 with(batch({"a.img"}, "out", 3, OutputFormat::Ppm),
                      [](ConvertPlan& p) { p.opt.format = "ppm"; })},
        PlanCase{"a_list_alone",
                 {"--files-from", "list", "-0", "-o", "out"},
                 true,
                 with(batch({}, "out", qfimg::coreCount()),
                      [](ConvertPlan& p) {
                          // The list stays a name in the plan and inputs stays empty: its contents
                          // are not part of what this step decides.
                          p.filesFrom = "list";
                          p.opt.nulSeparated = true;
                      })},
        PlanCase{"a_tree_without_a_folder", {"-r", "folder"}, true, {}, "-r needs -o DIR"},
        PlanCase{"a_list_without_a_folder", {"--files-from", "list"}, true, {}, "--files-from needs -o DIR"},
        PlanCase{"three_files_and_no_folder",
                 {"a.img", "b.img", "c.png"},
                 true,
                 {},
                 "convert takes IN OUT, or -o DIR FILES..."},
        PlanCase{"nul_without_a_list",
                 {"-0", "-o", "out", "a.img"},
                 true,
                 {},
                 "-0 says how --files-from LIST ends its names; there is no --files-from"},
        PlanCase{"stdin_as_list_and_input",
                 {"--files-from", "-", "-o", "out", "-"},
                 true,
                 {},
                 "standard input cannot be both the list and an input"},
        PlanCase{"a_folder_and_nothing_in_it", {"-o", "out"}, true, {}, "no input files"},
        PlanCase{
            "an_extension_qfimg_does_not_write",
            {"a.img", "b.gif"},
            true,
            {},
            "b.gif: qfimg does not write .gif files; it writes png, pnm, pbm, pgm, ppm, pam and img (from "
            "OUT's extension or --format)"}),
    [](const ::testing::TestParamInfo<PlanCase>& p) { return std::string(p.param.name); });

}  // namespace
