// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>

#include "img_output.h"
#include "output_formats.h"
#include "palette_file.h"

namespace qfimg {

namespace {

// Where an option belongs: to qfimg itself (any command, or none), or to one
// command.
enum Scope : unsigned { kQfimg = 1, kConvert = 2, kInfo = 4 };

using Setter = bool (*)(CommandLine& line, const std::string& value, std::string& error);

// One long name may have two rows, one for convert and one for info ("force", "quiet", "palette"),
// each with its own setter and value form. The parser finds all rows of a name first and picks one
// by scope later.
struct OptionEntry {
    char shortName;         // '\0' for none
    const char* longName;   // without its dashes
    // A name that starts with '[' marks the value as optional; Reader::value() tests that
    // character, and the help prints the text as it stands.
    const char* valueName;  // null for a flag
    // Bits of Scope, always tested with &, so that one mask can stand for qfimg's own options plus
    // those of a command.
    unsigned scope;
    const char* help;
    // cppcheck-suppress unusedStructMember ; called through the entry found
    Setter set;
};

// Whether an option's value was read; if not, `error` says what the option
// takes ("--x: 'text' is not ...").
bool valueRead(bool read, const char* option, const std::string& text, const std::string& expected,
               std::string& error) {
    // Written only on failure, so a value that was read leaves `error` untouched.
    if (!read) error = std::string(option) + ": '" + text + "' is not " + expected;
    return read;
}

// A whole number from `min` to `max`, in decimal digits alone: no sign, no
// fraction, no wrap past 2^64.
bool wholeNumber(const char* option, const std::string& text, std::uint64_t min, std::uint64_t max,
                 std::uint64_t& value, std::string& error) {
    // from_chars skips no blanks and takes no '+', and for an unsigned type no '-'. The test at ==
    // end refuses a tail: "1.5" stops at the '.', and "4x" at the 'x'. A number past 2^64 comes
    // back as an error code instead of wrapping. An out-of-range number such as 2000 for --jobs is
    // still stored in `value`, so callers use it only when this returns true.
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    return valueRead(!text.empty() && ec == std::errc() && at == end && value >= min && value <= max, option,
                     text, "a whole number from " + std::to_string(min) + " to " + std::to_string(max),
                     error);
}

// Adding an option is one entry here; its value reaches the command through
// CommandLine.
const OptionEntry kOptions[] = {
    {'h', "help", nullptr, kQfimg, "Print the options of qfimg, or with a command of that command, and exit",
     [](CommandLine& l, const std::string&, std::string&) { return l.help = true; }},
    {'\0', "help-all", nullptr, kQfimg, "Print the options of every command and exit",
     [](CommandLine& l, const std::string&, std::string&) { return l.helpAll = true; }},
    {'\0', "module", "PATH", kQfimg,
     "The module to load (default: libqf_img.so beside qfimg, else in the installed folder)",
     [](CommandLine& l, const std::string& v, std::string&) {
         l.modulePath = v;
         return true;
     }},
    {'\0', "version", nullptr, kQfimg, "Print qfimg's version and the module's version and build date",
     [](CommandLine& l, const std::string&, std::string&) { return l.version = true; }},

    {'o', "output-dir", "DIR", kConvert, "Write each FILE's picture into DIR (made when missing)",
     [](CommandLine& l, const std::string& v, std::string&) {
         l.outDir = v;
         return true;
     }},
    {'\0', "files-from", "LIST", kConvert, "Read more input files from LIST, one a line ('-' = stdin)",
     [](CommandLine& l, const std::string& v, std::string&) {
         l.filesFrom = v;
         return true;
     }},
    {'0', "null", nullptr, kConvert, "The names in LIST end with a NUL byte (find -print0)",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.nulSeparated = true; }},
    {'r', "recursive", nullptr, kConvert,
     "Convert the GEM IMG files (*.img, *.ximg) under each folder named, into the same folders under DIR",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.recursive = true; }},
    {'f', "format", "FORMAT", kConvert,
     "The output format (see Output formats); default: OUT's extension, or png",
     [](CommandLine& l, const std::string& v, std::string& error) {
         // Checked while the line is parsed, so an unknown format ends the run with a usage error
         // before a file is opened. What is stored is the name as typed, not the entry found.
         if (findOutputFormat(v) == nullptr) {
             error = "unknown format '" + v + "' for --format: qfimg writes " + outputFormatNames();
             return false;
         }
         l.opt.format = v;
         return true;
     }},
    {'j', "jobs", "N", kConvert, "Convert N files at a time, 1 to 1024 (default: the number of cores)",
     [](CommandLine& l, const std::string& v, std::string& error) {
         // Read into a 64-bit local first: the narrowing below happens only after the number is
         // known to lie within 1 to 1024.
         std::uint64_t n = 0;
         if (!wholeNumber("--jobs", v, 1, 1024, n, error)) return false;
         l.jobs = static_cast<unsigned>(n);
         return true;
     }},
    {'n', "no-clobber", nullptr, kConvert, "Skip outputs that exist already (a stopped batch resumes)",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.noClobber = true; }},
    {'\0', "max-pixels", "N", kConvert,
     "Refuse pictures of more than N pixels (default 268435456; 0: no limit)",
     [](CommandLine& l, const std::string& v, std::string& error) {
         // The lower bound is 0 because 0 is a meaningful value here (no limit). The upper one
         // keeps the number within a signed 64-bit integer too.
         return wholeNumber("--max-pixels", v, 0, INT64_MAX, l.opt.maxPixels, error);
     }},
    {'\0', "strict", nullptr, kConvert,
     "A file that ends early, or that the module shows only in part, is an error",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.strict = true; }},
    {'\0', "force", nullptr, kConvert,
     "Decode files that do not look like GEM IMG, and files the module shows only in part",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.force = true; }},
    {'q', "quiet", nullptr, kConvert, "Print errors only: no warnings, progress or summary",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.quiet = true; }},
    {'\0', "compression", "LEVEL", kConvert,
     "PNG compression: fast, default (chosen per kind of picture), best, or a zlib level 0 to 9",
     [](CommandLine& l, const std::string& v, std::string& error) {
         return valueRead(compressionFromName(v, l.opt.compression), "--compression", v,
                          "fast, default, best or a level 0 to 9", error);
     }},

    {'\0', "palette", "PALETTE", kConvert,
     "Colours of 2 to 4 planes without a palette: gem (GEM's own, the default), module, or a palette file "
     "(.gpl, or lines of r g b)",
     [](CommandLine& l, const std::string& v, std::string& error) {
         return choosePalette(v, l.opt.palette, error);
     }},
    {'\0', "square", nullptr, kConvert, "Stretch pictures of non-square pixels to square pixels",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.square = true; }},
    {'\0', "planes", "N", kConvert,
     "GEM IMG output: 1 to 8 bit planes, or 24 (true colour); default: the fewest that hold the picture's "
     "colours",
     [](CommandLine& l, const std::string& v, std::string& error) {
         std::uint64_t n = 0;
         if (!wholeNumber("--planes", v, 1, 24, n, error)) return false;
         l.opt.img.variant.planes = static_cast<unsigned>(n);
         return true;
     }},
    {'\0', "variant", "VARIANT", kConvert,
     "GEM IMG output: plain (8-word header, GEM's colours) or ximg (the picture's own palette, or true "
     "colour); default: plain where the colours allow",
     [](CommandLine& l, const std::string& v, std::string& error) {
         return valueRead(variantFromName(v, l.opt.img.variant.header), "--variant", v, "plain or ximg",
                          error);
     }},
    {'\0', "pixel-size", "W,H", kConvert,
     "GEM IMG output: the pixel's width and height in micrometres (default: from the input's resolution, "
     "else 85,85)",
     [](CommandLine& l, const std::string& v, std::string& error) {
         return valueRead(pixelSizeFromText(v, l.opt.img.pixelWidthUm, l.opt.img.pixelHeightUm),
                          "--pixel-size", v, "W,H in micrometres, 1 to 65535 each", error);
     }},

    {'\0', "json", nullptr, kInfo, "Print one JSON object a line, one line a file",
     [](CommandLine& l, const std::string&, std::string&) { return l.json = true; }},
    {'\0', "force", nullptr, kInfo, "Pass files that do not look like GEM IMG",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.force = true; }},
    {'q', "quiet", nullptr, kInfo, "Print errors only",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.quiet = true; }},
    {'v', "verbose", nullptr, kInfo, "List the palette's entries",
     [](CommandLine& l, const std::string&, std::string&) { return l.opt.showPalette = true; }},
    {'\0', "palette", "[PALETTE]", kInfo,
     "List the palette's entries, in PALETTE's colours where the file has none (gem, module or a palette "
     "file; default gem)",
     [](CommandLine& l, const std::string& v, std::string& error) {
         // An empty value means that the option stood alone, or as "--palette=": the entries are
         // listed and the palette choice stays as it was. choosePalette() runs only for a value
         // that was given.
         l.opt.showPalette = true;
         return v.empty() || choosePalette(v, l.opt.palette, error);
     }},
};

