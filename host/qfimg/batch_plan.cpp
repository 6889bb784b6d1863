// SPDX-License-Identifier: MIT
#include "batch_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "qf_reader/picture_reader.h"

namespace qfimg {

namespace {

namespace fs = std::filesystem;
using qf::reader::shownName;

std::string stem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) base.erase(dot);
    return base;
}

bool isGemName(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".img" || ext == ".ximg";
}

// The GEM IMG files under `dir`, as paths relative to it, sorted; false with
// `error` set when the folder cannot be read.
bool filesUnder(const fs::path& dir, std::vector<fs::path>& found, std::string& error) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (isGemName(it->path()) && it->is_regular_file(typeEc))
            found.push_back(it->path().lexically_relative(dir));
    }
    if (ec) {
        error = qf::reader::shownName(dir.string()) + ": cannot read the folder: " + ec.message();
        return false;
    }
    std::sort(found.begin(), found.end());
    return true;
}

fs::path normalAbsolute(const std::string& p) {
    std::error_code ec;
    return fs::absolute(p, ec).lexically_normal();
}

// The deepest folder that holds every one of `files`.
fs::path commonFolder(const std::vector<std::string>& files) {
    fs::path common = normalAbsolute(files.front()).parent_path();
    for (const std::string& f : files) {
        const fs::path folder = normalAbsolute(f).parent_path();
        fs::path shared;
        for (auto a = common.begin(), b = folder.begin(); a != common.end() && b != folder.end() && *a == *b;
             ++a, ++b)
            shared /= *a;
        common = shared;
    }
    return common;
}

}  // namespace

std::vector<BatchJob> planBatch(const std::vector<std::string>& named, const std::vector<std::string>& listed,
                                const std::string& outDir, const std::string& extension, bool recursive) {
    const fs::path out(outDir);
    const std::size_t total = named.size() + listed.size();
    std::vector<BatchJob> jobs;
    std::vector<std::string> listedFiles;
    std::vector<std::size_t> listedJobs;
    for (std::size_t i = 0; i < total; ++i) {
        const bool isListed = i >= named.size();
        const std::string& in = isListed ? listed[i - named.size()] : named[i];
        std::error_code ec;
        if (in == "-") {
            if (total == 1)
                jobs.push_back({in, (out / ("stdin" + extension)).string(), {}});
            else
                jobs.push_back({in, {}, "-: standard input cannot be one of several inputs"});
        } else if (fs::is_directory(in, ec)) {
            if (!recursive) {
                jobs.push_back(
                    {in, {}, shownName(in) + ": is a folder (-r converts the GEM IMG files under it)"});
                continue;
            }
            std::vector<fs::path> found;
            std::string error;
            if (!filesUnder(in, found, error))
                jobs.push_back({in, {}, error});
            else if (found.empty())
                jobs.push_back(
                    {in, {}, shownName(in) + ": no GEM IMG files (*.img, *.ximg) under this folder"});
            for (const fs::path& rel : found)
                jobs.push_back(
                    {(fs::path(in) / rel).string(), (out / rel).replace_extension(extension).string(), {}});
        } else {
            if (isListed) {
                listedFiles.push_back(in);
                listedJobs.push_back(jobs.size());
            }
            jobs.push_back({in, (out / (stem(in) + extension)).string(), {}});
        }
    }

    // Listed files of one base name from different folders keep those
    // folders, below the one that holds every listed file.
    std::map<std::string, int> listedOutputs;
    bool clash = false;
    for (const std::size_t j : listedJobs) clash |= ++listedOutputs[jobs[j].output] > 1;
    if (clash) {
        const fs::path common = commonFolder(listedFiles);
        for (const std::size_t j : listedJobs)
            jobs[j].output = (out / normalAbsolute(jobs[j].input).lexically_relative(common))
                                 .replace_extension(extension)
                                 .string();
    }

    // Two inputs whose outputs are still one file: the second one fails.
    std::map<std::string, std::string> taken;
    for (BatchJob& job : jobs) {
        if (!job.error.empty()) continue;
        auto [it, fresh] = taken.emplace(job.output, job.input);
        if (!fresh)
            job.error = shownName(job.input) + ": its output " + shownName(job.output) + " is also that of " +
                        shownName(it->second);
    }
    return jobs;
}

}  // namespace qfimg
