// SPDX-License-Identifier: MIT
#include "batch_plan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>

#include "folder_paths.h"
#include "qf_reader/picture_reader.h"

namespace qfimg {

namespace {

using qf::reader::shownName;

std::string stem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot != 0) base.erase(dot);
    return base;
}

bool isGemName(const std::string& name) {
    std::string ext = extensionOf(name);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".img" || ext == ".ximg";
}

// The GEM IMG files under `dir`, as paths relative to it, sorted; false with
// `error` set when the folder cannot be read.
bool gemFilesUnder(const std::string& dir, std::vector<std::string>& found, std::string& error) {
    const int err = filesUnder(dir, isGemName, found);
    if (err == 0) return true;
    error = shownName(dir) + ": cannot read the folder: " + std::strerror(err);
    return false;
}

// The deepest folder that holds every one of `files`, as normalAbsolute()
// gives it.
std::string commonFolder(const std::vector<std::string>& files) {
    std::string common = parentFolder(normalAbsolute(files.front()));
    for (const std::string& f : files) {
        const std::string folder = parentFolder(normalAbsolute(f)) + "/";
        // The longest start that ends at a name's end in both.
        while (common != "/" && folder.compare(0, common.size() + 1, common + "/") != 0)
            common = parentFolder(common);
    }
    return common;
}

// `path` (from normalAbsolute()) below `folder`, one of its folders.
std::string relativeTo(const std::string& path, const std::string& folder) {
    return path.substr(folder == "/" ? 1 : folder.size() + 1);
}

}  // namespace

std::vector<BatchJob> planBatch(const std::vector<std::string>& named, const std::vector<std::string>& listed,
                                const std::string& outDir, const std::string& extension, bool recursive) {
    const std::size_t total = named.size() + listed.size();
    std::vector<BatchJob> jobs;
    std::vector<std::string> listedFiles;
    std::vector<std::size_t> listedJobs;
    for (std::size_t i = 0; i < total; ++i) {
        const bool isListed = i >= named.size();
        const std::string& in = isListed ? listed[i - named.size()] : named[i];
        if (in == "-") {
            if (total == 1)
                jobs.push_back({in, joinPath(outDir, "stdin" + extension), {}});
            else
                jobs.push_back({in, {}, "-: standard input cannot be one of several inputs"});
        } else if (isFolder(in)) {
            if (!recursive) {
                jobs.push_back(
                    {in, {}, shownName(in) + ": is a folder (-r converts the GEM IMG files under it)"});
                continue;
            }
            std::vector<std::string> found;
            std::string error;
            if (!gemFilesUnder(in, found, error))
                jobs.push_back({in, {}, error});
            else if (found.empty())
                jobs.push_back(
                    {in, {}, shownName(in) + ": no GEM IMG files (*.img, *.ximg) under this folder"});
            std::transform(found.begin(), found.end(), std::back_inserter(jobs), [&](const std::string& rel) {
                return BatchJob{joinPath(in, rel), withExtension(joinPath(outDir, rel), extension), {}};
            });
        } else {
            if (isListed) {
                listedFiles.push_back(in);
                listedJobs.push_back(jobs.size());
            }
            jobs.push_back({in, joinPath(outDir, stem(in) + extension), {}});
        }
    }

    // Listed files of one base name from different folders keep those
    // folders, below the one that holds every listed file.
    std::map<std::string, int> listedOutputs;
    bool clash = false;
    for (const std::size_t j : listedJobs) clash |= ++listedOutputs[jobs[j].output] > 1;
    if (clash) {
        const std::string common = commonFolder(listedFiles);
        for (const std::size_t j : listedJobs)
            jobs[j].output =
                withExtension(joinPath(outDir, relativeTo(normalAbsolute(jobs[j].input), common)), extension);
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