// What users of other image tools type, and what qfimg does instead.
struct Habit {
    // Compared with the whole word, dash included, so "-resize" matches and "--resize" does not.
    const char* typed;
    // cppcheck-suppress unusedStructMember ; read through habitHint()
    const char* hint;
};

const Habit kHabits[] = {
    {"-resize", "qfimg does not scale; see qfimg --help"},
    {"-scale", "qfimg does not scale; see qfimg --help"},
    {"-geometry", "qfimg does not scale; see qfimg --help"},
    {"-thumbnail", "qfimg does not scale; see qfimg --help"},
    {"-i", "qfimg takes IN without -i: qfimg IN OUT"},
    {"-y", "qfimg replaces OUT unless -n is given"},
    {"-quality", "PNG compression is --compression LEVEL"},
    {"-depth", "qfimg writes the picture's own depth"},
    {"-density", "qfimg writes the file's own resolution"},
};

// Ties a command's word to the scope bit that its rows in kOptions carry. A new command needs its
// own bit in Scope and a row in kCommands; parsing and help both read them from there.
struct CommandEntry {
    Command command;
    const char* name;
    unsigned scope;
    const char* usage;
    const char* help;
};

const CommandEntry kCommands[] = {
    {Command::Convert, "convert", kConvert, "IN [OUT] | -o DIR FILES...",
     "Convert IN to OUT (standard output when OUT is missing), or every FILE into DIR (-o)"},
    {Command::Info, "info", kInfo, "FILES...", "Show each file's header, format, resolution and palette"},
};

