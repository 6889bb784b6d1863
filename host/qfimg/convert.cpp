// SPDX-License-Identifier: MIT
#include "convert.h"

#include <exception>

#include "test_hooks.h"

namespace qfimg {

namespace reader = qf::reader;

// Hands the options to the reader in its own terms, lets Picture::open judge the file, then turns
// the failure kind into one line of outcome.error. Warnings are gathered only after the null
// check, so a refusal carries its error alone.
std::unique_ptr<reader::Picture> openPicture(const ModulePtr& module, const std::string& path,
                                             const Options& opt, bool convert, Outcome& outcome) {
    reader::Options ro;
    ro.force = opt.force;
    // For info this is true whatever the flags. For convert, --force with --strict gives false, so
    // --strict wins.
    ro.allowPartial = !convert || (opt.force && !opt.strict);
    ro.strict = opt.strict;
    // 0 means no limit, so info can describe a picture that convert would refuse as too large.
    ro.maxPixels = convert ? opt.maxPixels : 0;
    ro.colours = opt.palette.colours;
    ro.palette = opt.palette.palette;
    ro.squarePixels = convert && opt.square;
    reader::Failure why;
    std::unique_ptr<reader::Picture> picture = reader::Picture::open(path, module, ro, why);
    const std::string name = path == "-" ? "<stdin>" : reader::shownName(path);
    switch (why.kind) {
        case reader::Failure::None: break;
        // The reader's message stands alone here; the other kinds get the name put in front.
        case reader::Failure::CannotRead: outcome.error = why.message; break;
        case reader::Failure::NotGem:
            outcome.error =
                name + ": not a GEM IMG file: " + why.message + " (--force passes it to the module anyway)";
            break;
        case reader::Failure::ShownInPart:
            // With --strict the hint about --force is left out: allowPartial would stay false with
            // both, so following it would change nothing.
            outcome.error = name + ": " + why.message +
                            (opt.strict ? " (--strict)" : "; --force converts it as the module shows it");
            break;
        case reader::Failure::TooLarge:
            outcome.error = name + ": " + why.message + ", more than --max-pixels " +
                            std::to_string(opt.maxPixels) + " allows (--max-pixels 0 for no limit)";
            break;
        case reader::Failure::ModuleFailed: outcome.error = name + ": " + why.message; break;
    }
    if (!picture) return nullptr;
    const reader::PictureInfo& info = picture->info();
    if (!info.unrecognised.empty())
        outcome.warnings.push_back(name + ": not a GEM IMG file (" + info.unrecognised +
                                   "), decoded anyway (--force)");
    for (const std::string& part : info.partial)
        outcome.warnings.push_back(name + ": " += part + (convert ? " (converted so, --force)" : ""));
    for (const std::string& w : info.warnings) outcome.warnings.push_back(name + ": " += w);
    return picture;
}

// Each step leaves early with o.error set, and nothing is committed before every row is written
// and the writer has finished. The status is set only for a skip or after a successful commit.
Outcome convertOne(const ModulePtr& module, const std::string& inPath, const std::string& outPath,
                   OutputFormat format, const Options& opt, const std::vector<FileId>& inputs) {
    Outcome o;
    try {
        // The input first: nothing is opened for writing (a FIFO's reader
        // waits for nothing) when it cannot be read or is refused.
        const std::unique_ptr<reader::Picture> picture = openPicture(module, inPath, opt, true, o);
        if (!picture) return o;
        OutputFile out(outPath, inputs, opt.noClobber);
        if (out.skipped()) {
            o.status = Outcome::Skipped;
            // The warnings speak of a picture that is not converted after all, so a skip drops
            // them.
            o.warnings.clear();
            return o;
        }
        const reader::PictureInfo& info = picture->info();
        const std::unique_ptr<ImageWriter> writer = makeWriter(format, out.stream(), opt.compression);
        if (!writer->start(info)) {
            o.error = out.name() + ": " + writer->error();
            return o;
        }
        // A false from row() is handed to the reader to end the read. The Stopped case merely
        // leaves the switch, so finish() must fail as well after a failed row; if it returned
        // true, a cut-off output would be committed.
        const reader::ReadResult r = picture->read([&](std::uint32_t y, const std::uint8_t* pixels) {
            if (y == 1) testhook::stopAt("first-row");
            return writer->row(pixels);
        });
        const std::string name = reader::shownName(picture->name());
        switch (r.outcome) {
            case reader::ReadResult::Complete:
            case reader::ReadResult::Stopped: break;  // stopped: the writer's error, below
            case reader::ReadResult::Failed: o.error = name + ": " + r.error; return o;
            case reader::ReadResult::EndedEarly: {
                const std::string line = std::to_string(r.firstMissingRow + 1);
                if (opt.strict) {
                    o.error = name + ": the file ends before its last line (in line " + line + ") (--strict)";
                    return o;
                }
                o.warnings.push_back(name + ": " + reader::endedEarlyWarning(r, info.header.height));
                break;
            }
        }
        if (!writer->finish()) {
            o.error = out.name() + ": " + writer->error();
            return o;
        }
        if (!out.commit(o.error)) return o;
        // The output can also turn out skipped during commit(), so it is asked again here; the
        // earlier test saw only the state at opening.
        o.status = out.skipped() ? Outcome::Skipped : Outcome::Converted;
    } catch (const std::exception& e) {
        // The outcome is declared outside the try, so warnings gathered before the throw are still
        // returned.
        o.error = e.what();
    }
    return o;
}

}  // namespace qfimg