// Null for Command::None, which has no row; callers must allow for that or rule it out first.
const CommandEntry* entryOf(Command c) {
    const auto* e = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [c](const CommandEntry& entry) { return entry.command == c; });
    return e == std::end(kCommands) ? nullptr : e;
}

// What qfimg does instead of what `typed` does in other tools, or null.
const char* habitHint(const std::string& typed) {
    const auto* h = std::find_if(std::begin(kHabits), std::end(kHabits),
                                 [&typed](const Habit& habit) { return typed == habit.typed; });
    return h == std::end(kHabits) ? nullptr : h->hint;
}

// 0 when no command is named, so a mask made from it matches no command's options.
unsigned scopeOf(Command c) { return entryOf(c) != nullptr ? entryOf(c)->scope : 0; }
const char* nameOf(Command c) { return entryOf(c) != nullptr ? entryOf(c)->name : "qfimg"; }

// An option without a letter is shown by its long name whatever `longForm` says.
std::string dashed(const OptionEntry& e, bool longForm) {
    return longForm || e.shortName == '\0' ? std::string("--") + e.longName : std::string("-") + e.shortName;
}

// The entries a word names ("--format", or the letter of "-f"), whatever
// their scope.
std::vector<const OptionEntry*> entriesNamed(const std::string& longName, char shortName) {
    // Callers give one key and leave the other empty. The two guards below matter for that:
    // without the second, '\0' would match every option that has no letter. The pointers stay
    // valid because kOptions is static, and they keep table order, so convert's row comes before
    // info's for a shared name.
    std::vector<const OptionEntry*> found;
    for (const OptionEntry& e : kOptions)
        if ((!longName.empty() && longName == e.longName) || (shortName != '\0' && shortName == e.shortName))
            found.push_back(&e);
    return found;
}

// Levenshtein distance: the fewest insertions, deletions and replacements of one letter that turn
// `a` into `b`. It keeps a single row of the usual table, so swapped neighbours cost two: "fromat"
// to "format" is 2.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    // The row for an empty `a`: reaching the first j letters of `b` takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous row's value one column to the left. It has to be saved before row[0] is
        // overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Still the previous row's value at this point; the next column needs it as its
            // diagonal.
            const std::size_t above = row[j];
            // In order: drop a letter of `a`, insert one of `b`, or keep or replace the current
            // one, which costs nothing when the two letters are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "unknown option '-resize' (qfimg does not scale; see qfimg --help)", or
// with the real option nearest to what was typed.
std::string unknownOption(const std::string& typed) {
    // The parenthesis opened here is closed by each of the returns below.
    const std::string said = "unknown option '" + typed + "' (";
    if (const char* hint = habitHint(typed)) return said + hint + ")";
    const std::size_t letters = typed.find_first_not_of('-');
    // A word of dashes alone, such as "---", has no letters; substr() with npos as its start would
    // throw.
    const std::string bare = letters == std::string::npos ? "" : typed.substr(letters);
    const OptionEntry* nearest = nullptr;
    // An exclusive limit that grows with the word: four letters give 2, so one edit is allowed;
    // six give 3, so "fromat" still finds "format" at distance 2. Anything further off gets no
    // suggestion.
    std::size_t best = std::max<std::size_t>(1, bare.size() / 3) + 1;
    // The strict comparison keeps the earlier table row when two names are equally near.
    for (const OptionEntry& e : kOptions)
        if (const std::size_t d = editDistance(bare, e.longName); d < best) best = d, nearest = &e;
    if (nearest == nullptr || bare.size() < 2) return said + "qfimg --help)";
    return said + "did you mean " + dashed(*nearest, true) + "? qfimg --help)";
}

// A word where the command is expected that names a file: `qfimg IN OUT` is
// `qfimg convert IN OUT`.
bool looksLikeFile(const std::string& word) {
    // A word with a '.' or '/' counts as a file even when nothing exists at that path, so a
    // mistyped path is not reported as an unknown command. A bare word counts only when stat()
    // finds it. Command names are compared before this is asked: a file called "info" has to be
    // typed as "./info".
    struct stat st {};
    return word == "-" || word.find_first_of("./") != std::string::npos || ::stat(word.c_str(), &st) == 0;
}

// One option as typed, with its value, before the command is known.
struct Given {
    // The option without its value, as the messages quote it: "--jobs" for "--jobs=4", "-j" for
    // "-j4".
    std::string typed;
    // Never empty once stored: both option readers refuse an unknown name first, and apply()
    // relies on that when it reads entries[0].
    std::vector<const OptionEntry*> entries;
    // Stays empty for a flag, and for an optional value that was left out.
    std::string value;
};

// Works in two passes. The first sorts the words into command, files and options, and the second,
// apply(), runs the setters. Options have to wait because the command may follow them: in "-q info
// a.img" the -q can be matched to info's row only after "info" is read.
class Reader {
public:
    Reader(const std::vector<std::string>& args, CommandLine& line) : args_(args), line_(line) {}

    bool read(std::string& error) {
        bool optionsEnd = false;
        // The index is a member because value() moves it on when an option takes the next
        // argument, which this loop must then not read again.
        for (i_ = 0; i_ < args_.size(); ++i_) {
            const std::string& a = args_[i_];
            // The order of the tests matters. After "--" everything is a plain word, even
            // "--force"; the size test comes before a[0] and a[1] are read; and a lone "-" is an
            // input, not an option. The assignment in the "--" case both sets the flag and yields
            // true for `ok`.
            const bool ok = optionsEnd || a == "-" || a.size() < 2 || a[0] != '-' ? word(a, error)
                            : a == "--"                                           ? (optionsEnd = true)
                            : a[1] == '-'                                         ? longOption(a, error)
                                                                                  : shortOptions(a, error);
            if (!ok) return false;
        }
        return apply(error);
    }

private:
    bool word(const std::string& a, std::string& error) {
        // Only the first plain word can be a command. Once a command or a file is taken, a later
        // "info" is a file name. "--" does not change this: the first word after it may still name
        // the command.
        if (line_.command == Command::None && line_.files.empty()) {
            const auto* c = std::find_if(std::begin(kCommands), std::end(kCommands),
                                         [&a](const CommandEntry& entry) { return a == entry.name; });
            if (c != std::end(kCommands)) {
                line_.command = c->command;
                return true;
            }
            // Without this test a mistyped command such as "covert" would be taken for an input of
            // the implied convert.
            if (!looksLikeFile(a)) {
                error = "unknown command '" + a +
                        "': the commands are convert and info (and no file has that name)";
                return false;
            }
        }
        line_.files.push_back(a);
        return true;
    }

    // How a name takes its value: as the entry of the command named so far
    // has it (convert's when none is), else as its first entry.
    const OptionEntry& form(const std::vector<const OptionEntry*>& entries) const {
        // The command known so far decides, so position counts for an option whose two forms
        // differ. In "info a.img --palette" the value may be missing, but "--palette info a.img"
        // reads convert's form, which needs one, and takes "info" as the palette.
        const unsigned scope = scopeOf(line_.command == Command::None ? Command::Convert : line_.command);
        const auto e = std::find_if(entries.begin(), entries.end(),
                                    [scope](const OptionEntry* o) { return (o->scope & scope) != 0; });
        // The option belongs to another command. Its own form is used all the same, so that its
        // value is consumed; in "info --jobs 4 a.img" the 4 does not become a file, and apply()
        // then names the command that owns --jobs.
        return e != entries.end() ? **e : *entries[0];
    }

    // The value of an option that takes one: the rest of the word, else the
    // next argument. An optional value ("[PALETTE]") is the next argument
    // only when that is no option.
    bool value(const std::string& typed, const OptionEntry& e, std::optional<std::string> attached,
               std::string& out, std::string& error) {
        // An attached value counts even when it is empty: "--module=" does not go on to take the
        // next argument.
        if (attached) {
            out = *attached;
            return true;
        }
        if (e.valueName[0] == '[') {
            // In "info --palette a.img" the file name is taken as the palette. With the files
            // first, or with "--palette=", the value stays empty.
            if (i_ + 1 < args_.size() && !args_[i_ + 1].empty() && args_[i_ + 1][0] != '-') out = args_[++i_];
            return true;
        }
        // A required value is the next argument whatever it looks like, which lets "--files-from
        // -" name standard input; equally, "-o -n" takes "-n" as the folder.
        if (i_ + 1 >= args_.size()) {
            error = typed + " needs a value: " + typed + " " + e.valueName;
            return false;
        }
        out = args_[++i_];
        return true;
    }

    bool longOption(const std::string& a, std::string& error) {
        // The first '=' splits the word, so the value may hold more of them. For "--jobs=4" it is
        // at 6, and the name is the 6 - 2 = 4 characters from position 2.
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        Given g{a.substr(0, eq), entriesNamed(name, '\0'), {}};
        if (g.entries.empty()) {
            error = unknownOption(g.typed);
            return false;
        }
        // Refers to a row of the static table, not into `g`, which is moved away further down.
        const OptionEntry& e = form(g.entries);
        if (e.valueName == nullptr) {
            if (eq != std::string::npos) {
                error = g.typed + " takes no value (" + a + ")";
                return false;
            }
        } else if (!value(g.typed, e,
                          eq == std::string::npos ? std::nullopt : std::optional(a.substr(eq + 1)), g.value,
                          error)) {
            return false;
        }
        given_.push_back(std::move(g));
        return true;
    }

    // "-qn", "-j4", "-o DIR": letters of flags, the last one may take a
    // value. A word that only looks like a cluster ("-resize") is named whole.
    bool shortOptions(const std::string& a, std::string& error) {
        // Asked before any letter is read, so that no part of such a word is taken as an option.
        if (habitHint(a) != nullptr) {
            error = unknownOption(a);
            return false;
        }
        // A long name typed with one dash. Without this test "-format" would be read as -f with
        // the value "ormat".
        if (a.size() > 2 && !entriesNamed(a.substr(1), '\0').empty()) {
            error = "unknown option '" + a + "' (did you mean -" + a + "? qfimg --help)";
            return false;
        }
        // Collected apart and added to given_ only when the whole word has been read, so a word
        // that fails leaves none of its letters behind.
        std::vector<Given> letters;
        for (std::size_t k = 1; k < a.size(); ++k) {
            Given g{"-" + a.substr(k, 1), entriesNamed("", a[k]), {}};
            if (g.entries.empty()) {
                // Names the whole word rather than the letter, since the word may never have been
                // meant as a cluster.
                error = unknownOption(a);
                return false;
            }
            if (form(g.entries).valueName != nullptr) {
                // Whether characters follow the letter: "-j10" has the value "10", and its 0 is
                // not read as the flag -0. In "-qo DIR" nothing follows the o, so the next
                // argument is used.
                const bool rest = k + 1 < a.size();
                if (!value(g.typed, form(g.entries), rest ? std::optional(a.substr(k + 1)) : std::nullopt,
                           g.value, error))
                    return false;
                letters.push_back(std::move(g));
                // The value has used up the rest of the word, so there are no more letters to
                // read.
                break;
            }
            letters.push_back(std::move(g));
        }
        given_.insert(given_.end(), std::make_move_iterator(letters.begin()),
                      std::make_move_iterator(letters.end()));
        return true;
    }

    // Once the command is known: each option of its own or of qfimg's, in
    // the order given.
    bool apply(std::string& error) {
        // True when some option has no row of qfimg's own, which means that a command is needed to
        // give it a meaning.
        const bool anyCommandOption = std::any_of(given_.begin(), given_.end(), [](const Given& g) {
            return std::none_of(g.entries.begin(), g.entries.end(),
                                [](const OptionEntry* e) { return (e->scope & kQfimg) != 0; });
        });
        // Convert is implied by a file or by a command's option. With "--help" or "--version"
        // alone the command stays None, so the general help can be told from that of convert.
        if (line_.command == Command::None && (!line_.files.empty() || anyCommandOption))
            line_.command = Command::Convert;
        const unsigned scope = kQfimg | scopeOf(line_.command);
        for (const Given& g : given_) {
            // Picks the row that fits the final command, which may differ from the one form() used
            // while the command was still unknown.
            const auto e = std::find_if(g.entries.begin(), g.entries.end(),
                                        [scope](const OptionEntry* o) { return (o->scope & scope) != 0; });
            if (e == g.entries.end()) {
                // No row fits, so the first one tells whose option it is: "--json a.img" implies
                // convert, and the message points to info.
                const Command owner = (g.entries[0]->scope & kInfo) != 0 ? Command::Info : Command::Convert;
                error = g.typed + " is an option of " + nameOf(owner) + ", not of " + nameOf(line_.command) +
                        " (qfimg " + nameOf(owner) + " --help)";
                return false;
            }
            // Setters run in the order typed, so the last of several "-o" wins. The first refusal
            // ends the run of setters, with the earlier ones already applied.
            if (!(*e)->set(line_, g.value, error)) return false;
        }
        return true;
    }

    // A reference, as is line_: both must outlive the Reader.
    const std::vector<std::string>& args_;
    CommandLine& line_;
    std::size_t i_ = 0;
    std::vector<Given> given_;
};

// "  -o, --output-dir DIR", padded so that the texts stand in one column.
std::string optionLines(unsigned scope) {
    std::string text;
    for (const OptionEntry& e : kOptions) {
        if ((e.scope & scope) == 0) continue;
        // The blanks are as wide as "  -x, ", six characters, so long names line up whether or not
        // there is a letter.
        std::string names =
            e.shortName != '\0' ? std::string("  -") + e.shortName + ", " : std::string("      ");
        names += dashed(e, true) + (e.valueName != nullptr ? std::string(" ") + e.valueName : "");
        // At least two blanks, and the text at column 28 when that leaves room: "  -o,
        // --output-dir DIR" is 22 characters and gets 6 blanks. A longer name pushes its text to
        // the right instead of being cut.
        names.resize(std::max<std::size_t>(names.size() + 2, 28), ' ');
        text += names + e.help + "\n";
    }
    return text;
}

std::string formatLines() {
    std::string text = "Output formats (--format NAME, or OUT's extension):\n";
    for (const OutputFormatEntry& f : outputFormats()) {
        std::string names = std::string("  ") + f.name + " (" + f.extension + ")";
        // The same rule as in optionLines(), with the text at column 16.
        names.resize(std::max<std::size_t>(names.size() + 2, 16), ' ');
        text += names + f.description + "\n";
    }
    return text;
}

}  // namespace

// Fills `line` in place, over the defaults it came with. After a false return it may hold a
// command, files and some of the options, so it is to be used only when this returns true.
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
    if (Reader(args, line).read(error)) return true;
    // Points to the help unless the message names qfimg already: "--jobs needs a value: --jobs N"
    // gets the addition, an unknown option does not.
    if (error.find("qfimg") == std::string::npos) error += " (qfimg --help)";
    return false;
}

// Built from the tables that the parser reads, so a new option, command or format shows up here
// without a change. `all` prints every section whatever the command is.
std::string helpText(Command command, bool all) {
    std::string text;
    if (command == Command::None || all) {
        text +=
            "qfimg converts GEM Bitmap (IMG) files to PNG or netpbm through libqf_img.so.\n\n"
            "Usage:\n"
            "  qfimg IN OUT              Convert IN into OUT, in the format of OUT's extension\n"
            "  qfimg IN... -o DIR        Convert each IN into DIR/NAME.png\n"
            "  qfimg -r -o DIR TREE      Convert the GEM IMG files under TREE into the same folders under "
            "DIR\n"
            "  qfimg COMMAND [OPTIONS] FILES...  Run one of the commands below\n\n"
            "Commands:\n";
        for (const CommandEntry& c : kCommands) {
            std::string name = std::string("  ") + c.name;
            // Pads to a fixed width and, unlike the option lines, would cut a command name of more
            // than ten letters.
            name.resize(12, ' ');
            text += name + c.help + "\n";
        }
        text += "\n";
    } else {
        // entryOf() is not null here as long as every command but None has a row in kCommands;
        // None takes the branch above.
        text +=
            std::string("Usage: qfimg ") + nameOf(command) + " [OPTIONS] " + entryOf(command)->usage + "\n\n";
    }
    // Left out for info alone, which has no --format option.
    if (all || command != Command::Info) text += formatLines() + "\n";
    text += "Options:\n" + optionLines(kQfimg);
    // With no command and without `all` no row matches, so only qfimg's own options are listed,
    // and the last line tells how to see the others.
    for (const CommandEntry& c : kCommands)
        if (all || c.command == command)
            text += std::string("\nOptions of ") + c.name + ":\n" + optionLines(c.scope);
    text +=
        "\nOptions may stand anywhere, before or after the files; 'convert' may be left out.\n"
        "Exit status: 0 when every file was converted (or skipped with --no-clobber), 1 when any failed, 2 "
        "for a usage error.\n";
    if (command == Command::None && !all)
        text += "qfimg COMMAND --help shows the options of a command; qfimg --help-all those of every one.\n";
    return text;
}

}  // namespace qfimg
